#pragma once

#include "audio/VoiceDecoder.h"

#include <memory>

#include <speex/speex_bits.h>

namespace parlavox {

// A Speex decoder for the figures a user announced: band mode, frame size N, encoded frame size
// E and frames per packet F. A packet is F frames of E bytes; only whole frames inside the
// payload are read, and a missing packet is silence.
class CSpeexVoiceDecoder final : public IVoiceDecoder {
public:
    // Band mode 0..2, N equal to that band mode's codec frame size, E 1..139 and F 1..139 / E.
    static bool CheckFigures(int bandMode, int frameSize, int encodedFrameSize, int framesPerPacket);
    // Null when libspeex makes no decoder; the figures must have passed CheckFigures.
    static std::unique_ptr<CSpeexVoiceDecoder> Create(int bandMode, int frameSize, int encodedFrameSize,
                                                      int framesPerPacket);
    ~CSpeexVoiceDecoder() override;
    CSpeexVoiceDecoder(const CSpeexVoiceDecoder&) = delete;
    CSpeexVoiceDecoder& operator=(const CSpeexVoiceDecoder&) = delete;

    int SampleRate() const override { return m_sampleRate; }
    int SamplesPerPacket() const override { return m_frameSize * m_framesPerPacket; }
    std::size_t MaxPacketBytes() const override;
    bool RecoversFromNext() const override { return false; }
    bool Accepts(std::span<const uint8_t> payload) const override;
    void Decode(std::span<const uint8_t> payload, std::span<int16_t> out) override;
    Replacement Replace(std::span<const uint8_t> next, std::span<int16_t> out) override;

private:
    CSpeexVoiceDecoder(int bandMode, int frameSize, int encodedFrameSize, int framesPerPacket);

    const int m_sampleRate;
    const int m_frameSize;        // N
    const int m_encodedFrameSize; // E
    const int m_framesPerPacket;  // F
    void* m_decoder = nullptr;    // the libspeex decoder state
    SpeexBits m_bits{};
};

} // namespace parlavox
