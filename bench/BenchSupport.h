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
        m_counts[notice.event.index()]++;
    }
    // The notices of the event E so far.
    template <class E> int Count()
    {
        const std::size_t kind = NoticeEvent(std::in_place_type<E>).index();
        const std::lock_guard lock(m_lock);
        return m_counts[kind];
    }

private:
    std::mutex m_lock; // guards m_counts
    std::map<std::size_t, int> m_counts; // by the event's place in NoticeEvent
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
