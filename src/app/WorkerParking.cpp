/*
 * Runs each worker's end on its own thread and waits for it with a deadline. Run either joins the
 * thread in time or parks it in m_parked, where Reap later joins those that finished. The shared
 * JobState carries the finished flag between the two threads.
 */
#include "app/WorkerParking.h"

namespace parlavox {

namespace {

bool WaitDone(JobState& state, std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(state.lock);
    // The predicate also covers a job that finished before the wait began.
    return state.finished.wait_until(lock, deadline, [&] { return state.done; });
}

} // namespace

CWorkerParking::~CWorkerParking()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFinalWaitMs);
    // All jobs share one deadline; after it has passed, jobs already done are still joined.
    for (Job& job : m_parked) {
        if (WaitDone(*job.state, deadline)) {
            job.thread.join();
        } else {
            job.thread.detach();
        }
    }
}

bool CWorkerParking::Run(std::function<void()> work, uint32_t waitMs)
{
    Reap();
    auto state = std::make_shared<JobState>();
    // The thread holds its own reference to the state, so it can still report after being
    // detached.
    std::thread thread([state, work = std::move(work)]() mutable {
        work();
        work = nullptr; // frees the worker before saying so
        const std::lock_guard lock(state->lock);
        state->done = true;
        state->finished.notify_all();
    });
    if (WaitDone(*state, std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs))) {
        thread.join();
        return true;
    }
    m_parked.push_back(Job{std::move(thread), std::move(state)});
    return false;
}

void CWorkerParking::Reap()
{
    for (auto it = m_parked.begin(); it != m_parked.end();) {
        bool done = false;
        {
            const std::lock_guard lock(it->state->lock);
            done = it->state->done;
        }
        if (done) {
            it->thread.join();
            it = m_parked.erase(it);
        } else {
            ++it;
        }
    }
}

std::size_t CWorkerParking::Count()
{
    Reap();
    return m_parked.size();
}

} // namespace parlavox
