#include "audio/VoiceGate.h"

#include <cstdlib>
#include <utility>

namespace parlavox {

unsigned CVoiceGate::LevelOf(std::span<const int16_t> samples)
{
    if (samples.empty()) {
        return 0;
    }
    uint64_t sum = 0;
    for (const int16_t sample : samples) {
        sum += static_cast<uint64_t>(std::abs(static_cast<int>(sample)));
    }
    const uint64_t bytes = 2 * samples.size();
    return static_cast<unsigned>((sum / bytes) / 2 * 100 / 8000);
}

unsigned CVoiceGate::Measure(std::span<const int16_t> samples, int sampleRate, INoticeSink* notices)
{
    const uint64_t bytes = 2 * samples.size();
    if (bytes == 0 || sampleRate <= 0) {
        return 0;
    }
    const auto post = [notices](NoticeEvent event) {
        if (notices != nullptr) {
            notices->PostNotice(Notice(std::move(event)));
        }
    };

    const unsigned level = LevelOf(samples);
    if (level > m_peakLevel) {
        m_peakLevel = level;
    }
    ++m_blockCount;

    // The meter: about every 50 ms, or with every block when blocks are 50 ms or longer.
    // A block shorter than a millisecond (a short final block) counts as one millisecond.
    uint64_t durationMs = (bytes * 1000 / 2) / static_cast<uint64_t>(sampleRate);
    if (durationMs == 0) {
        durationMs = 1;
    }
    if (durationMs < 50) {
        const auto every = static_cast<unsigned>(50.0 / static_cast<double>(durationMs) + 0.5);
        if (m_blockCount % every == 0) {
            post(VuLevel{static_cast<int32_t>(level)});
        }
    } else {
        post(VuLevel{static_cast<int32_t>(level)});
    }

    if (m_enabled) {
        if (m_voiceActive) {
            // Blocks in about two seconds; at least one, for blocks longer than a second.
            uint64_t window = (static_cast<uint64_t>(sampleRate) / (bytes / 2)) * 2;
            if (window == 0) {
                window = 1;
            }
            if (m_blockCount % window == 0) {
                if (static_cast<int>(m_peakLevel) < m_threshold) {
                    m_voiceActive = false;
                    post(VoiceStopped{});
                }
                m_peakLevel = 0;
            }
        } else if (static_cast<int>(level) >= m_threshold) {
            m_voiceActive = true;
            post(VoiceStarted{});
        }
    } else if (m_voiceActive) {
        m_voiceActive = false;
        post(VoiceStopped{});
    }
    return level;
}

} // namespace parlavox
