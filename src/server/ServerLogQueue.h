#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "server/ServerLog.h"

namespace parlavox {

// Hands the server's log lines to a writer thread of its own, so that a log that is not read
// (a stalled pipe or journal) never stops the server. The queue is bounded: a line that finds it
// full is dropped and counted, and the writer reports the count ("N log lines dropped") after
// the lines it wrote before.
//
// Threads: Write may be called from any thread and never waits for the sink. The sink's Write runs
// on the writer thread only. The destructor writes what is queued, waiting at most
// kDrainLimitMs for the sink; a writer still held by the sink then is left to end alone (the
// sink must outlive it: the process's standard error does).
class CServerLogQueue final : public IServerLog {
public:
    static constexpr std::size_t kMaxQueuedLines = 4096;
    static constexpr int kDrainLimitMs = 1000;
    // After a batch the writer lets the lines of this long gather before it takes the next, so
    // that a busy server wakes it about once per period, not once per line.
    static constexpr int kGatherMs = 10;

    explicit CServerLogQueue(IServerLog& sink, std::size_t maxQueuedLines = kMaxQueuedLines);
    ~CServerLogQueue() override;
    CServerLogQueue(const CServerLogQueue&) = delete;
    CServerLogQueue& operator=(const CServerLogQueue&) = delete;

    void Write(LogLevel level, const std::string& line) override;

private:
    // Shared with the writer thread, which may outlive this object (see above).
    struct State {
        explicit State(IServerLog& sinkRef) : sink(sinkRef) {}
        IServerLog& sink;
        std::mutex lock; // guards everything below
        std::condition_variable changed;
        std::deque<std::pair<LogLevel, std::string>> lines;
        uint64_t dropped = 0; // not reported yet
        bool writing = false; // the writer holds a batch
        bool waiting = false; // the writer waits for a line; the next one wakes it
        bool ending = false;
    };
    static void Write(State& state);

    const std::size_t m_maxQueuedLines;
    std::shared_ptr<State> m_state;
    std::thread m_writer;
    bool m_hasWriter = false; // false: the system had no thread; lines are written at once
};

} // namespace parlavox
