#pragma once

#include "audio/PeriodicTimer.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace parlavox {

// A periodic timer on its own std::thread. Ticks keep to a fixed schedule (start + (n + 1/2) x period);
// a tick that comes late is run at once, and ticks missed meanwhile are skipped, so a late
// poll reads all blocks that piled up in one go.
class CPeriodicTimerThread final : public IPeriodicTimer {
public:
    CPeriodicTimerThread() = default;
    ~CPeriodicTimerThread() override; // Stop()
    CPeriodicTimerThread(const CPeriodicTimerThread&) = delete;
    CPeriodicTimerThread& operator=(const CPeriodicTimerThread&) = delete;

    bool Start(uint32_t periodMs, std::function<void()> tick) override;
    void Stop() override;

private:
    void Run(uint32_t periodMs, std::function<void()> tick);

    std::mutex m_lock; // guards m_stop; taken by the timer thread between ticks and by Stop
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace parlavox
