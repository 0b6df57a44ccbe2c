#pragma once

#include <cstdint>
#include <optional>

#include "common/Clock.h"
#include "common/Timing.h"

namespace parlavox {

// When to try a lost session again. The first try is due at once; after each try that fails
// the next waits `reconnectFirstWait`, doubling up to `reconnectMaxWait` (1, 2, 4 ... 30 s),
// until the session is back or the user gives up (Stop). The window and parlavox-cli drive it
// from their own timers and read the time from the clock they are given.
//
// Thread contract: one thread (its owner's).
class CReconnectSchedule {
public:
    CReconnectSchedule(const IClock& clock, const Timing& timing);

    // A session was lost: tries begin, the first due at once. Starts afresh when already active.
    void Start();
    // The session is back, or the user gave up.
    void Stop();
    bool IsActive() const { return m_active; }
    // A try runs (between TryStarted and TryFailed).
    bool IsTrying() const { return m_active && m_trying; }

    // Milliseconds until the next try is due (0: due now); nothing while inactive or trying.
    std::optional<uint32_t> GetRemainingMs() const;
    // The remaining time in whole seconds, rounded up, as "Reconnecting in N s" shows it.
    std::optional<uint32_t> GetRemainingSeconds() const;

    void TryStarted();
    // The try did not bring the session back: the next is due after the current wait, and the
    // wait after it doubles.
    void TryFailed();
    // Tries started since Start.
    int GetTries() const { return m_tries; }

private:
    const IClock& m_clock;
    const uint32_t m_firstWait;
    const uint32_t m_maxWait;
    bool m_active = false;
    bool m_trying = false;
    int m_tries = 0;
    uint32_t m_wait = 0;      // before the next try, from m_waitStart
    uint32_t m_nextWait = 0;  // the wait after the next failed try
    uint32_t m_waitStart = 0; // tick of the failure (or the Start) the wait counts from
};

} // namespace parlavox
