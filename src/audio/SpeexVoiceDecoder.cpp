/*
 * Turns the Speex packets of one voice stream into 16-bit samples. The announced figures are
 * checked against the codec first, then Create builds the decoder, whose state and bit buffer live
 * as long as the object. Decode cuts a payload into frames of fixed size and fills with silence
 * whatever it cannot decode.
 */
#include "audio/SpeexVoiceDecoder.h"

#include "audio/EncoderThread.h"
#include "protocol/Datagram.h"

#include <algorithm>

#include <speex/speex.h>

namespace parlavox {

namespace {

// The codec's own frame size of a band mode (samples per frame); 0 when there is no such mode.
// Band modes are numbered as the codec numbers its modes (narrow-, wide-, ultra-wideband).
int CodecFrameSizeOf(int bandMode)
{
    if (bandMode < BAND_NARROW || bandMode > BAND_ULTRA) {
        return 0;
    }
    const SpeexMode* const mode = speex_lib_get_mode(bandMode);
    int frameSize = 0;
    if (mode == nullptr || speex_mode_query(mode, SPEEX_MODE_FRAME_SIZE, &frameSize) != 0) {
        return 0;
    }
    return frameSize;
}

constexpr int kMaxPayload = static_cast<int>(MAX_VOICE_PAYLOAD);

} // namespace

bool CSpeexVoiceDecoder::CheckFigures(int bandMode, int frameSize, int encodedFrameSize, int framesPerPacket)
{
    // speex_decode_int takes no output length and writes the codec's own frame size, so a smaller
    // announced size would let Decode write past its buffer.
    const int codecFrameSize = CodecFrameSizeOf(bandMode);
    // The division comes after the check that encodedFrameSize is at least 1, and unlike a product
    // it cannot overflow. With a limit of 139 and frames of 20 bytes, 139 / 20 allows 6 frames.
    return codecFrameSize > 0 && frameSize == codecFrameSize && encodedFrameSize >= 1 &&
           encodedFrameSize <= kMaxPayload && framesPerPacket >= 1 &&
           framesPerPacket <= kMaxPayload / encodedFrameSize;
}

std::unique_ptr<CSpeexVoiceDecoder> CSpeexVoiceDecoder::Create(int bandMode, int frameSize,
                                                               int encodedFrameSize, int framesPerPacket)
{
    std::unique_ptr<CSpeexVoiceDecoder> decoder(
        new CSpeexVoiceDecoder(bandMode, frameSize, encodedFrameSize, framesPerPacket));
    // The constructor cannot return a failure, so a null codec state shows it here.
    return decoder->m_decoder != nullptr ? std::move(decoder) : nullptr;
}

CSpeexVoiceDecoder::CSpeexVoiceDecoder(int bandMode, int frameSize, int encodedFrameSize, int framesPerPacket)
    : m_sampleRate(BandModeSampleRate(bandMode)), m_frameSize(frameSize),
      m_encodedFrameSize(encodedFrameSize), m_framesPerPacket(framesPerPacket)
{
    speex_bits_init(&m_bits);
    const SpeexMode* const mode = speex_lib_get_mode(bandMode);
    if (mode != nullptr) {
        m_decoder = speex_decoder_init(mode);
    }
}

CSpeexVoiceDecoder::~CSpeexVoiceDecoder()
{
    if (m_decoder != nullptr) {
        speex_decoder_destroy(m_decoder);
    }
    speex_bits_destroy(&m_bits);
}

std::size_t CSpeexVoiceDecoder::MaxPacketBytes() const
{
    return MAX_VOICE_PAYLOAD;
}

bool CSpeexVoiceDecoder::Accepts(std::span<const uint8_t> payload) const
{
    // Short and empty payloads pass too; Decode plays the missing frames as silence.
    return payload.size() <= MAX_VOICE_PAYLOAD;
}

void CSpeexVoiceDecoder::Decode(std::span<const uint8_t> payload, std::span<int16_t> out)
{
    // Only whole frames inside the payload, and only as many as fit into the buffer.
    const auto frameSize = static_cast<std::size_t>(m_frameSize);
    const auto encodedFrameSize = static_cast<std::size_t>(m_encodedFrameSize);
    // With 20-byte frames, 6 to a packet, a 70-byte payload gives 3 frames and its last 10 bytes
    // are ignored.
    const std::size_t frames = std::min({static_cast<std::size_t>(m_framesPerPacket),
                                         payload.size() / encodedFrameSize, out.size() / frameSize});
    for (std::size_t i = 0; i < frames; ++i) {
        // Reloads the bit buffer, so bits left over from one frame cannot shift the next.
        speex_bits_read_from(&m_bits, reinterpret_cast<const char*>(payload.data() + i * encodedFrameSize),
                             m_encodedFrameSize);
        int16_t* const frame = out.data() + i * frameSize;
        if (speex_decode_int(m_decoder, &m_bits, frame) != 0) {
            std::fill_n(frame, frameSize, int16_t{0}); // a frame the codec refused
        }
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(frames * frameSize), out.end(), int16_t{0});
}

Replacement CSpeexVoiceDecoder::Replace(std::span<const uint8_t> /*next*/, std::span<int16_t> out)
{
    // The codec state stays untouched, so the next packet decodes from where the last one ended.
    std::fill(out.begin(), out.end(), int16_t{0});
    return Replacement::Silence;
}

} // namespace parlavox
