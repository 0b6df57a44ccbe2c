/*
 * Decouples callers from a slow sink: they append to a bounded queue under a short lock, and one
 * thread swaps the whole queue out and writes it with the lock released. One condition variable
 * serves both directions, waking the writer for lines or the end, and the destructor when a batch
 * is done. If no thread could be started, lines go straight to the sink on the caller's thread.
 */
#include "server/ServerLogQueue.h"

#include <chrono>
#include <system_error>

namespace parlavox {

CServerLogQueue::CServerLogQueue(IServerLog& sink, std::size_t maxQueuedLines)
    : m_maxQueuedLines(maxQueuedLines), m_state(std::make_shared<State>(sink))
{
    try {
        // The thread holds its own share of the state and not `this`, so it can go on after a
        // detach.
        m_writer = std::thread([state = m_state] { Write(*state); });
        m_hasWriter = true;
    } catch (const std::system_error&) {
        m_hasWriter = false;
    }
}

CServerLogQueue::~CServerLogQueue()
{
    if (!m_hasWriter)
        return;
    bool drained = false;
    {
        std::unique_lock lock(m_state->lock);
        m_state->ending = true;
        m_state->changed.notify_all();
        // An empty queue is not enough: the writer may have swapped the lines out and still be
        // writing them.
        drained = m_state->changed.wait_for(lock, std::chrono::milliseconds(kDrainLimitMs), [this] {
            return m_state->lines.empty() && !m_state->writing;
        });
    }
    if (drained)
        m_writer.join();
    else
        m_writer.detach(); // held by the sink; it ends once the sink lets it go
}

void CServerLogQueue::Write(LogLevel level, const std::string& line)
{
    if (!m_hasWriter) {
        m_state->sink.Write(level, line);
        return;
    }
    bool wake = false;
    {
        const std::lock_guard lock(m_state->lock);
        if (m_state->lines.size() >= m_maxQueuedLines) {
            ++m_state->dropped;
            return;
        }
        m_state->lines.emplace_back(level, line);
        // Only a writer waiting for lines needs waking, once; while it writes or gathers,
        // what comes waits for its next batch.
        wake = m_state->waiting;
        // Cleared by the caller, not left to the writer: of a hundred lines queued before it gets
        // to run, only the first notifies.
        m_state->waiting = false;
    }
    if (wake)
        m_state->changed.notify_all();
}

void CServerLogQueue::Write(State& state)
{
    std::unique_lock lock(state.lock);
    for (;;) {
        state.waiting = true;
        state.changed.wait(lock, [&] { return !state.lines.empty() || state.dropped != 0 || state.ending; });
        state.waiting = false;
        if (state.lines.empty() && state.dropped == 0)
            return; // ending, and everything is written
        std::deque<std::pair<LogLevel, std::string>> batch;
        // The swap empties the queue at once, so while one full batch of 4096 is being written,
        // another 4096 lines can queue before any is dropped.
        batch.swap(state.lines);
        const uint64_t dropped = state.dropped;
        state.dropped = 0;
        state.writing = true;
        lock.unlock();
        for (const auto& [level, line] : batch)
            state.sink.Write(level, line);
        if (dropped != 0)
            state.sink.Warning(std::to_string(dropped) + " log lines dropped");
        lock.lock();
        state.writing = false;
        state.changed.notify_all();
        // `waiting` is false during this pause, so new lines do not cut it short; only `ending`
        // does.
        state.changed.wait_for(lock, std::chrono::milliseconds(kGatherMs), [&] { return state.ending; });
    }
}

} // namespace parlavox
