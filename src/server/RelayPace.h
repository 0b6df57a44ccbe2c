#pragma once

#include <cstddef>
#include <cstdint>

namespace parlavox {

// How long a relay thread lets datagrams gather before it looks again. A thread that blocks
// for each datagram pays a wake-up (two context switches and the scheduler) per datagram, which
// at a few thousand datagrams a second costs several times the relay itself; sleeping a short
// while instead and taking what has queued meanwhile in one batch serves several per wake-up.
// The wait is chosen from the rate the thread has seen lately: long enough for about
// kGatherDatagrams, never longer than kMaxGatherMicroseconds (a few milliseconds more on a hop
// are nothing next to the tens of milliseconds of a voice packet and the receiver's jitter
// buffer), and none at all when the rate is high (above 20 000 a second the wait would be below
// kMinGatherMicroseconds: the hop stays as quick as before, as its latency targets at half load
// want) or so low that fewer than half of them would come within the longest wait (below 1 250
// a second, where the cost is small anyway).
// Not thread-safe: one relay thread owns it.
class CRelayPace {
public:
    // Datagrams one gathering wait is to take.
    static constexpr double kGatherDatagrams = 10;
    static constexpr int64_t kMinGatherMicroseconds = 500;
    static constexpr int64_t kMaxGatherMicroseconds = 4000;
    // The rate is measured over windows at least this long.
    static constexpr int64_t kWindowMicroseconds = 20000;

    // A receive that returned at `now` (µs of a steady clock) took `count` datagrams.
    void Received(std::size_t count, int64_t now);
    // How long to sleep before the next receive, which then does not wait; 0: block in the
    // next receive until a datagram comes.
    int64_t GatherMicroseconds() const;
    // Datagrams a second, as last measured.
    double Rate() const { return m_rate; }

private:
    int64_t m_windowStart = 0;
    std::size_t m_windowCount = 0;
    double m_rate = 0;
};

} // namespace parlavox
