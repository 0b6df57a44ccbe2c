#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace parlavox::e2e {

// Which of `count` packets a link with `lossPercent` % independent loss drops: the same seed
// gives the same packets.
std::vector<bool> LostPackets(std::size_t count, double lossPercent, uint32_t seed);

// What a listener hears of `signal` sent through a lossy link, the packets played as the program's
// playback plays them (its IVoiceDecoder: a missing packet as the codec replaces it, from the next
// packet when that arrived). No jitter: every packet that is not lost arrives in time.
// Speex: `signal` at the band mode's rate, the sender's packets of that band mode and quality.
std::vector<int16_t> SpeexAtLoss(std::span<const int16_t> signal, int bandMode, int quality,
                                 const std::vector<bool>& lost);
// Opus: `signal` at 48 kHz, packets of one frame at `bitrate` and `frameMs`, the FEC sized for
// the encoder's default expected loss.
std::vector<int16_t> OpusAtLoss(std::span<const int16_t> signal, int bitrate, int frameMs,
                                const std::vector<bool>& lost);

} // namespace parlavox::e2e
