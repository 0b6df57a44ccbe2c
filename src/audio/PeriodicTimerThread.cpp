#include "audio/PeriodicTimerThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <thread>

namespace parlavox {

CPeriodicTimerThread::CPeriodicTimerThread() : m_signal(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CPeriodicTimerThread::~CPeriodicTimerThread()
{
    Stop();
    if (m_signal >= 0) {
        close(m_signal);
    }
}

bool CPeriodicTimerThread::Start(uint32_t periodMs, std::function<void()> tick)
{
    if (m_signal < 0 || m_thread.joinable() || !tick) {
        return false;
    }
    m_stop = false;
    // A signal left from before (a wake that came as the last run stopped) would only tick once
    // more; it is taken away so that the first tick comes on schedule.
    TakeSignal();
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
    if (m_signal >= 0) {
        const uint64_t one = 1;
        // Fails only when the counter is full, and then a signal is pending anyway.
        [[maybe_unused]] const ssize_t written = write(m_signal, &one, sizeof one);
    }
}

bool CPeriodicTimerThread::TakeSignal()
{
    uint64_t count = 0;
    return m_signal >= 0 && read(m_signal, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

bool CPeriodicTimerThread::WaitForSignal(std::chrono::steady_clock::time_point deadline)
{
    using namespace std::chrono;
    for (;;) {
        if (TakeSignal()) {
            return true;
        }
        const auto left = duration_cast<nanoseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) {
            return false;
        }
        const timespec timeout{static_cast<time_t>(left / 1'000'000'000),
                               static_cast<long>(left % 1'000'000'000)};
        pollfd readable{m_signal, POLLIN, 0};
        if (ppoll(&readable, 1, &timeout, nullptr) < 0 && errno != EINTR) {
            // Cannot wait for a signal (out of memory): the tick comes on schedule.
            std::this_thread::sleep_until(deadline);
            return false;
        }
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
        const bool signalled = WaitForSignal(next);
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
