#pragma once

#include <cstddef>

namespace parlavox {

// The figures of the Opus band mode that sender and receiver share.
inline constexpr int kOpusSampleRate = 48000; // full band; the mixer resamples from it
inline constexpr int kOpusMinBitrate = 16000; // bits per second
inline constexpr int kOpusMaxBitrate = 128000;
inline constexpr int kOpusDefaultBitrate = 40000;
inline constexpr int kOpusDefaultFrameMs = 20;
// The loss the encoder's in-band FEC is sized for until the receivers report what they see.
inline constexpr int kOpusDefaultExpectedLossPercent = 10;
// The longest packet either side handles: 128 kbit/s in 20 ms is 320 bytes on average, and a
// datagram with its header and the seal of an encrypted session stays under 1,200 bytes.
inline constexpr std::size_t kOpusMaxPacketBytes = 1000;

// 10 and 20 ms are the frame durations of the band mode.
inline constexpr bool IsOpusFrameMs(int frameMs)
{
    return frameMs == 10 || frameMs == 20;
}

// Samples of one frame at 48 kHz: 480 or 960.
inline constexpr int OpusFrameSamples(int frameMs)
{
    return kOpusSampleRate / 1000 * frameMs;
}

} // namespace parlavox
