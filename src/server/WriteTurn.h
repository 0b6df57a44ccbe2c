#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <queue>
#include <vector>

namespace parlavox {

class CUserSocket;

// The connections given lines during the current turn of the server thread's loop. At the end
// of the turn each of them writes what it has, in one write, so that a burst of logins or
// announcements costs one send per connection and turn, not one per line. A connection written
// twice within the announcement gap that has been given only announcements since (no answer
// to a request of its own) holds them until the gap since the first of the two has passed, so
// that a crowd joining a channel one after the other costs each member two writes per gap, not
// one per join.
// Not thread-safe: Add, Hold and EndTurn on the server thread only; Writes from any thread.
class CWriteTurn {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kAnnouncementGap{200};

    explicit CWriteTurn(asio::io_context& io, Clock::duration announcementGap = kAnnouncementGap);

    Clock::duration AnnouncementGap() const { return m_gap; }
    // The socket writes at the end of this turn; it is added once per turn.
    void Add(std::shared_ptr<CUserSocket> socket) { m_waiting.push_back(std::move(socket)); }
    // The socket writes at the end of the first turn at or after `due`; held once at a time.
    void Hold(std::shared_ptr<CUserSocket> socket, Clock::time_point due);
    // Called on the server thread when a turn of its loop has ended.
    void EndTurn();
    // The send calls of all connections so far (a figure for tests and measurements).
    void CountWrite() { m_writes.fetch_add(1, std::memory_order_relaxed); }
    uint64_t Writes() const { return m_writes.load(std::memory_order_relaxed); }

private:
    struct Held {
        Clock::time_point due;
        std::shared_ptr<CUserSocket> socket;
        bool operator>(const Held& other) const { return due > other.due; }
    };
    // Makes a turn end when the earliest held socket is due, also on a quiet loop.
    void WakeForHeld();

    const Clock::duration m_gap;
    asio::steady_timer m_timer;
    Clock::time_point m_timerDue = Clock::time_point::max(); // max: not set
    std::priority_queue<Held, std::vector<Held>, std::greater<Held>> m_held;
    std::vector<std::shared_ptr<CUserSocket>> m_waiting;
    std::vector<std::shared_ptr<CUserSocket>> m_writing; // kept for its capacity
    std::atomic<uint64_t> m_writes{0};
};

} // namespace parlavox
