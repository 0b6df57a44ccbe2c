#pragma once

#include "audio/soundlib/Resampler.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace parlavox {

// A sub-mix at a rate of its own: the channels whose sound starts near that rate add their
// samples here, and the sum is resampled to the mixing rate once for all of them. The bus rate
// is the mixing rate times a small fraction (such as 1/5 or 2/5), so that this second step runs
// the resampler's cheap fixed-ratio filter; the channels' own, frequency-following resampling
// then makes only about as many samples as their sound has, not the mixing rate's count.
// Thread contract: used by the mixer thread only.
class CMixBus {
public:
    CMixBus(int rate, int mixRate);
    bool IsValid() const { return m_toMix->IsValid(); }
    int Rate() const { return m_rate; }

    // Starts a chunk of `frames` output frames; `used` tells that a channel plays into the bus
    // in it. A sleeping bus wakes when used and sleeps again a little after its last use.
    void BeginChunk(std::size_t frames, bool used);
    bool Awake() const { return m_awake; }
    // The samples each channel of the bus adds in this chunk, at Input().
    std::size_t Wanted() const { return m_wanted; }
    float* Input() { return m_input.data() + m_pending; }
    // Resamples what the channels added and adds the chunk's frames to `mix`.
    void EndChunk(std::span<float> mix);

    // Room a chunk may need beyond its frames.
    static constexpr std::size_t kSlack = 16;
    // The mixer's mark that a channel plays into the bus in the coming chunk.
    bool m_usedMark = false;

private:
    int m_rate;
    int m_mixRate;
    std::unique_ptr<CResampler> m_toMix;
    std::vector<float> m_input;  // bus samples not yet resampled
    std::vector<float> m_output; // one chunk at the mixing rate
    std::size_t m_pending = 0;
    std::size_t m_wanted = 0;
    std::size_t m_frames = 0;
    std::uint64_t m_made = 0;  // bus samples made since it woke
    std::uint64_t m_mixed = 0; // frames mixed since it woke
    bool m_awake = false;
    bool m_used = false;
    int m_idleChunks = 0;
};

} // namespace parlavox
