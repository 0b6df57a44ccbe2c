/*
 * Runs the port mapping on two threads that share one lock and one condition variable. Callers
 * just leave their latest wish, numbered by a generation; the mapping thread picks it up, closes
 * what was open, finds a router, maps both ports and sleeps until the next renewal or wish.
 * Requests to the router run with the lock released, and those made through AskRouter have a
 * deadline at which the watchdog thread reports silence. At the end the mapping thread removes its
 * mappings first, and the watchdog stops after that.
 */
#include "portmap/PortMapWorker.h"

#include <algorithm>
#include <utility>

#include "portmap/NatPmpRouter.h"
#include "portmap/UpnpRouter.h"

namespace parlavox {

namespace {

// NAT-PMP requests end by themselves at the answer time-out; the watchdog waits a little longer
// so that it speaks only of requests that overran it.
std::chrono::milliseconds WatchdogMargin(const Timing& timing)
{
    return std::chrono::milliseconds(timing.portMapAnswerTimeout / 4);
}

// Mappings are renewed at half their lease.
std::chrono::milliseconds RenewalDelay(uint32_t leaseSeconds)
{
    // Widened to 64 bits first, as a large lease times 1000 overflows 32 bits. A lease of 3600 s
    // gives 1800000 ms, half an hour.
    return std::chrono::milliseconds(uint64_t{leaseSeconds} * 1000 / 2);
}

} // namespace

// The listener is read from m_options, which is declared earlier and so already filled, because
// `options` has been moved from by then.
CPortMapWorker::CPortMapWorker(PortMapOptions options)
    : m_options(std::move(options)), m_listener(m_options.listener)
{
}

// ---- Any thread ----------------------------------------------------------------------------

void CPortMapWorker::Request(bool active, uint16_t hostPort, uint16_t soundPort)
{
    std::lock_guard lock(m_lock);
    m_wanted.active = active;
    m_wanted.hostPort = hostPort;
    m_wanted.soundPort = soundPort;
    ++m_wanted.generation;
    m_changed.notify_all();
}

void CPortMapWorker::Quit()
{
    std::lock_guard lock(m_lock);
    m_quit = true;
    m_changed.notify_all();
}

bool CPortMapWorker::WaitUntilEnded(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, timeout, [this] { return m_mappingEnded && m_watchdogEnded; });
}

void CPortMapWorker::DetachListener()
{
    std::lock_guard lock(m_lock);
    m_listener = nullptr;
}

PortMapReport CPortMapWorker::GetReport() const
{
    std::lock_guard lock(m_lock);
    return m_report;
}

void CPortMapWorker::ReportLocked(const PortMapReport& report)
{
    // A renewal that changes nothing gives the same line and is dropped. m_reported lets the first
    // report through whatever it says.
    if (m_reported && report.LogLine() == m_report.LogLine())
        return;
    m_report = report;
    m_reported = true;
    // m_lock is held here and is not recursive: a listener that called GetReport from its callback
    // would wait for itself.
    if (m_listener != nullptr)
        m_listener->OnPortMapReport(report);
}

void CPortMapWorker::Report(const PortMapReport& report)
{
    std::lock_guard lock(m_lock);
    ReportLocked(report);
}

// ---- The watchdog thread -------------------------------------------------------------------

void CPortMapWorker::RunWatchdog()
{
    // The loop ends by m_mappingEnded and not by m_quit, so the removals made after Quit are still
    // watched.
    std::unique_lock lock(m_lock);
    while (!m_mappingEnded) {
        if (!m_watchDeadline) {
            m_changed.wait(lock);
            continue;
        }
        if (Clock::now() < *m_watchDeadline) {
            m_changed.wait_until(lock, *m_watchDeadline);
            continue;
        }
        // The request still waits for the router; its own end reports again when it comes.
        m_watchDeadline.reset();
        PortMapReport silent = m_report;
        silent.state = PortMapState::NoAnswer;
        ReportLocked(silent);
    }
    m_watchdogEnded = true;
    m_changed.notify_all();
}

// ---- The mapping thread --------------------------------------------------------------------

