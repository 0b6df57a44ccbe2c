#pragma once

#include <cstdint>

namespace parlavox {

// Which packet counters of one sender under one key a receiver has taken, so that a datagram
// recorded and sent again is refused: the highest counter so far and the 127 below it. A
// counter above the highest moves the window on; one inside it is new once; one below it is
// too old to tell and refused as well.
//
// Check first, Accept only after the datagram proved genuine: a forged datagram must not move
// the window (it could push every genuine one out of it).
//
// Thread contract: one thread at a time (the receiver's).
class CReplayWindow {
public:
    static constexpr uint64_t kSize = 128;

    enum class Verdict {
        New,
        Replayed, // taken before
        TooOld,   // below the window
    };

    Verdict Check(uint64_t counter) const;
    // Marks `counter` taken; call only for a counter Check called New.
    void Accept(uint64_t counter);

private:
    bool m_any = false;
    uint64_t m_highest = 0;
    // Bit i of the 128 (m_low holds 0..63, m_high 64..127): counter m_highest - i was taken.
    uint64_t m_low = 0;
    uint64_t m_high = 0;
};

} // namespace parlavox
