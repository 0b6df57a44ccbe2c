#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace parlavox {

// Mixes interleaved frames of `channels` samples down to mono, each frame the average of its
// channels: `mono` gets one sample per whole frame of `interleaved` (as many as it holds).
inline void MixDownToMono(std::span<const std::int16_t> interleaved, std::size_t channels,
                          std::span<std::int16_t> mono)
{
    if (channels == 0) {
        return;
    }
    const std::size_t frames = std::min(interleaved.size() / channels, mono.size());
    for (std::size_t i = 0; i < frames; ++i) {
        long sum = 0;
        for (std::size_t c = 0; c < channels; ++c) {
            sum += interleaved[i * channels + c];
        }
        mono[i] = static_cast<std::int16_t>(sum / static_cast<long>(channels));
    }
}

} // namespace parlavox
