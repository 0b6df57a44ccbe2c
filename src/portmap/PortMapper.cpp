#include "portmap/PortMapper.h"

#include <chrono>

#include "portmap/PortMapWorker.h"

namespace parlavox {

CPortMapper::CPortMapper(PortMapOptions options)
    : m_worker(std::make_shared<CPortMapWorker>(std::move(options)))
{
    // Each thread holds the worker, so one let go by the destructor still finds it.
    m_mappingThread = std::thread([worker = m_worker] { worker->RunMapping(); });
    m_watchdogThread = std::thread([worker = m_worker] { worker->RunWatchdog(); });
}

CPortMapper::~CPortMapper()
{
    m_worker->Quit();
    const std::chrono::milliseconds wait(m_worker->GetStopWait());
    if (m_worker->WaitUntilEnded(wait)) {
        m_mappingThread.join();
        m_watchdogThread.join();
        return;
    }
    // The router holds a request beyond the wait: its lease ends the mappings in time.
    m_worker->DetachListener();
    m_mappingThread.detach();
    m_watchdogThread.detach();
}

void CPortMapper::Start(uint16_t hostPort, uint16_t soundPort)
{
    m_worker->Request(true, hostPort, soundPort);
}

void CPortMapper::Stop()
{
    m_worker->Request(false, 0, 0);
}

PortMapReport CPortMapper::GetReport() const
{
    return m_worker->GetReport();
}

} // namespace parlavox
