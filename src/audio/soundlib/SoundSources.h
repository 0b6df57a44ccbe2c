#pragma once

#include "audio/soundlib/SoundLib.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace parlavox {

// A memory sample: 16-bit mono data and the frequency it plays at by default. The recorder
// writes into the record buffer's data through std::atomic_ref while readers copy out of it
// the same way, so the two never race; samples that are played are never recorded into.
struct CSampleData {
    std::vector<std::int16_t> data;
    int defaultFrequency = 0;
};

// A pull stream: the fill callback, the buffer it fills, and the end callback.
class CStreamSource {
public:
    CStreamSource(StreamFillCallback fill, std::size_t bufferSamples, int sampleRate, void* user)
        : m_fill(fill), m_user(user), m_rate(sampleRate), m_buffer(bufferSamples)
    {
    }

    int Rate() const { return m_rate; }

    // Called on the mixer thread: asks the fill callback for the next buffer.
    bool Fill() { return m_fill(m_user, std::span<std::int16_t>(m_buffer)); }
    const std::vector<std::int16_t>& Buffer() const { return m_buffer; }

    void SetEndCallback(StreamEndCallback end, void* user)
    {
        std::lock_guard lock(m_endMutex);
        m_end = end;
        m_endUser = user;
    }
    // Called on the mixer thread when the fill callback has stopped the stream.
    void NotifyEnd()
    {
        StreamEndCallback end = nullptr;
        void* user = nullptr;
        {
            std::lock_guard lock(m_endMutex);
            end = m_end;
            user = m_endUser;
        }
        if (end != nullptr) {
            end(user);
        }
    }

    // Read position in the buffer; owned by the mixer thread.
    std::size_t m_readPos = 0;
    // The channel it was last played on (the handle tells whether it still plays); written
    // under the library's control lock.
    ChannelHandle m_channel = kNoChannel;

private:
    StreamFillCallback m_fill;
    void* m_user;
    int m_rate;
    std::vector<std::int16_t> m_buffer;
    // Guards m_end and m_endUser: set on a control thread, read on the mixer thread; held
    // only to copy them, never while the callback runs.
    std::mutex m_endMutex;
    StreamEndCallback m_end = nullptr;
    void* m_endUser = nullptr;
};

} // namespace parlavox
