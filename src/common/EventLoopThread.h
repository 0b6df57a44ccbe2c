#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace parlavox {

// A worker thread that runs one io_context: the server's thread and the client's thread.
// Work reaches it only by posting; the owner waits for it with a limit and, when its thread does
// not end within the limit, parks it instead of waiting for ever or freeing what it still uses.
//
// Threads: Post, RunAndWait, RunAndWaitFor, PostStop, PostEndWhenIdle and IsLoopThread may be
// called from any thread; Start, WaitForEnd and Park from the owner's thread only.
class CEventLoopThread {
public:
    // `reportError` gets the text of an exception that escaped a handler; the loop goes on with
    // the next handler. Called on the loop thread.
    explicit CEventLoopThread(std::function<void(const std::string&)> reportError);
    // Ends the loop and joins the thread unless it was parked (or this runs on the loop thread
    // itself, as when a parked owner is freed by its own thread).
    ~CEventLoopThread();
    CEventLoopThread(const CEventLoopThread&) = delete;
    CEventLoopThread& operator=(const CEventLoopThread&) = delete;

    asio::io_context& Context() { return m_io; }

    // The most handlers one turn of the loop runs before its end.
    static constexpr int kHandlersPerTurn = 256;
    // Makes the loop run in turns: up to kHandlersPerTurn handlers that are ready (waiting for
    // the first), then `turnEnd`, then the next turn. Called on the loop thread; set before
    // Start.
    void SetTurnEnd(std::function<void()> turnEnd) { m_turnEnd = std::move(turnEnd); }

    // Starts the thread; false when the system cannot create one (or it was started before).
    // The thread holds `keepAlive` until its loop has ended, so that what it uses outlives it
    // even when its owner has parked it and gone.
    bool Start(std::shared_ptr<void> keepAlive = nullptr);
    void Post(std::function<void()> work);
    // Runs `work` on the loop thread and waits for its end. It runs on the calling thread
    // instead when that is the loop thread, or when the loop is not running (or ends before it
    // got to it), so `work` runs exactly once and may use the caller's locals.
    void RunAndWait(const std::function<void()>& work);
    // As RunAndWait, but waits at most `limit`; false when the limit passed first. `work` is
    // kept until it has run or been withdrawn, so it must hold (by value or shared) everything it
    // uses: the caller may be gone by the time it runs.
    bool RunAndWaitFor(std::function<void()> work, std::chrono::milliseconds limit);
    // The loop ends after the handler running now; work posted after it is not done.
    void PostStop();
    // The loop ends once nothing is left to do (sockets closing after their last lines).
    void PostEndWhenIdle();
    // True once the thread has ended (and is joined), or when it never ran. Waits at most
    // `limit` (milliseconds::max(): for as long as it takes).
    bool WaitForEnd(std::chrono::milliseconds limit);
    // Lets go of a thread that did not end within WaitForEnd: it goes on alone and frees what
    // it keeps alive when its loop ends.
    void Park();

    bool IsLoopThread() const { return m_threadId.load() == std::this_thread::get_id(); }
    bool IsRunning() const { return m_running.load(); }

private:
    struct Task;
    void RunLoop();
    // Runs the loop in turns until it stops or runs out of work.
    void RunTurns();
    static void Claim(Task& task, const std::function<void()>& work);

    const std::function<void(const std::string&)> m_reportError;
    std::function<void()> m_turnEnd;
    asio::io_context m_io{1};
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    std::mutex m_endLock; // guards the end of the loop for WaitForEnd
    std::condition_variable m_ended;
    std::atomic<bool> m_running{false};
    std::atomic<std::thread::id> m_threadId{};
    std::thread m_thread;
};

} // namespace parlavox
