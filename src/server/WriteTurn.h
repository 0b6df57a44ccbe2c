#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace parlavox {

class CUserSocket;

// The connections given lines during the current turn of the server thread's loop. At the end
// of the turn each of them writes what it has, in one write, so that a burst of logins or
// announcements costs one send per connection and turn, not one per line.
// Not thread-safe: Add and EndTurn on the server thread only; Writes from any thread.
class CWriteTurn {
public:
    // The socket writes at the end of this turn; it is added once per turn.
    void Add(std::shared_ptr<CUserSocket> socket) { m_waiting.push_back(std::move(socket)); }
    // Called on the server thread when a turn of its loop has ended.
    void EndTurn();
    // The send calls of all connections so far (a figure for tests and measurements).
    void CountWrite() { m_writes.fetch_add(1, std::memory_order_relaxed); }
    uint64_t Writes() const { return m_writes.load(std::memory_order_relaxed); }

private:
    std::vector<std::shared_ptr<CUserSocket>> m_waiting;
    std::vector<std::shared_ptr<CUserSocket>> m_writing; // kept for its capacity
    std::atomic<uint64_t> m_writes{0};
};

} // namespace parlavox
