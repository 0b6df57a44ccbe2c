/*
 * Turns one sender's packets into mono 16-bit frames of a fixed length, on top of a libopus
 * decoder it owns. Decode and DecodeFec put the packet through CheckPacket and then through Run,
 * the one place that calls opus_decode; Conceal goes to Run with no packet. Each opus_decode call
 * works from the state the previous one left, so frames must be asked for in playing order.
 */
#include "audio/opus/OpusDecoder.h"

#include <opus.h>

#include <algorithm>
#include <string>

namespace parlavox {

namespace {

constexpr const char* kMalformed = "A malformed Opus packet was dropped";

} // namespace

void COpusDecoder::Release::operator()(OpusDecoder* decoder) const
{
    opus_decoder_destroy(decoder);
}

Result<std::unique_ptr<COpusDecoder>> COpusDecoder::Create(int frameMs)
{
    if (!IsOpusFrameMs(frameMs)) {
        return Failure{"Opus frames are 10 or 20 ms long", std::to_string(frameMs) + " ms announced"};
    }
    int error = OPUS_OK;
    // Owned by the pointer from here on, so the early return below releases it.
    std::unique_ptr<OpusDecoder, Release> decoder(opus_decoder_create(kOpusSampleRate, 1, &error));
    if (decoder == nullptr || error != OPUS_OK) {
        return Failure{"The Opus decoder could not be created", opus_strerror(error)};
    }
    return std::unique_ptr<COpusDecoder>(new COpusDecoder(std::move(decoder), frameMs));
}

COpusDecoder::COpusDecoder(std::unique_ptr<OpusDecoder, Release> decoder, int frameMs)
    : m_decoder(std::move(decoder)), m_frameMs(frameMs)
{
}

COpusDecoder::~COpusDecoder() = default;

Result<void> COpusDecoder::CheckPacket(std::span<const uint8_t> packet, int frameSamples)
{
    if (packet.empty()) {
        return Failure{"An empty Opus packet was dropped"};
    }
    // Bounding the size here also keeps the cast to opus_int32 below lossless.
    if (packet.size() > kOpusMaxPacketBytes) {
        return Failure{"An Opus packet longer than " + std::to_string(kOpusMaxPacketBytes) +
                           " bytes was dropped",
                       std::to_string(packet.size()) + " bytes"};
    }
    // libopus works this out from the packet's header without decoding; a negative result is an
    // error code.
    const int samples =
        opus_packet_get_nb_samples(packet.data(), static_cast<opus_int32>(packet.size()), kOpusSampleRate);
    if (samples < 0) {
        return Failure{kMalformed, opus_strerror(samples)};
    }
    // A 20 ms packet holds 960 samples, so a decoder for 10 ms frames (480) refuses it.
    if (samples != frameSamples) {
        return Failure{"An Opus packet of another frame duration was dropped",
                       std::to_string(samples) + " samples for a frame of " + std::to_string(frameSamples)};
    }
    return {};
}

bool COpusDecoder::Run(const uint8_t* data, std::size_t size, std::span<int16_t> out, bool fec)
{
    const int samples = FrameSamples();
    // opus_decode is told it may write a whole frame, so a shorter buffer must never reach it.
    if (out.size() < static_cast<std::size_t>(samples)) {
        std::fill(out.begin(), out.end(), int16_t{0});
        return false;
    }
    const int decoded =
        opus_decode(m_decoder.get(), data, static_cast<opus_int32>(size), out.data(), samples, fec ? 1 : 0);
    // Covers negative error codes as well as short frames; whatever was partly written is
    // overwritten with silence.
    if (decoded != samples) {
        std::fill_n(out.begin(), samples, int16_t{0});
        return false;
    }
    return true;
}

Result<void> COpusDecoder::Decode(std::span<const uint8_t> packet, std::span<int16_t> out)
{
    if (Result<void> check = CheckPacket(packet, FrameSamples()); !check) {
        std::fill(out.begin(), out.end(), int16_t{0});
        return check;
    }
    if (!Run(packet.data(), packet.size(), out, false)) {
        return Failure{kMalformed};
    }
    return {};
}

Result<void> COpusDecoder::DecodeFec(std::span<const uint8_t> next, std::span<int16_t> out)
{
    if (Result<void> check = CheckPacket(next, FrameSamples()); !check) {
        Conceal(out);
        return check;
    }
    if (!Run(next.data(), next.size(), out, true)) {
        // Run has left silence in `out`; concealment replaces it with a continuation of the last
        // sound.
        Conceal(out);
        return Failure{kMalformed};
    }
    return {};
}

void COpusDecoder::Conceal(std::span<int16_t> out)
{
    // Null data is how libopus is asked to conceal. The result can be ignored, as a failed Run has
    // already written silence.
    Run(nullptr, 0, out, false);
}

} // namespace parlavox
