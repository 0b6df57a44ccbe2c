#pragma once

// What the client benchmarks share: a notice sink that counts, and a wait with a deadline.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "common/Notice.h"

namespace parlavox::bench {

// Counts the notices of each kind. Thread contract: PostNotice from any thread.
class CCountingNotices final : public INoticeSink {
public:
    void PostNotice(Notice notice) override
    {
        const std::lock_guard lock(m_lock);
        m_counts[notice.message]++;
    }
    int Count(UserMessage message)
    {
        const std::lock_guard lock(m_lock);
        return m_counts[message];
    }

private:
    std::mutex m_lock; // guards m_counts
    std::map<int, int> m_counts;
};

// Waits up to 20 s for the condition; false when it did not come.
inline bool WaitFor(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace parlavox::bench
