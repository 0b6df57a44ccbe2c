#include "audio/PeriodicTimerThread.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace parlavox {

CPeriodicTimerThread::~CPeriodicTimerThread()
{
    Stop();
}

bool CPeriodicTimerThread::Start(uint32_t periodMs, std::function<void()> tick)
{
    if (m_thread.joinable() || !tick) {
        return false;
    }
    {
        std::lock_guard lock(m_lock);
        m_stop = false;
    }
    try {
        m_thread = std::thread(
            [this, periodMs, tick = std::move(tick)]() mutable { Run(periodMs, std::move(tick)); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CPeriodicTimerThread::Stop()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CPeriodicTimerThread::Run(uint32_t periodMs, std::function<void()> tick)
{
    using Clock = std::chrono::steady_clock;
    const Clock::duration period = std::chrono::milliseconds(std::max<uint32_t>(periodMs, 1));
    // The first tick comes half a period in. The recording starts together with the timer, so
    // blocks are complete at whole periods; a tick on those same points races the device's last
    // delivery and mostly just misses it, leaving each block a whole period in the buffer.
    // Ticking between them makes a block wait half a period on average, as with any device
    // whose clock is not aligned with ours.
    Clock::time_point next = Clock::now() + period / 2;
    std::unique_lock lock(m_lock);
    for (;;) {
        if (m_wake.wait_until(lock, next, [this] { return m_stop; })) {
            return;
        }
        lock.unlock();
        tick();
        lock.lock();
        next += period;
        const Clock::time_point now = Clock::now();
        while (next <= now) {
            // Late: the tick just run read everything that piled up; skip the missed ticks
            // instead of running them back to back.
            next += period;
        }
    }
}

} // namespace parlavox
