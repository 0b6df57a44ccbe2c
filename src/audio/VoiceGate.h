#pragma once

#include "common/Notice.h"

#include <atomic>
#include <cstdint>
#include <span>

namespace parlavox {

// The level meter and the voice-activation gate of the recorder. Each measured block gives a
// level (0 for silence, about 102 at full scale), refreshes the meter about every 50 ms (or
// with every block when blocks are longer), and opens the gate when voice activation is on and
// the level reaches the threshold. An open gate is checked at marks about two seconds apart
// and closes at the first mark before which no block reached the threshold.
//
// Thread contract: Measure runs on the recorder's poll thread (one call at a time, under the
// recorder's lock); SetEnabled and SetThreshold come from the owner's thread and are atomic.
class CVoiceGate {
public:
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    bool IsEnabled() const { return m_enabled; }
    void SetThreshold(int threshold) { m_threshold = threshold; }
    int GetThreshold() const { return m_threshold; }

    // Measures `samples` (recorded at `sampleRate`), counts the block, posts VuLevel,
    // VoiceStarted and VoiceStopped to `notices` (when set) and returns the level.
    // An empty block does nothing and returns 0.
    unsigned Measure(std::span<const int16_t> samples, int sampleRate, INoticeSink* notices);

    // The level of a block: ((sum of |sample|) / bytes / 2) x 100 / 8000 in whole numbers.
    static unsigned LevelOf(std::span<const int16_t> samples);

    // Read by the poll thread (and by tests between polls).
    bool IsVoiceActive() const { return m_voiceActive; }
    unsigned GetBlockCount() const { return m_blockCount; }
    unsigned GetPeakLevel() const { return m_peakLevel; }

private:
    std::atomic<bool> m_enabled = false;
    std::atomic<int> m_threshold = 0;
    // Poll thread only.
    bool m_voiceActive = false;
    unsigned m_blockCount = 0; // never reset
    unsigned m_peakLevel = 0;
};

} // namespace parlavox
