#pragma once

#include "audio/opus/OpusFigures.h"
#include "common/Result.h"

#include <cstdint>
#include <memory>
#include <span>

struct OpusDecoder;

namespace parlavox {

// One sender's Opus decoder, 48 kHz mono, for packets of one frame of the sender's frame
// duration. Each call writes exactly FrameSamples() samples into `out` (which must hold them):
// - Decode: a received packet. A packet that is empty, longer than kOpusMaxPacketBytes, not a
//   valid Opus packet, or of another duration than the frame gives a Failure and `out` silence.
// - DecodeFec: the packet before `next` that never arrived, from the FEC copy `next` carries;
//   where `next` carries none, libopus conceals instead. A bad `next` conceals.
// - Conceal: a missing packet with nothing after it to recover it from: libopus continues the
//   sound it decoded last and fades it out over a few packets.
// Thread contract: not synchronised; the owner serialises every call (the playback's ring lock).
class COpusDecoder {
public:
    static Result<std::unique_ptr<COpusDecoder>> Create(int frameMs);
    ~COpusDecoder();
    COpusDecoder(const COpusDecoder&) = delete;
    COpusDecoder& operator=(const COpusDecoder&) = delete;

    Result<void> Decode(std::span<const uint8_t> packet, std::span<int16_t> out);
    Result<void> DecodeFec(std::span<const uint8_t> next, std::span<int16_t> out);
    void Conceal(std::span<int16_t> out);

    // Why `packet` cannot be decoded as one frame of `frameSamples` samples; success when it can.
    static Result<void> CheckPacket(std::span<const uint8_t> packet, int frameSamples);

    int FrameMs() const { return m_frameMs; }
    int FrameSamples() const { return OpusFrameSamples(m_frameMs); }

private:
    struct Release {
        void operator()(OpusDecoder* decoder) const;
    };

    COpusDecoder(std::unique_ptr<OpusDecoder, Release> decoder, int frameMs);
    // opus_decode into `out`; silence and false when it fails.
    bool Run(const uint8_t* data, std::size_t size, std::span<int16_t> out, bool fec);

    std::unique_ptr<OpusDecoder, Release> m_decoder;
    int m_frameMs;
};

} // namespace parlavox
