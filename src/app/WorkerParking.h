#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace parlavox {

// What a parked end and its waiter share.
struct JobState {
    std::mutex lock; // guards done
    std::condition_variable finished;
    bool done = false;
};

// Ends workers (a client, a hosted server) with a bounded wait: the end runs on a thread of its
// own and the caller waits at most a given time. A worker whose end takes longer is parked: it
// is never freed while its end still runs, and is freed by that thread once it has finished.
// So the window never waits for ever and never frees an object whose thread still runs.
//
// Thread contract: End, Count and the destructor on one thread (the user-interface thread);
// the end functions run on the parking's own threads.
class CWorkerParking {
public:
    CWorkerParking() = default;
    // Waits for the parked ends up to kFinalWaitMs in all; those still running then are left to
    // the end of the process (their threads are detached and keep their workers).
    ~CWorkerParking();
    CWorkerParking(const CWorkerParking&) = delete;
    CWorkerParking& operator=(const CWorkerParking&) = delete;

    static constexpr uint32_t kFinalWaitMs = 3000;

    // Runs `end` on the worker and then frees it, on a thread of its own; waits up to `waitMs`.
    // True when all that finished in time; false when the worker is parked.
    template <class T> bool End(std::unique_ptr<T> worker, std::function<void(T&)> end, uint32_t waitMs)
    {
        if (!worker) {
            return true;
        }
        std::shared_ptr<T> owned(std::move(worker));
        return Run([owned = std::move(owned), end = std::move(end)]() mutable {
            if (end) {
                end(*owned);
            }
            owned.reset();
        }, waitMs);
    }

    // Workers still parked (finished ones are cleared first).
    std::size_t Count();

private:
    struct Job {
        std::thread thread;
        std::shared_ptr<JobState> state;
    };
    bool Run(std::function<void()> work, uint32_t waitMs);
    void Reap();

    std::list<Job> m_parked;
};

} // namespace parlavox
