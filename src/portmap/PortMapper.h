#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "common/Timing.h"
#include "portmap/PortMapListener.h"
#include "portmap/PortMapReport.h"

namespace parlavox {

class CPortMapWorker;

// Where to look for the router. With neither field set the local network is searched: UPnP
// devices first, then NAT-PMP at the default gateway.
struct PortMapOptions {
    IPortMapListener* listener = nullptr; // may be null
    Timing timing = Timing::Default();    // the lease, the search and the answer time-out
    std::string igdUrl;                   // a UPnP router's device description: no search
    std::string natPmpGateway;            // a NAT-PMP gateway's IPv4 address, tried after igdUrl if both
    std::string mappingName = "Parlavox"; // shown in the router's table of mappings
};

// Opens the host port (TCP) and the sound port (UDP) on the router while hosting, and keeps
// them open: asks the router for both with a lease, renews them at half the lease, and removes
// them when hosting stops and when the mapper is destroyed. When the router refuses one of the
// two, the other is removed again. Every change is reported to the listener as a
// PortMapReport.
//
// Threads: the router is asked on a thread of the mapper's own (the port-mapping thread), so a
// network without a router never delays hosting; a second thread of its own (the watchdog)
// reports a router that has not answered within the answer time-out while the request still
// waits. Start and Stop may be called from any one other thread and return at once.
class CPortMapper {
public:
    explicit CPortMapper(PortMapOptions options);
    // Removes the mappings, waiting up to the timing's threadStopWait for the router; a router
    // slower than that is left to the lease (nothing is reported after the destructor).
    ~CPortMapper();
    CPortMapper(const CPortMapper&) = delete;
    CPortMapper& operator=(const CPortMapper&) = delete;

    // Hosting started on these (bound) ports: map them. Mappings of an earlier Start are
    // removed first.
    void Start(uint16_t hostPort, uint16_t soundPort);
    // Hosting stopped: remove the mappings.
    void Stop();
    // The last report given to the listener.
    PortMapReport GetReport() const;

private:
    std::shared_ptr<CPortMapWorker> m_worker; // shared with both threads, which may outlive us
    std::thread m_mappingThread;
    std::thread m_watchdogThread;
};

} // namespace parlavox
