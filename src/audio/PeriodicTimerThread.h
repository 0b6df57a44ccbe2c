#pragma once

#include "audio/PeriodicTimer.h"

#include <atomic>
#include <semaphore>
#include <thread>

namespace parlavox {

// A periodic timer on its own std::thread. Ticks keep to a fixed schedule (start + (n + 1/2) x period);
// a tick that comes late is run at once, and ticks missed meanwhile are skipped, so a late
// poll reads all blocks that piled up in one go. Wake runs an extra tick at once.
class CPeriodicTimerThread final : public IPeriodicTimer {
public:
    CPeriodicTimerThread() = default;
    ~CPeriodicTimerThread() override; // Stop()
    CPeriodicTimerThread(const CPeriodicTimerThread&) = delete;
    CPeriodicTimerThread& operator=(const CPeriodicTimerThread&) = delete;

    bool Start(uint32_t periodMs, std::function<void()> tick) override;
    void Stop() override;
    void Wake() override;

private:
    void Run(uint32_t periodMs, std::function<void()> tick);
    // Lets the timer thread out of its wait (for a wake or the stop); at most one signal is
    // pending at a time. Any thread; lock-free.
    void Signal();

    // Set by Stop, read by the timer thread.
    std::atomic<bool> m_stop = false;
    // Whether the thread runs (between Start and Stop): a wake before Start or after Stop is
    // dropped instead of being left pending for the next run.
    std::atomic<bool> m_running = false;
    // A signal is pending on m_signal (so that it never counts past one).
    std::atomic<bool> m_signalled = false;
    // Released by Signal, taken by the timer thread's wait (with the next tick as its deadline).
    std::binary_semaphore m_signal{0};
    std::thread m_thread;
};

} // namespace parlavox
