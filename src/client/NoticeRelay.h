#pragma once

#include <mutex>

#include "common/Notice.h"

namespace parlavox {

// The client's door to the window: passes notices on while a window is attached. Everything the
// client owns (the sound system, each playback) posts through it, so that once Detach has
// returned no part of the client reaches the window any more.
class CNoticeRelay final : public INoticeSink {
public:
    explicit CNoticeRelay(INoticeSink* window) : m_window(window) {}

    // Thread contract: any thread. Holds the lock while the window's PostNotice runs, which
    // must not block (INoticeSink).
    void PostNotice(UserMessage message, int64_t wParam = 0, int64_t lParam = 0) override
    {
        const std::lock_guard lock(m_lock);
        if (m_window != nullptr) {
            m_window->PostNotice(message, wParam, lParam);
        }
    }

    // Thread contract: any thread; waits for a notice being passed on to finish.
    void Detach()
    {
        const std::lock_guard lock(m_lock);
        m_window = nullptr;
    }

private:
    std::mutex m_lock;     // guards m_window
    INoticeSink* m_window; // not owned; null once detached
};

} // namespace parlavox
