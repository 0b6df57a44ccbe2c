/*
 * Turns PCM into what is left of it after Speex, by feeding each encoded frame straight to a
 * decoder. One encoder and one decoder serve the whole signal, because both carry state from frame
 * to frame. The tone helper builds its signal at the rate of the band mode and sends it down the
 * same way.
 */
#include "e2e/SpeexReference.h"

#include <speex/speex.h>

#include <array>

namespace parlavox::e2e {

int RateOfBandMode(int bandMode)
{
    switch (bandMode) {
    case 0:
        return 8000;
    case 1:
        return 16000;
    case 2:
        return 32000;
    default:
        return 0;
    }
}

std::vector<int16_t> SpeexRoundTrip(std::span<const int16_t> signal, int bandMode, int quality)
{
    const SpeexMode* mode = bandMode == 0 ? &speex_nb_mode : bandMode == 1 ? &speex_wb_mode : &speex_uwb_mode;
    void* encoder = speex_encoder_init(mode);
    void* decoder = speex_decoder_init(mode);
    speex_encoder_ctl(encoder, SPEEX_SET_QUALITY, &quality);
    int frameSize = 0;
    speex_encoder_ctl(encoder, SPEEX_GET_FRAME_SIZE, &frameSize);

    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<int16_t> frame(static_cast<std::size_t>(frameSize));
    std::array<char, 256> encoded{};
    std::vector<int16_t> out;
    // Only whole frames are coded: with frames of 160 samples, a signal of 1000 gives 6 frames, or
    // 960 samples.
    for (std::size_t at = 0; at + frame.size() <= signal.size(); at += frame.size()) {
        frame.assign(signal.begin() + static_cast<std::ptrdiff_t>(at),
                     signal.begin() + static_cast<std::ptrdiff_t>(at + frame.size()));
        // Without the reset, each packet would also hold the frames before it.
        speex_bits_reset(&bits);
        speex_encode_int(encoder, frame.data(), &bits);
        const int bytes = speex_bits_write(&bits, encoded.data(), static_cast<int>(encoded.size()));
        // The bits are loaded again from the written bytes, so the decoder gets just what a packet
        // would carry.
        speex_bits_read_from(&bits, encoded.data(), bytes);
        speex_decode_int(decoder, &bits, frame.data());
        out.insert(out.end(), frame.begin(), frame.end());
    }
    speex_bits_destroy(&bits);
    speex_decoder_destroy(decoder);
    speex_encoder_destroy(encoder);
    return out;
}

std::vector<int16_t> HeardTones(ToneSequenceShape spoken, int bandMode)
{
    // `spoken` is a copy, so the caller's shape keeps its silences.
    spoken.leadInMs = 0;
    spoken.tailMs = 0;
    return SpeexRoundTrip(MakeToneSignal(RateOfBandMode(bandMode), spoken), bandMode, 4);
}

} // namespace parlavox::e2e
