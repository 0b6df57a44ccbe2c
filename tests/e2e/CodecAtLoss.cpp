/*
 * Runs a signal through the Speex or Opus encoder, drops chosen packets and returns what the
 * matching decoder makes of the rest. Both codecs share one path: the signal is cut into
 * packet-sized blocks, encoded in order, then played with a loss list indexed by packet number.
 * Handing the same list to both makes them lose the same packet positions, which compares them
 * fairly when their packets last equally long.
 */
#include "e2e/CodecAtLoss.h"

#include "audio/EncoderThread.h"
#include "audio/OpusVoiceDecoder.h"
#include "audio/SpeexVoiceDecoder.h"
#include "audio/opus/OpusEncoder.h"

#include <functional>
#include <random>

namespace parlavox::e2e {

namespace {

using Packets = std::vector<std::vector<uint8_t>>;

// `signal` cut into blocks of `samples`, each encoded by `encode`.
Packets EncodeBlocks(std::span<const int16_t> signal, std::size_t samples,
                     const std::function<std::vector<uint8_t>(std::span<const int16_t>)>& encode)
{
    Packets packets;
    // A tail shorter than one block is left out: 1000 samples in blocks of 320 give 3 packets and
    // drop the last 40. `samples` must be above zero, or `at` would never advance.
    for (std::size_t at = 0; at + samples <= signal.size(); at += samples) {
        packets.push_back(encode(signal.subspan(at, samples)));
    }
    return packets;
}

// The packets through `decoder`, packet `i` missing where lost[i % lost.size()].
std::vector<int16_t> Play(IVoiceDecoder& decoder, const Packets& packets, const std::vector<bool>& lost)
{
    const auto samples = static_cast<std::size_t>(decoder.SamplesPerPacket());
    // An empty list means no loss, and a short one repeats: with 3 flags, packet 4 follows
    // lost[1].
    auto Lost = [&](std::size_t i) { return !lost.empty() && lost[i % lost.size()]; };
    std::vector<int16_t> heard(packets.size() * samples);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const std::span<int16_t> out(heard.data() + i * samples, samples);
        // Each packet, lost or not, fills its own slot, so the output keeps its timing. If packets
        // 4 and 5 of 10 are lost, 4 is replaced from nothing because its successor is missing too,
        // and 5 is replaced from packet 6. A lost last packet has no successor either.
        if (!Lost(i)) {
            decoder.Decode(packets[i], out);
        } else if (i + 1 < packets.size() && !Lost(i + 1)) {
            decoder.Replace(packets[i + 1], out);
        } else {
            decoder.Replace({}, out);
        }
    }
    return heard;
}

} // namespace

std::vector<bool> LostPackets(std::size_t count, double lossPercent, uint32_t seed)
{
    std::mt19937 random(seed);
    // The distribution takes a probability, so 10 percent becomes 0.1; lossPercent must lie
    // between 0 and 100.
    std::bernoulli_distribution drop(lossPercent / 100.0);
    std::vector<bool> lost(count);
    for (std::size_t i = 0; i < count; ++i) {
        lost[i] = drop(random);
    }
    return lost;
}

std::vector<int16_t> SpeexAtLoss(std::span<const int16_t> signal, int bandMode, int quality,
                                 const std::vector<bool>& lost)
{
    CEncoderThread encoder(nullptr, bandMode, quality);
    const Packets packets =
        EncodeBlocks(signal, static_cast<std::size_t>(encoder.GetSamplesPerPacket()),
                     [&](std::span<const int16_t> block) { return encoder.EncodeBlock(block); });
    // The frame layout comes from the encoder itself, so the decoder splits the packets just as
    // they were packed.
    std::unique_ptr<CSpeexVoiceDecoder> decoder = CSpeexVoiceDecoder::Create(
        bandMode, encoder.GetFrameSize(), encoder.GetEncodedFrameSize(), encoder.GetFramesPerPacket());
    return decoder ? Play(*decoder, packets, lost) : std::vector<int16_t>{};
}

std::vector<int16_t> OpusAtLoss(std::span<const int16_t> signal, int bitrate, int frameMs,
                                const std::vector<bool>& lost)
{
    Result<std::unique_ptr<COpusEncoder>> encoder = COpusEncoder::Create({bitrate, frameMs});
    Result<std::unique_ptr<COpusVoiceDecoder>> decoder = COpusVoiceDecoder::Create(frameMs);
    if (!encoder || !decoder) {
        return {};
    }
    const Packets packets = EncodeBlocks(
        signal, static_cast<std::size_t>((*encoder)->FrameSamples()), [&](std::span<const int16_t> block) {
            const Result<std::span<const uint8_t>> packet = (*encoder)->Encode(block);
            // A block that fails to encode still yields an empty packet, which keeps later packets
            // aligned with their flags in `lost`.
            return packet ? std::vector<uint8_t>(packet->begin(), packet->end()) : std::vector<uint8_t>{};
        });
    return Play(**decoder, packets, lost);
}

} // namespace parlavox::e2e
