#pragma once

#include <cstdint>
#include <mutex>

#include "common/Notice.h"

namespace parlavox {

// The client's door to the window: passes notices on while a window is attached, each stamped
// with the generation of the client's session. Everything the client owns (the sound system,
// each playback) posts through it, so that once Detach has returned no part of the client
// reaches the window any more.
class CNoticeRelay final : public INoticeSink {
public:
    CNoticeRelay(INoticeSink* window, uint64_t generation) : m_window(window), m_generation(generation) {}

    // Thread contract: any thread. Holds the lock while the window's PostNotice runs, which
    // must not block (INoticeSink).
    void PostNotice(Notice notice) override
    {
        notice.generation = m_generation;
        const std::lock_guard lock(m_lock);
        if (m_window != nullptr) {
            m_window->PostNotice(std::move(notice));
        }
    }

    // Thread contract: any thread; waits for a notice being passed on to finish.
    void Detach()
    {
        const std::lock_guard lock(m_lock);
        m_window = nullptr;
    }

    uint64_t GetGeneration() const { return m_generation; }

private:
    std::mutex m_lock;     // guards m_window
    INoticeSink* m_window; // not owned; null once detached
    const uint64_t m_generation;
};

} // namespace parlavox
