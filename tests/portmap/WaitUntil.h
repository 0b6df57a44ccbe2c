#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace parlavox::test {

// Waits (a generous deadline) until `done()` holds, checking it again at each notice of
// `changed`. `done` takes `lock` itself, so it is called with the lock released.
template <typename Done> bool WaitUntil(std::mutex& lock, std::condition_variable& changed, Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::unique_lock held(lock);
    for (;;) {
        held.unlock();
        const bool reached = done();
        held.lock();
        if (reached)
            return true;
        if (changed.wait_until(held, deadline) == std::cv_status::timeout) {
            held.unlock();
            return done();
        }
    }
}

} // namespace parlavox::test