void CPortMapWorker::RunMapping()
{
    std::unique_lock lock(m_lock);
    while (!m_quit) {
        if (m_wanted.generation != m_servedGeneration) {
            const Wanted wanted = m_wanted;
            m_servedGeneration = wanted.generation;
            // Released because Close and Open take the lock themselves and may block on the router
            // for long.
            lock.unlock();
            Close();
            if (wanted.active)
                Open(wanted.hostPort, wanted.soundPort);
            lock.lock();
        } else if (m_renewAt && Clock::now() >= *m_renewAt) {
            lock.unlock();
            Renew();
            lock.lock();
        } else if (m_renewAt) {
            m_changed.wait_until(lock, *m_renewAt);
        } else {
            m_changed.wait(lock);
        }
    }
    lock.unlock();
    // Comes before m_mappingEnded is set, since that flag lets the watchdog end and WaitUntilEnded
    // succeed.
    Close();
    lock.lock();
    m_mappingEnded = true;
    m_changed.notify_all();
}

// Both causes last until the mapping thread is back in its loop, so once this is true it stays
// true through the rest of Open or Renew.
bool CPortMapWorker::Abandoned() const
{
    std::lock_guard lock(m_lock);
    return m_quit || m_wanted.generation != m_servedGeneration;
}

// Sets the deadline, runs `call` without the lock and clears the deadline. `allowance` is time the
// call takes by design: with a time-out of 4000 ms and a search of 2000 ms, silence is reported
// after 4000 + 1000 + 2000 = 7000 ms.
template <typename Call> auto CPortMapWorker::AskRouter(Call call, std::chrono::milliseconds allowance)
{
    {
        std::lock_guard lock(m_lock);
        m_watchDeadline = Clock::now() + std::chrono::milliseconds(m_options.timing.portMapAnswerTimeout) +
                          WatchdogMargin(m_options.timing) + allowance;
        m_changed.notify_all();
    }
    auto result = call();
    std::lock_guard lock(m_lock);
    m_watchDeadline.reset();
    return result;
}

uint32_t CPortMapWorker::LeaseSeconds() const
{
    // At least 1, since 0 stands for a mapping without an end: a lease of 500 ms would divide to
    // 0.
    return std::max<uint32_t>(1, m_options.timing.portMapLease / 1000);
}

void CPortMapWorker::Open(uint16_t hostPort, uint16_t soundPort)
{
    m_current = PortMapReport{};
    m_current.host.protocol = MapProtocol::Tcp;
    m_current.host.internalPort = hostPort;
    m_current.sound.protocol = MapProtocol::Udp;
    m_current.sound.internalPort = soundPort;
    if (m_router)
        m_current.method = m_router->Method();
    Report(m_current);
    // FindRouter has already reported the failure, and with m_renewAt unset nothing is tried until
    // the next Request.
    if (!m_router && !FindRouter())
        return;
    m_current.method = m_router->Method();
    if (Abandoned())
        return;
    MapBoth(false);
}

void CPortMapWorker::Renew()
{
    // Cleared first, or the time already passed would make the loop renew again at once.
    m_renewAt.reset();
    if (!m_router && !FindRouter()) {
        m_renewAt = Clock::now() + RenewalDelay(LeaseSeconds());
        return;
    }
    m_current.method = m_router->Method();
    MapBoth(true);
}

bool CPortMapWorker::FindRouter()
{
    const std::string& url = m_options.igdUrl;
    const std::string& gateway = m_options.natPmpGateway;
    const bool searching = url.empty() && gateway.empty();
    const std::string& name = m_options.mappingName;
    if (!url.empty()) {
        m_router = AskRouter([&] { return CUpnpRouter::FromDescription(url, name); });
    } else if (searching) {
        const int waitMs = static_cast<int>(m_options.timing.portMapDiscovery);
        m_router =
            AskRouter([&] { return CUpnpRouter::Discover(waitMs, name); }, std::chrono::milliseconds(waitMs));
    }
    bool silent = false;
    // With igdUrl alone given, NAT-PMP is not tried. Find is called without AskRouter, as it ends
    // by its own time-out.
    if (!m_router && !Abandoned() && (searching || !gateway.empty())) {
        CNatPmpRouter::FindResult result = CNatPmpRouter::FindResult::NoGateway;
        m_router =
            CNatPmpRouter::Find(gateway, static_cast<int>(m_options.timing.portMapAnswerTimeout), result);
        // The default gateway may simply not speak NAT-PMP; a gateway named for it should answer.
        silent = result == CNatPmpRouter::FindResult::NoAnswer && !gateway.empty();
    }
    if (m_router)
        return true;
    m_current.state = silent ? PortMapState::NoAnswer : PortMapState::NoRouter;
    Report(m_current);
    return false;
}

