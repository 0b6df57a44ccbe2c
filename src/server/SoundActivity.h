#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace parlavox {

// What the relay threads note about each user id as its datagrams arrive, beside the routes the
// server thread publishes: when the user's registered endpoint was last heard, and whether a
// registration of the user waits for the server thread. One entry per id a datagram can name,
// in memory that stays untouched (and so costs nothing) until an id is used.
// Threads: any; every entry is read and written atomically on its own.
class CSoundActivity {
public:
    CSoundActivity();
    CSoundActivity(const CSoundActivity&) = delete;
    CSoundActivity& operator=(const CSoundActivity&) = delete;

    // A datagram from the registered endpoint of user `id` arrived at `tick`.
    void Heard(int32_t id, uint32_t tick);
    // The tick of the last datagram from user `id`'s registered endpoint (0: none since start).
    uint32_t LastHeard(int32_t id) const;

    // Marks a registration of `id` as waiting for the server thread; false when one waits
    // already (or the id is out of range), so that one user, however fast it sends, holds at
    // most one place in the server thread's queue.
    bool HoldRegistration(int32_t id);
    // The waiting registration of `id` is being taken; the next one may wait.
    void ReleaseRegistration(int32_t id);

private:
    struct Free {
        void operator()(uint32_t* entries) const { std::free(entries); }
    };
    static bool InRange(int32_t id);

    // Zeroed by the system and touched page by page as ids are used.
    std::unique_ptr<uint32_t[], Free> m_heard;
    std::unique_ptr<uint32_t[], Free> m_waiting;
};

} // namespace parlavox
