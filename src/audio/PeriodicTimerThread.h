#pragma once

#include "audio/PeriodicTimer.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace parlavox {

// A periodic timer on its own std::thread. Ticks keep to a fixed schedule (start + (n + 1/2) x period);
// a tick that comes late is run at once, and ticks missed meanwhile are skipped, so a late
// poll reads all blocks that piled up in one go. Wake runs an extra tick at once.
//
// The thread waits on an eventfd (ppoll with the next tick as its deadline) that Wake writes.
// Not std::binary_semaphore: its timed acquire (libstdc++ 12, measured here) noticed a release
// only 2 to 22 ms late, so a block the capture had completed waited that long to be read.
class CPeriodicTimerThread final : public IPeriodicTimer {
public:
    CPeriodicTimerThread();           // the eventfd; Start fails when it could not be made
    ~CPeriodicTimerThread() override; // Stop(), then closes the eventfd
    CPeriodicTimerThread(const CPeriodicTimerThread&) = delete;
    CPeriodicTimerThread& operator=(const CPeriodicTimerThread&) = delete;

    bool Start(uint32_t periodMs, std::function<void()> tick) override;
    void Stop() override;
    void Wake() override;

private:
    void Run(uint32_t periodMs, std::function<void()> tick);
    // Lets the timer thread out of its wait (for a wake or the stop); signals pending at once
    // count as one. Any thread; lock-free (one write to the eventfd, which never blocks).
    void Signal();
    // Waits for a signal until `deadline`; true when one came (it is taken). Timer thread.
    bool WaitForSignal(std::chrono::steady_clock::time_point deadline);
    // Takes a pending signal, if any; true when there was one.
    bool TakeSignal();

    // Set by Stop, read by the timer thread.
    std::atomic<bool> m_stop = false;
    // Whether the thread runs (between Start and Stop): a wake before Start or after Stop is
    // dropped instead of being left pending for the next run.
    std::atomic<bool> m_running = false;
    // Written by Signal, read (which empties it) by the timer thread; -1 when it could not be
    // made. Open for the whole life of the timer, so that a late Wake never writes to a closed
    // descriptor.
    int m_signal = -1;
    std::thread m_thread;
};

} // namespace parlavox