void CPortMapWorker::MapBoth(bool renewing)
{
    m_current.externalAddress = AskRouter([&] { return m_router->GetExternalAddress(); }).value_or("");
    const uint32_t lease = LeaseSeconds();
    bool allMapped = true;
    for (MappingReport* mapping : {&m_current.host, &m_current.sound}) {
        if (Abandoned()) {
            allMapped = false;
            break;
        }
        const MapAnswer answer =
            AskRouter([&] { return m_router->Map(mapping->protocol, mapping->internalPort, lease); });
        mapping->result = answer.result;
        mapping->externalPort = answer.externalPort;
        mapping->leaseSeconds = answer.leaseSeconds;
        mapping->reason = answer.reason;
        if (answer.result != MappingResult::Mapped) {
            allMapped = false;
            break;
        }
    }
    if (Abandoned())
        return; // Close follows and removes what was mapped
    if (allMapped) {
        m_current.state = PortMapState::Mapped;
        // The shorter lease sets the time for both ports: 3600 s and 1800 s renew after 900 s.
        const uint32_t shortest = std::min(m_current.host.leaseSeconds, m_current.sound.leaseSeconds);
        if (m_current.host.leaseSeconds != 0 && m_current.sound.leaseSeconds != 0)
            m_renewAt = Clock::now() + RenewalDelay(shortest);
        Report(m_current);
        return;
    }
    const bool silent =
        m_current.host.result == MappingResult::NoAnswer || m_current.sound.result == MappingResult::NoAnswer;
    m_current.state = silent ? PortMapState::NoAnswer : PortMapState::Refused;
    // One port alone does not make the server reachable: take back the other.
    for (MappingReport* mapping : {&m_current.host, &m_current.sound}) {
        // In a renewal that fails at the host port, the sound port is still Mapped from the round
        // before and is taken back here too.
        if (mapping->result == MappingResult::Mapped) {
            AskRouter([&] {
                return m_router->Unmap(mapping->protocol, mapping->internalPort, mapping->externalPort);
            });
            mapping->result = MappingResult::NotAsked;
        }
    }
    if (silent)
        m_router.reset(); // looked for again next time
    // A first refusal stands until hosting starts again; a renewal that fails is tried again
    // (the router may have restarted).
    if (renewing)
        m_renewAt = Clock::now() + RenewalDelay(LeaseSeconds());
    Report(m_current);
}

void CPortMapWorker::Close()
{
    m_renewAt.reset();
    if (m_current.host.internalPort == 0)
        return; // no ports were asked for
    // After a refusal or silence nothing is mapped and the last report stands.
    const bool mayHoldPorts =
        m_current.state == PortMapState::Opening || m_current.state == PortMapState::Mapped;
    // Runs whatever the state: a renewal cut short after an earlier refusal can have mapped a port
    // while the state still says Refused.
    for (MappingReport* mapping : {&m_current.host, &m_current.sound}) {
        bool removed = true;
        if (mapping->result == MappingResult::Mapped && m_router) {
            removed = AskRouter([&] {
                return m_router->Unmap(mapping->protocol, mapping->internalPort, mapping->externalPort);
            });
        }
        // A mapping the router did not confirm removing ends with its lease.
        mapping->result = removed ? MappingResult::NotAsked : MappingResult::NoAnswer;
    }
    m_current.state = PortMapState::Closed;
    if (mayHoldPorts)
        Report(m_current);
    // With the ports back at 0 a second Close, as at Quit after Stop, returns at once.
    m_current = PortMapReport{};
}

} // namespace parlavox
