/*
 * Works out when the next try is due from the clock alone, with no timer of its own. Start opens
 * the schedule with a zero wait; TryStarted then hides the countdown until TryFailed sets the next
 * wait and restarts the count. After Stop, both are ignored until the next Start.
 */
#include "client/ReconnectSchedule.h"

#include <algorithm>

namespace parlavox {

CReconnectSchedule::CReconnectSchedule(const IClock& clock, const Timing& timing)
    : m_clock(clock), m_firstWait(timing.reconnectFirstWait),
      m_maxWait(std::max(timing.reconnectMaxWait, timing.reconnectFirstWait))
{
}

void CReconnectSchedule::Start()
{
    m_active = true;
    m_trying = false;
    m_tries = 0;
    m_wait = 0;
    m_nextWait = m_firstWait;
    m_waitStart = m_clock.GetTickCount();
}

void CReconnectSchedule::Stop()
{
    m_active = false;
    m_trying = false;
}

std::optional<uint32_t> CReconnectSchedule::GetRemainingMs() const
{
    if (!m_active || m_trying) {
        return std::nullopt;
    }
    // Unsigned difference: right across a wrap of the tick count.
    const uint32_t elapsed = m_clock.GetTickCount() - m_waitStart;
    return elapsed >= m_wait ? 0 : m_wait - elapsed;
}

std::optional<uint32_t> CReconnectSchedule::GetRemainingSeconds() const
{
    const std::optional<uint32_t> remaining = GetRemainingMs();
    if (!remaining) {
        return std::nullopt;
    }
    return *remaining / 1000 + (*remaining % 1000 != 0 ? 1 : 0);
}

void CReconnectSchedule::TryStarted()
{
    if (!m_active) {
        return;
    }
    m_trying = true;
    ++m_tries;
}

void CReconnectSchedule::TryFailed()
{
    if (!m_active) {
        return;
    }
    m_trying = false;
    m_wait = m_nextWait;
    // Comparing with half the maximum before doubling keeps the product from overflowing. With a
    // maximum of 30000, 8000 becomes 16000, and 16000 is above 15000, so it becomes 30000.
    m_nextWait = std::min(m_maxWait, m_nextWait > m_maxWait / 2 ? m_maxWait : m_nextWait * 2);
    m_waitStart = m_clock.GetTickCount();
}

} // namespace parlavox
