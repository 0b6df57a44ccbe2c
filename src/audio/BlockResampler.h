#pragma once

#include "audio/soundlib/Resampler.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace parlavox {

// Turns recorded blocks of one rate into blocks of another rate and length: the 48 kHz frames
// of the Opus band mode into the Speex packets a plain peer is sent.
// Thread contract: none of its own; the encoder thread uses it.
class CBlockResampler {
public:
    CBlockResampler(int inRate, int outRate, std::size_t outBlockSamples);

    // Takes one block; the blocks it completes are had from Next.
    void Push(std::span<const int16_t> block);
    // The next whole block at the out rate, if one is complete.
    std::optional<std::vector<int16_t>> Next();
    // Forgets what was pushed (no one was to hear it).
    void Restart();

private:
    CResampler m_resampler;
    std::size_t m_blockSamples;
    std::vector<int16_t> m_pending; // resampled, not yet handed out as a block
};

} // namespace parlavox
