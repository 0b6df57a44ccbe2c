#pragma once

#include "portmap/PortMapReport.h"

namespace parlavox {

// Who hears how the port mapping stands: the window (status bar, IP-address advisor), the
// headless server's log, tests.
// Thread contract: OnPortMapReport is called on one of the port mapper's own threads, one call
// at a time, never on the thread that calls Start or Stop. It must not block and must not call
// into the port mapper; a window queues the report to its own thread.
class IPortMapListener {
public:
    virtual ~IPortMapListener() = default;
    virtual void OnPortMapReport(const PortMapReport& report) = 0;
};

} // namespace parlavox
