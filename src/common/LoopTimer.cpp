#include "common/LoopTimer.h"

#include <algorithm>

namespace parlavox {

void CLoopTimer::Start(std::chrono::milliseconds period, std::function<void()> onTick)
{
    m_period = std::max(period, std::chrono::milliseconds(1));
    m_onTick = std::move(onTick);
    m_running = true;
    m_timer.expires_after(m_period);
    Arm(++m_generation);
}

void CLoopTimer::Stop()
{
    m_running = false;
    ++m_generation;
    m_timer.cancel();
}

void CLoopTimer::Arm(uint64_t generation)
{
    m_timer.async_wait([this, generation](const std::error_code& error) {
        // A cancelled wait may come after the timer is gone: nothing of it is read then.
        if (error || generation != m_generation)
            return;
        const auto now = asio::steady_timer::clock_type::now();
        auto next = m_timer.expiry() + m_period;
        if (next <= now)
            next = now + m_period;
        m_timer.expires_at(next);
        // Armed again before the tick runs, so that the tick may stop its own timer.
        Arm(generation);
        const std::function<void()> tick = m_onTick; // the tick may restart the timer with another
        tick();
    });
}

} // namespace parlavox
