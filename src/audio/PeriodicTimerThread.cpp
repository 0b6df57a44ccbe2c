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
    m_stop = false;
    // A signal left from before (a wake that came as the last run stopped) would only tick once
    // more; it is taken away so that the first tick comes on schedule.
    if (m_signal.try_acquire()) {
        m_signalled = false;
    }
    try {
        m_thread = std::thread(
            [this, periodMs, tick = std::move(tick)]() mutable { Run(periodMs, std::move(tick)); });
    } catch (const std::system_error&) {
        return false;
    }
    m_running = true;
    return true;
}

void CPeriodicTimerThread::Stop()
{
    m_running = false;
    m_stop = true;
    Signal();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CPeriodicTimerThread::Wake()
{
    if (m_running.load()) {
        Signal();
    }
}

void CPeriodicTimerThread::Signal()
{
    if (!m_signalled.exchange(true)) {
        m_signal.release();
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
    // whose clock is not aligned with ours (unless the device wakes the timer itself).
    Clock::time_point next = Clock::now() + period / 2;
    for (;;) {
        const bool signalled = m_signal.try_acquire_until(next);
        if (signalled) {
            m_signalled = false;
        }
        if (m_stop.load()) {
            return;
        }
        tick();
        if (signalled) {
            continue; // a wake: the periodic schedule stays as it was
        }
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
