/*
 * Runs an io_context on one thread and lets other threads hand it work, wait for that work and end
 * the loop. Work that is waited for is shared as a Task between the posted handler and the waiting
 * caller; whoever sets its claimed flag, under the task's lock, decides its fate. m_running is
 * raised before the thread is created and cleared when the loop ends, and both the waiting callers
 * and WaitForEnd go by it.
 */
#include "common/EventLoopThread.h"

#include <asio/post.hpp>

#include <exception>
#include <system_error>

namespace parlavox {

// A piece of work handed to the loop by RunAndWait: whoever claims it first runs it (the loop
// thread, or the caller when the loop ended first or its limit passed).
struct CEventLoopThread::Task {
    std::mutex lock;
    std::condition_variable done;
    bool claimed = false;
    bool finished = false;
};

CEventLoopThread::CEventLoopThread(std::function<void(const std::string&)> reportError)
    : m_reportError(std::move(reportError)), m_work(m_io.get_executor())
{
}

CEventLoopThread::~CEventLoopThread()
{
    if (!m_thread.joinable())
        return;
    if (IsLoopThread()) {
        m_thread.detach(); // freed by its own thread, after its loop ended
        return;
    }
    PostStop();
    m_thread.join();
}

bool CEventLoopThread::Start(std::shared_ptr<void> keepAlive)
{
    if (m_thread.joinable() || m_running)
        return false;
    // Set before the thread exists: set afterwards, it could overwrite the false of a loop that
    // has already ended.
    m_running = true;
    try {
        m_thread = std::thread([this, keepAlive = std::move(keepAlive)]() mutable {
            RunLoop();
            // The last thing this thread does: it may free the owner, and this object with it.
            const std::shared_ptr<void> release = std::move(keepAlive);
        });
    } catch (const std::system_error&) {
        m_running = false;
        return false;
    }
    return true;
}

void CEventLoopThread::RunLoop()
{
    m_threadId = std::this_thread::get_id();
    for (;;) {
        try {
            if (m_turnEnd)
                RunTurns();
            else
                m_io.run();
            // A normal return means the loop was stopped or ran out of work; only an exception
            // leads to another round.
            break;
        } catch (const std::exception& error) {
            // A handler ran out of memory or met a library failure; the loop goes on.
            if (m_reportError)
                m_reportError(std::string("internal error: ") + error.what());
        }
    }
    {
        // Cleared under the lock, so that WaitForEnd cannot see the old value and then miss the
        // notification.
        const std::lock_guard lock(m_endLock);
        m_running = false;
    }
    m_ended.notify_all();
}

void CEventLoopThread::RunTurns()
{
    m_turnEnd(); // the end of a turn whose handler threw
    while (m_io.run_one() > 0) {
        // The handler that run_one waited for counts as the first, so at most 255 more follow; the
        // turn ends sooner when none is ready.
        for (int ran = 1; ran < kHandlersPerTurn && m_io.poll_one() > 0; ++ran) {
        }
        m_turnEnd();
    }
}

void CEventLoopThread::Post(std::function<void()> work)
{
    asio::post(m_io, std::move(work));
}

// The task is claimed by now. The work runs without the task's lock, so that a waiting caller can
// still wake and check its limit.
void CEventLoopThread::Claim(Task& task, const std::function<void()>& work)
{
    work();
    {
        const std::lock_guard lock(task.lock);
        task.finished = true;
    }
    task.done.notify_all();
}

void CEventLoopThread::RunAndWait(const std::function<void()>& work)
{
    if (IsLoopThread() || !m_running) {
        work();
        return;
    }
    auto task = std::make_shared<Task>();
    // The reference to work stays valid: once the loop has claimed the task, the caller waits for
    // its end, and a handler that finds it already claimed returns without touching work.
    asio::post(m_io, [task, &work] {
        {
            const std::lock_guard lock(task->lock);
            if (task->claimed)
                return;
            task->claimed = true;
        }
        Claim(*task, work);
    });
    std::unique_lock lock(task->lock);
    while (!task->finished) {
        if (!task->claimed && !m_running) {
            task->claimed = true;
            lock.unlock();
            Claim(*task, work);
            return;
        }
        // Waits in short pieces because the end of the loop does not notify this condition; only
        // the check of m_running above notices it.
        task->done.wait_for(lock, std::chrono::milliseconds(20));
    }
}

bool CEventLoopThread::RunAndWaitFor(std::function<void()> work, std::chrono::milliseconds limit)
{
    if (IsLoopThread() || !m_running) {
        work();
        return true;
    }
    auto task = std::make_shared<Task>();
    auto owned = std::make_shared<std::function<void()>>(std::move(work));
    asio::post(m_io, [task, owned] {
        {
            const std::lock_guard lock(task->lock);
            if (task->claimed)
                return;
            task->claimed = true;
        }
        Claim(*task, *owned);
    });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(task->lock);
    while (!task->finished) {
        if (!task->claimed && !m_running) {
            task->claimed = true;
            lock.unlock();
            Claim(*task, *owned);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            task->claimed = true; // withdrawn unless the loop is running it already
            // False does not tell that the work was left undone: a handler that had claimed the
            // task carries on after this return.
            return false;
        }
        task->done.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

void CEventLoopThread::PostStop()
{
    asio::post(m_io, [this] { m_io.stop(); });
}

void CEventLoopThread::PostEndWhenIdle()
{
    // Without the work guard, the loop returns once no handler or pending operation is left.
    asio::post(m_io, [this] { m_work.reset(); });
}

bool CEventLoopThread::WaitForEnd(std::chrono::milliseconds limit)
{
    {
        std::unique_lock lock(m_endLock);
        const auto ended = [this] { return !m_running.load(); };
        if (limit == std::chrono::milliseconds::max())
            m_ended.wait(lock, ended);
        else if (!m_ended.wait_for(lock, limit, ended))
            return false;
    }
    // The flag clears shortly before the thread ends; the join also covers the release of what the
    // thread kept alive.
    if (m_thread.joinable())
        m_thread.join();
    return true;
}

void CEventLoopThread::Park()
{
    if (m_thread.joinable())
        m_thread.detach();
}

} // namespace parlavox
