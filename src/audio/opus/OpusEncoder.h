#pragma once

#include "audio/opus/OpusFigures.h"
#include "common/Result.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>

struct OpusEncoder;

namespace parlavox {

// What the Opus encoder is tuned for: speech (voice processing before it, the codec's speech
// tuning) or music (an instrument or a record played in: the codec's general audio mode, and the
// caller turns the microphone cleaning off).
enum class OpusApplication { Voice, Music };

struct OpusEncoderSettings {
    int bitrate = kOpusDefaultBitrate; // kOpusMinBitrate..kOpusMaxBitrate bits per second
    int frameMs = kOpusDefaultFrameMs; // 10 or 20
    OpusApplication application = OpusApplication::Voice;
    int expectedLossPercent = kOpusDefaultExpectedLossPercent; // 0..100
};

// One talker's Opus encoder: 48 kHz mono, one frame per packet, in-band FEC on (a packet carries a
// coarse copy of the one before it, sized for the expected loss), discontinuous transmission off
// (a silent stretch is sent as packets, so the receiver's ring keeps its pace). Every packet is at
// most kOpusMaxPacketBytes long.
// Thread contract: not synchronised; one thread (the encoder's) uses it.
class COpusEncoder {
public:
    // Fails with the reason when a setting is out of range or libopus refuses.
    static Result<std::unique_ptr<COpusEncoder>> Create(const OpusEncoderSettings& settings);
    ~COpusEncoder();
    COpusEncoder(const COpusEncoder&) = delete;
    COpusEncoder& operator=(const COpusEncoder&) = delete;

    // Encodes one frame of exactly FrameSamples() samples. The packet points into the encoder and
    // is valid until the next Encode.
    Result<std::span<const uint8_t>> Encode(std::span<const int16_t> frame);

    // The loss the FEC is sized for, clamped to 0..100 (0 leaves the FEC out of the packets).
    Result<void> SetExpectedLoss(int percent);
    Result<void> SetBitrate(int bitrate);

    const OpusEncoderSettings& Settings() const { return m_settings; }
    int FrameSamples() const { return OpusFrameSamples(m_settings.frameMs); }

private:
    struct Release {
        void operator()(OpusEncoder* encoder) const;
    };

    COpusEncoder(std::unique_ptr<OpusEncoder, Release> encoder, const OpusEncoderSettings& settings);

    std::unique_ptr<OpusEncoder, Release> m_encoder;
    OpusEncoderSettings m_settings;
    std::array<uint8_t, kOpusMaxPacketBytes> m_packet{};
};

} // namespace parlavox
