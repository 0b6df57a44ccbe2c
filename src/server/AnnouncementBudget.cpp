/*
 * Runs a token bucket without a timer: Take and WaitFor first credit the time passed since the
 * last refill.
 */
#include "server/AnnouncementBudget.h"

namespace parlavox {

void CAnnouncementBudget::Refill(uint32_t now)
{
    if (!m_started) {
        m_started = true;
        m_lastRefill = now;
        return;
    }
    const uint32_t passed = now - m_lastRefill;
    if (passed >= 0x80000000u)
        return; // the clock went back (or wrapped oddly): nothing refills
    const uint32_t earned = passed / kRefillMs;
    if (earned == 0)
        return;
    m_tokens = earned >= kBurst - m_tokens ? kBurst : m_tokens + earned;
    // Only whole intervals are used up, so the remainder still counts: 2500 ms earn 2 tokens and
    // leave 500 ms towards the next.
    m_lastRefill += earned * kRefillMs;
    if (m_tokens == kBurst)
        m_lastRefill = now;
}

bool CAnnouncementBudget::Take(uint32_t now)
{
    Refill(now);
    if (m_tokens == 0)
        return false;
    --m_tokens;
    return true;
}

uint32_t CAnnouncementBudget::WaitFor(uint32_t now)
{
    Refill(now);
    if (m_tokens > 0)
        return 0;
    return kRefillMs - (now - m_lastRefill);
}

} // namespace parlavox
