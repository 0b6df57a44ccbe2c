#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "portmap/PortMapRouter.h"
#include "portmap/PortMapper.h"

namespace parlavox {

// The work of CPortMapper, shared by its two threads and by the mapper itself; held by
// shared_ptr so that threads let go at close (a router slower than the wait) can finish safely.
class CPortMapWorker {
public:
    explicit CPortMapWorker(PortMapOptions options);

    // Any thread: what the mapping thread is to do next. The latest request wins.
    void Request(bool active, uint16_t hostPort, uint16_t soundPort);
    // Any thread: remove the mappings and end both threads.
    void Quit();
    // Any thread: true once both threads have ended their loops, waiting up to `timeout`.
    bool WaitUntilEnded(std::chrono::milliseconds timeout);
    // Any thread: no report reaches the listener after this returns.
    void DetachListener();
    PortMapReport GetReport() const;
    uint32_t GetStopWait() const { return m_options.timing.threadStopWait; }

    void RunMapping();  // the port-mapping thread
    void RunWatchdog(); // the watchdog thread

private:
    using Clock = std::chrono::steady_clock;
    struct Wanted {
        bool active = false;
        uint16_t hostPort = 0;
        uint16_t soundPort = 0;
        uint64_t generation = 0;
    };

    // The mapping thread.
    void Open(uint16_t hostPort, uint16_t soundPort);
    void Renew();
    // Asks for the outside address and both ports; on a refusal or silence removes what was
    // mapped (and, when renewing, tries again later). Ends with one report.
    void MapBoth(bool renewing);
    // Removes what is mapped and reports Closed when ports were open or being opened.
    void Close();
    bool FindRouter();
    bool Abandoned() const; // a newer request or Quit came
    // Runs one blocking request to the router under the watchdog.
    template <typename Call> auto AskRouter(Call call, std::chrono::milliseconds allowance = {});
    uint32_t LeaseSeconds() const;

    // Both threads: hands `report` to the listener unless it says nothing new. Called with
    // m_lock held.
    void ReportLocked(const PortMapReport& report);
    void Report(const PortMapReport& report);

    const PortMapOptions m_options;

    // Guards everything up to the mapping thread's own members: the requests, the watchdog's
    // deadline, the last report and the listener. The listener is called with it held, so
    // reports come one at a time and never after DetachListener.
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    Wanted m_wanted;
    bool m_quit = false;
    bool m_mappingEnded = false;
    bool m_watchdogEnded = false;
    std::optional<Clock::time_point> m_watchDeadline;
    IPortMapListener* m_listener;
    PortMapReport m_report;
    bool m_reported = false;

    // The mapping thread only.
    uint64_t m_servedGeneration = 0;
    std::unique_ptr<IPortMapRouter> m_router;
    PortMapReport m_current;
    std::optional<Clock::time_point> m_renewAt;
};

} // namespace parlavox
