#pragma once

#include "common/Notice.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace parlavox::test {

struct KeyNotice {
    int code;
    bool pressed;
    bool operator==(const KeyNotice&) const = default;
};

// Collects the HotKeyEvent notices a key source posts from its own thread.
class CRecordingKeySink final : public INoticeSink {
public:
    // Thread contract: any thread.
    void PostNotice(Notice notice) override
    {
        const HotKeyEvent* key = notice.Get<HotKeyEvent>();
        if (key == nullptr)
            return;
        std::lock_guard lock(m_lock);
        m_keys.push_back({key->virtualKey, key->pressed});
        m_changed.notify_all();
    }

    // Waits until `count` notices have come (or a generous deadline passed); all of them.
    std::vector<KeyNotice> WaitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock lock(m_lock);
        m_changed.wait_for(lock, timeout, [&] { return m_keys.size() >= count; });
        return m_keys;
    }
    std::vector<KeyNotice> Keys() const
    {
        std::lock_guard lock(m_lock);
        return m_keys;
    }

private:
    mutable std::mutex m_lock; // guards m_keys
    std::condition_variable m_changed;
    std::vector<KeyNotice> m_keys;
};

} // namespace parlavox::test
