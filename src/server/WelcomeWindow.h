#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_set>

namespace parlavox {

// The users welcomed and still on their way into a channel (welcome, login, the root channel,
// their first join). Of a crowd waiting at the door, the server welcomes the next only while
// fewer than `size` are on their way: every login passes the root channel, where each newcomer
// and everyone there exchange a line, so welcoming faster than the crowd gets through the root
// only makes the root fuller and each login dearer. A user stops counting once it has joined a
// channel, has gone, or was welcomed `limit` ago (one that stays in the root or never logs in
// holds no place for longer).
// Not thread-safe: used on the server thread only.
class CWelcomeWindow {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kSize = 64;
    static constexpr std::chrono::milliseconds kLimit{100};

    explicit CWelcomeWindow(asio::io_context& io, std::size_t size = kSize, Clock::duration limit = kLimit);

    // Whether another may be welcomed now.
    bool HasRoom();
    void Welcomed(int32_t id);
    // The user joined a channel or is gone.
    void Arrived(int32_t id) { m_onTheWay.erase(id); }
    // Makes a turn of the loop run when the earliest welcome on its way passes the limit, so
    // that a crowd waiting is welcomed on also when nobody on the way gets further.
    void WakeWhenRoom();
    void Clear();

private:
    struct Entry {
        Clock::time_point due;
        int32_t id = 0;
    };

    const std::size_t m_size;
    const Clock::duration m_limit;
    asio::steady_timer m_timer;
    bool m_timerSet = false;
    std::deque<Entry> m_welcomed;           // in the order welcomed, up to the limit
    std::unordered_set<int32_t> m_onTheWay; // of them, those not arrived
};

} // namespace parlavox
