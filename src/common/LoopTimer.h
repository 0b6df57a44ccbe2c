#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>

namespace parlavox {

// A periodic timer of an event loop. Ticks keep their rate; ticks missed while the loop was
// busy are skipped, not made up in a burst.
// Threads: used on the loop's thread only; the tick runs there and may stop or restart its own
// timer. The io_context outlives the timer.
class CLoopTimer {
public:
    explicit CLoopTimer(asio::io_context& io) : m_timer(io) {}
    CLoopTimer(const CLoopTimer&) = delete;
    CLoopTimer& operator=(const CLoopTimer&) = delete;

    // Starts (or restarts) the ticks: the first one `period` from now. A period of 0 counts as 1 ms.
    void Start(std::chrono::milliseconds period, std::function<void()> onTick);
    void Stop();
    bool IsRunning() const { return m_running; }

private:
    void Arm(uint64_t generation);

    asio::steady_timer m_timer;
    std::function<void()> m_onTick;
    std::chrono::milliseconds m_period{1};
    uint64_t m_generation = 0; // a started run; a wait of an earlier one does nothing
    bool m_running = false;
};

} // namespace parlavox
