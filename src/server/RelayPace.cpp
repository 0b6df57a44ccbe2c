#include "server/RelayPace.h"

namespace parlavox {

void CRelayPace::Received(std::size_t count, uint32_t tick)
{
    if (!m_started) {
        m_started = true;
        m_windowStart = tick;
    }
    m_windowCount += count;
    // The tick count wraps. A thread that read the clock just before another closed the window
    // comes with a tick before its start: still this window, not one of nearly 2^32 ms.
    const auto length = static_cast<int32_t>(tick - m_windowStart);
    if (length < static_cast<int32_t>(kWindowTicks))
        return;
    m_rate = static_cast<double>(m_windowCount) * 1e3 / static_cast<double>(length);
    m_windowStart = tick;
    m_windowCount = 0;
}

int64_t CRelayPace::GatherMicroseconds() const
{
    if (m_rate <= 0 || m_rate > kOwnBatchesPerThread * m_threads)
        return 0;
    const double wanted = kGatherDatagrams * 1e6 / m_rate;
    if (wanted <= static_cast<double>(kMaxGatherMicroseconds))
        return static_cast<int64_t>(wanted);
    // Fewer than half the datagrams wanted would come within the longest wait.
    return wanted > 2 * static_cast<double>(kMaxGatherMicroseconds) ? 0 : kMaxGatherMicroseconds;
}

int64_t CRelayShift::AfterReceive(int self, std::size_t count, uint32_t tick)
{
    const std::lock_guard lock(m_lock);
    m_pace.Received(count, tick);
    const int64_t gather = count > 0 && !m_stopping.load() ? m_pace.GatherMicroseconds() : 0;
    const int gatherer = m_gatherer.load(std::memory_order_relaxed);
    if (gatherer == self) {
        if (gather == 0) {
            m_gatherer.store(kNobody);
            m_changed.notify_all();
        }
        return gather;
    }
    if (gatherer == kNobody && gather > 0) {
        m_gatherer.store(self);
        return gather;
    }
    return 0;
}

bool CRelayShift::WaitForOwnTurn(int self)
{
    const auto mayServe = [&] {
        const int gatherer = m_gatherer.load(std::memory_order_relaxed);
        return gatherer == kNobody || gatherer == self;
    };
    if (mayServe() && !m_stopping.load(std::memory_order_relaxed))
        return true; // each its own, as at high rates: no lock per batch here
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [&] { return m_stopping.load() || mayServe(); });
    return !m_stopping.load();
}

int CRelayShift::Gatherer() const
{
    return m_gatherer.load(std::memory_order_relaxed);
}

void CRelayShift::Stop()
{
    const std::lock_guard lock(m_lock);
    m_stopping.store(true);
    m_changed.notify_all();
}

void CRelayShift::Restart(int threads)
{
    const std::lock_guard lock(m_lock);
    m_stopping.store(false);
    m_gatherer.store(kNobody);
    m_pace = CRelayPace(threads);
}

} // namespace parlavox
