#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace parlavox {

// How long the relay lets datagrams gather before it looks again. A thread that blocks for each
// datagram pays a wake-up (two context switches and the scheduler) per datagram, which at a few
// thousand datagrams a second costs several times the relay itself; sleeping a short while
// instead and taking what has queued meanwhile in one batch serves several per wake-up.
// The rate is that of the whole sound port (every relay socket), over windows of at least
// kWindowTicks of the server's tick clock. The wait is long enough for about kGatherDatagrams,
// never longer than kMaxGatherMicroseconds, so the hold a datagram gets stays well under the
// tens of milliseconds of sound it carries. None at all when each of the port's threads would
// see more than kOwnBatchesPerThread a second: then its own receives take several datagrams
// each (and one thread's hop at half its load stays as quick as its latency targets want); nor
// when so few come that fewer than half of them would come within the longest wait (below
// 5 000 a second: a few talkers' voice goes straight through).
// Not thread-safe: CRelayShift guards it.
class CRelayPace {
public:
    // Datagrams one gathering wait is to take.
    static constexpr double kGatherDatagrams = 10;
    static constexpr int64_t kMaxGatherMicroseconds = 1000;
    static constexpr double kOwnBatchesPerThread = 20000;
    // The rate is measured over windows at least this long (ms of the tick clock).
    static constexpr uint32_t kWindowTicks = 20;

    // For a port served by `threads` relay threads.
    explicit CRelayPace(int threads = 1) : m_threads(threads < 1 ? 1 : threads) {}

    // A receive that returned at `tick` (ms) took `count` datagrams.
    void Received(std::size_t count, uint32_t tick);
    // How long to sleep before the next receive, which then does not wait; 0: block in the next
    // receive until a datagram comes.
    int64_t GatherMicroseconds() const;

private:
    int m_threads;
    bool m_started = false;
    uint32_t m_windowStart = 0;
    std::size_t m_windowCount = 0;
    double m_rate = 0; // datagrams a second, as last measured
};

// Which relay thread serves which socket. At the rates where the pace gathers, one thread (the
// gatherer) serves every socket of the port: it sleeps for the pace's wait, then takes what has
// queued on each; the others park. So the datagrams of the whole port, not of one socket, gather
// within a wait, and the wait (the hold a datagram gets) is a quarter as long with four threads
// for the same datagrams per wake-up. Otherwise each thread blocks in the receive of its own
// socket. A socket is served by one thread at a time (its owner's lock, which the gatherer only
// tries), so one sender's datagrams stay in order.
// Threads: every method from any relay thread.
class CRelayShift {
public:
    static constexpr int kNobody = -1;

    // Thread `self` took `count` datagrams at `tick` (from its own socket, or as the gatherer from
    // all). Returns how long it is to sleep before it serves every socket as the gatherer; 0: it
    // serves its own socket, waiting in the receive (after WaitForOwnTurn). The gatherer hands
    // over after an empty look or when the rate leaves the pace's range.
    int64_t AfterReceive(int self, std::size_t count, uint32_t tick);
    // Parks thread `self` while another serves every socket; false once stopping.
    bool WaitForOwnTurn(int self);
    // The thread that serves every socket now; kNobody: each its own.
    int Gatherer() const;
    // Wakes the parked threads for good; Restart undoes it for a port of `threads` threads, with
    // the rate forgotten.
    void Stop();
    void Restart(int threads);

private:
    std::mutex m_lock; // guards the pace; changes of the two below are made under it
    std::condition_variable m_changed;
    CRelayPace m_pace;
    std::atomic<int> m_gatherer{kNobody};
    std::atomic<bool> m_stopping{false};
};

} // namespace parlavox
