#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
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
// one per join. While a crowd waits at the door (connections accepted and not yet welcomed:
// the server thread is the bottleneck), announcements are held until the crowd gap has passed
// since the connection's last write, so that what each user is told during a login storm costs
// about one write per crowd gap, however long the storm lasts.
// Not thread-safe: Add, Hold and EndTurn on the server thread only; Writes and Closes from any
// thread.
class CWriteTurn {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kAnnouncementGap{200};
    static constexpr std::chrono::milliseconds kCrowdGap{1000};
    // Held connections written at one turn's end at most, so that a crowd's holds ending
    // together do not keep the server thread from everything else for long.
    static constexpr std::size_t kHeldWritesPerTurn = 128;

    explicit CWriteTurn(asio::io_context& io, Clock::duration announcementGap = kAnnouncementGap,
                        Clock::duration crowdGap = kCrowdGap);

    // Whether a crowd waits at the door; set by the server at each turn's end.
    void SetCrowd(bool crowd) { m_crowd = crowd; }
    // Until when announcements to a connection whose last two writes were at `lastWrite` and
    // `writeBefore` are held (a time in the past: they go now).
    // A time point of zero: no such write yet.
    Clock::time_point HoldAnnouncementsUntil(Clock::time_point lastWrite, Clock::time_point writeBefore) const
    {
        const Clock::time_point since = m_crowd ? lastWrite : writeBefore;
        if (since == Clock::time_point{})
            return since;
        return since + (m_crowd ? m_crowdGap : m_gap);
    }
    // The socket writes at the end of this turn; it is added once per turn.
    void Add(std::shared_ptr<CUserSocket> socket) { m_waiting.push_back(std::move(socket)); }
    // The socket writes at the end of the first turn at or after `due`; held once at a time.
    void Hold(std::shared_ptr<CUserSocket> socket, Clock::time_point due);
    // Called on the server thread when a turn of its loop has ended.
    void EndTurn();
    // The send calls of all connections so far (a figure for tests and measurements).
    void CountWrite() { m_writes.fetch_add(1, std::memory_order_relaxed); }
    uint64_t Writes() const { return m_writes.load(std::memory_order_relaxed); }
    // The connections closed so far (by the server or after the peer closed its side).
    void CountClose() { m_closes.fetch_add(1, std::memory_order_relaxed); }
    uint64_t Closes() const { return m_closes.load(std::memory_order_relaxed); }

private:
    struct Held {
        Clock::time_point due;
        std::shared_ptr<CUserSocket> socket;
        bool operator>(const Held& other) const { return due > other.due; }
    };
    // Makes a turn end when the earliest held socket is due, also on a quiet loop.
    void WakeForHeld();

    const Clock::duration m_gap;
    const Clock::duration m_crowdGap;
    bool m_crowd = false;
    asio::steady_timer m_timer;
    Clock::time_point m_timerDue = Clock::time_point::max(); // max: not set
    std::priority_queue<Held, std::vector<Held>, std::greater<Held>> m_held;
    std::vector<std::shared_ptr<CUserSocket>> m_waiting;
    std::vector<std::shared_ptr<CUserSocket>> m_writing; // kept for its capacity
    std::atomic<uint64_t> m_writes{0};
    std::atomic<uint64_t> m_closes{0};
};

} // namespace parlavox
