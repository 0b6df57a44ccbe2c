#pragma once

#include "audio/VoiceDecoder.h"
#include "audio/opus/OpusDecoder.h"
#include "common/Result.h"

#include <memory>

namespace parlavox {

// The Opus band mode in a user's playback: 48 kHz packets of one frame (10 or 20 ms); a missing
// packet is recovered from the next packet's FEC when that has arrived, and concealed otherwise.
// The mixer resamples the 48 kHz stream to its own rate (the Speex DSP resampler).
class COpusVoiceDecoder final : public IVoiceDecoder {
public:
    static Result<std::unique_ptr<COpusVoiceDecoder>> Create(int frameMs);

    int SampleRate() const override { return kOpusSampleRate; }
    int SamplesPerPacket() const override { return m_decoder->FrameSamples(); }
    std::size_t MaxPacketBytes() const override { return kOpusMaxPacketBytes; }
    bool RecoversFromNext() const override { return true; }
    bool Accepts(std::span<const uint8_t> payload) const override;
    void Decode(std::span<const uint8_t> payload, std::span<int16_t> out) override;
    Replacement Replace(std::span<const uint8_t> next, std::span<int16_t> out) override;

private:
    explicit COpusVoiceDecoder(std::unique_ptr<COpusDecoder> decoder) : m_decoder(std::move(decoder)) {}

    std::unique_ptr<COpusDecoder> m_decoder;
};

} // namespace parlavox
