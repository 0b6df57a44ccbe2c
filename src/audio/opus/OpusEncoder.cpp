/*
 * Encodes mono frames into Opus packets with a libopus encoder that the object owns. Create checks
 * the settings, then builds and configures the encoder, and hands out an object only when each
 * step has succeeded. The bitrate and the expected loss can change later, while the frame length
 * stays as created and fixes the block size Encode accepts.
 */
#include "audio/opus/OpusEncoder.h"

#include <opus.h>

#include <algorithm>
#include <string>

namespace parlavox {

namespace {

// `what` finishes the sentence: "be created" gives "The Opus encoder could not be created".
// `error` must be a libopus code, since opus_strerror turns it into the detail.
Failure CodecFailure(const char* what, int error)
{
    return Failure{std::string("The Opus encoder could not ") + what, opus_strerror(error)};
}

Failure BitrateFailure(int bitrate)
{
    return Failure{"The Opus bitrate is 16 to 128 kbit/s", std::to_string(bitrate) + " bit/s asked for"};
}

} // namespace

void COpusEncoder::Release::operator()(OpusEncoder* encoder) const
{
    opus_encoder_destroy(encoder);
}

Result<std::unique_ptr<COpusEncoder>> COpusEncoder::Create(const OpusEncoderSettings& settings)
{
    if (!IsOpusFrameMs(settings.frameMs)) {
        return Failure{"Opus frames are 10 or 20 ms long",
                       std::to_string(settings.frameMs) + " ms asked for"};
    }
    // Both limits are allowed: 16000 and 128000 pass, 15999 is refused. A bad bitrate is an error,
    // unlike a bad loss figure, which is clamped.
    if (settings.bitrate < kOpusMinBitrate || settings.bitrate > kOpusMaxBitrate) {
        return BitrateFailure(settings.bitrate);
    }
    const int application =
        settings.application == OpusApplication::Music ? OPUS_APPLICATION_AUDIO : OPUS_APPLICATION_VOIP;
    int error = OPUS_OK;
    std::unique_ptr<OpusEncoder, Release> encoder(
        opus_encoder_create(kOpusSampleRate, 1, application, &error));
    if (encoder == nullptr || error != OPUS_OK) {
        return CodecFailure("be created", error);
    }
    const int signal = settings.application == OpusApplication::Music ? OPUS_SIGNAL_MUSIC : OPUS_SIGNAL_VOICE;
    // The braced list makes all four calls, in order, before the loop looks at the first result.
    // The first refusal is the one reported, and the local pointer then frees the encoder.
    for (const int result : {opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(settings.bitrate)),
                             opus_encoder_ctl(encoder.get(), OPUS_SET_SIGNAL(signal)),
                             opus_encoder_ctl(encoder.get(), OPUS_SET_INBAND_FEC(1)),
                             opus_encoder_ctl(encoder.get(), OPUS_SET_DTX(0))}) {
        if (result != OPUS_OK) {
            return CodecFailure("be set up", result);
        }
    }
    std::unique_ptr<COpusEncoder> made(new COpusEncoder(std::move(encoder), settings));
    // Going through the setter applies its clamp to the initial value too: a setting of 150 is
    // stored as 100.
    if (Result<void> loss = made->SetExpectedLoss(settings.expectedLossPercent); !loss) {
        return loss.GetFailure();
    }
    return made;
}

COpusEncoder::COpusEncoder(std::unique_ptr<OpusEncoder, Release> encoder, const OpusEncoderSettings& settings)
    : m_encoder(std::move(encoder)), m_settings(settings)
{
}

COpusEncoder::~COpusEncoder() = default;

Result<void> COpusEncoder::SetExpectedLoss(int percent)
{
    const int clamped = std::clamp(percent, 0, 100);
    const int result = opus_encoder_ctl(m_encoder.get(), OPUS_SET_PACKET_LOSS_PERC(clamped));
    if (result != OPUS_OK) {
        return CodecFailure("take the expected loss", result);
    }
    // Stored only after libopus has taken it, so a refusal leaves Settings() with the previous
    // value. SetBitrate keeps the same order.
    m_settings.expectedLossPercent = clamped;
    return {};
}

Result<void> COpusEncoder::SetBitrate(int bitrate)
{
    if (bitrate < kOpusMinBitrate || bitrate > kOpusMaxBitrate) {
        return BitrateFailure(bitrate);
    }
    const int result = opus_encoder_ctl(m_encoder.get(), OPUS_SET_BITRATE(bitrate));
    if (result != OPUS_OK) {
        return CodecFailure("take the bitrate", result);
    }
    m_settings.bitrate = bitrate;
    return {};
}

Result<std::span<const uint8_t>> COpusEncoder::Encode(std::span<const int16_t> frame)
{
    // opus_encode gets only a pointer and a sample count, so a shorter block would be read past
    // its end. With 20 ms frames the block must be 960 samples.
    if (frame.size() != static_cast<std::size_t>(FrameSamples())) {
        return Failure{"The Opus encoder was given a block of the wrong length",
                       std::to_string(frame.size()) + " samples for a frame of " +
                           std::to_string(FrameSamples())};
    }
    // The buffer's size is the upper limit libopus keeps the packet to.
    const opus_int32 bytes = opus_encode(m_encoder.get(), frame.data(), FrameSamples(), m_packet.data(),
                                         static_cast<opus_int32>(m_packet.size()));
    if (bytes < 0) {
        return CodecFailure("encode a frame", bytes);
    }
    return std::span<const uint8_t>(m_packet.data(), static_cast<std::size_t>(bytes));
}

} // namespace parlavox
