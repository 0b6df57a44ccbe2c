// The Opus encoder and decoder: the settings they take, packets within the datagram's bound,
// malformed packets refused without harm, and a lost packet recovered from the FEC copy the next
// packet carries, closer to what was sent than concealment.

#include "EncoderSupport.h"
#include "PlaybackSupport.h"
#include "audio/opus/OpusDecoder.h"
#include "audio/opus/OpusEncoder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace parlavox {
namespace {

using test::CaseName;
using test::Rms;
using test::Tone;

struct SettingsCase {
    const char* name;
    OpusEncoderSettings settings;
    bool valid;
};

// The bitrate range includes both its ends: 16000 and 128000 pass, while 15999 and 128001, one
// step outside, are refused. Of the frame lengths tried, 10 and 20 ms pass, and 5 and 40 ms do
// not.
const SettingsCase kSettingsCases[] = {
    {"Defaults", {}, true},
    {"TenMsFrames", {40000, 10, OpusApplication::Voice, 10}, true},
    {"LowestBitrate", {16000, 20, OpusApplication::Voice, 10}, true},
    {"HighestBitrateMusic", {128000, 20, OpusApplication::Music, 0}, true},
    {"BitrateBelowTheRange", {15999, 20, OpusApplication::Voice, 10}, false},
    {"BitrateAboveTheRange", {128001, 20, OpusApplication::Voice, 10}, false},
    {"FiveMsFrames", {40000, 5, OpusApplication::Voice, 10}, false},
    {"FortyMsFrames", {40000, 40, OpusApplication::Voice, 10}, false},
};

class OpusSettings : public testing::TestWithParam<SettingsCase> {};

TEST_P(OpusSettings, OnlyTheBandModesSettingsMakeAnEncoder)
{
    const SettingsCase& c = GetParam();
    Result<std::unique_ptr<COpusEncoder>> encoder = COpusEncoder::Create(c.settings);
    ASSERT_EQ(static_cast<bool>(encoder), c.valid);
    if (!c.valid) {
        EXPECT_FALSE(encoder.GetFailure().message.empty());
        return;
    }
    // At 48 kHz a millisecond holds 48 samples, so 10 ms frames have 480 samples and 20 ms frames
    // 960.
    EXPECT_EQ((*encoder)->FrameSamples(), c.settings.frameMs * 48);
    // A block that is not exactly one frame is refused, and the full frame encoded next shows that
    // the refusal leaves the encoder usable.
    EXPECT_FALSE((*encoder)->Encode(std::vector<int16_t>(7)));
    EXPECT_TRUE(
        (*encoder)->Encode(std::vector<int16_t>(static_cast<std::size_t>((*encoder)->FrameSamples()))));
}

INSTANTIATE_TEST_SUITE_P(Settings, OpusSettings, testing::ValuesIn(kSettingsCases), CaseName<SettingsCase>);

// A signal that changes every 60 ms (another tone), so that concealment, which continues what it
// heard last, cannot guess a lost packet.
std::vector<int16_t> ChangingTones(std::size_t count)
{
    const double tones[] = {300.0, 870.0, 520.0, 1450.0, 660.0, 2100.0};
    // 48000 * 60 / 1000 gives 2880 samples, which is three frames of 20 ms, so a lost packet can
    // fall on a change of tone.
    const std::size_t segment = kOpusSampleRate * 60 / 1000;
    std::vector<int16_t> samples;
    for (std::size_t at = 0; at < count; at += segment) {
        // The last segment is cut to what is left of `count`: a request for 480 samples gives a
        // single part of 300 Hz. Passing `at` as the first sample keeps all tones on one common
        // time axis.
        const std::vector<int16_t> part =
            Tone(std::min(segment, count - at), tones[(at / segment) % std::size(tones)], kOpusSampleRate,
                 9000.0, at);
        samples.insert(samples.end(), part.begin(), part.end());
    }
    return samples;
}

// Encodes the whole signal with a single encoder, so that each packet follows from the ones before
// it, as in a running stream. Samples at the end that do not fill a frame are left out; one second
// in 20 ms frames gives 50 packets.
std::vector<std::vector<uint8_t>> EncodeAll(const OpusEncoderSettings& settings,
                                            const std::vector<int16_t>& signal)
{
    auto encoder = COpusEncoder::Create(settings);
    EXPECT_TRUE(encoder);
    std::vector<std::vector<uint8_t>> packets;
    const auto frame = static_cast<std::size_t>((*encoder)->FrameSamples());
    for (std::size_t at = 0; at + frame <= signal.size(); at += frame) {
        Result<std::span<const uint8_t>> packet = (*encoder)->Encode({signal.data() + at, frame});
        EXPECT_TRUE(packet);
        // The span returned by Encode does not own its bytes, so they are copied before the
        // encoder is called again.
        packets.emplace_back(packet->begin(), packet->end());
    }
    return packets;
}

TEST(OpusCodec, PacketsStayWithinTheBoundAndDecodeToTheSignal)
{
    for (const int bitrate : {kOpusMinBitrate, kOpusDefaultBitrate, kOpusMaxBitrate}) {
        for (const int frameMs : {10, 20}) {
            const OpusEncoderSettings settings{bitrate, frameMs, OpusApplication::Music, 20};
            const std::vector<int16_t> signal = ChangingTones(kOpusSampleRate);
            const auto packets = EncodeAll(settings, signal);
            auto decoder = COpusDecoder::Create(frameMs);
            ASSERT_TRUE(decoder);
            std::vector<int16_t> heard(static_cast<std::size_t>(OpusFrameSamples(frameMs)));
            double level = 0;
            for (const auto& packet : packets) {
                EXPECT_LE(packet.size(), kOpusMaxPacketBytes);
                ASSERT_TRUE((*decoder)->Decode(packet, heard));
                // Keeps the loudest frame, so quiet frames at the decoder's start do not matter.
                level = std::max(level, Rms(heard));
            }
            // The tones have an RMS of about 6364, so some frame must reach about 3180. This tests
            // for audible sound, not for equal waveforms, which a lossy codec does not give.
            EXPECT_GT(level, 0.5 * Rms(signal)) << bitrate << " bit/s, " << frameMs << " ms";
        }
    }
}

TEST(OpusCodec, MalformedPacketsAreRefusedAndLeaveSilence)
{
    auto decoder = COpusDecoder::Create(20);
    ASSERT_TRUE(decoder);
    // 480 samples are exactly one 10 ms frame, so this yields a single packet, well formed but of
    // the wrong duration for a 20 ms decoder.
    const auto tenMsPacket = EncodeAll({40000, 10, OpusApplication::Voice, 10}, ChangingTones(480)).front();
    const std::vector<std::vector<uint8_t>> refused = {
        {},                                                  // empty
        std::vector<uint8_t>(kOpusMaxPacketBytes + 1, 0x08), // oversized
        {0x0b},       // two frames (code 3) without the count byte: truncated
        {0x0b, 0x3f}, // a count of 63 frames of 20 ms: 1.26 s in one packet
        tenMsPacket,  // another frame duration
    };
    std::vector<int16_t> out(960, 1234);
    for (const auto& packet : refused) {
        // The buffer is filled again before each packet, so zeros afterwards prove that this very
        // refusal wrote silence over the whole frame.
        std::fill(out.begin(), out.end(), int16_t{1234});
        EXPECT_FALSE((*decoder)->Decode(packet, out)) << packet.size() << " bytes";
        EXPECT_EQ(Rms(out), 0.0);
    }
    // Random bytes of every length: decoded or refused, always exactly one frame written.
    std::mt19937 random(11);
    // The distribution draws int and the value is narrowed later, because the standard does not
    // allow uniform_int_distribution over 8-bit types. The fixed seed makes every run use the same
    // bytes.
    std::uniform_int_distribution<int> byte(0, 255);
    // Sixteen samples follow the frame that the decoder is given through first(960), so a write
    // past its end changes guarded[960] instead of memory outside the vector.
    std::vector<int16_t> guarded(960 + 16, 777);
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 0 to 1099; the last 900 rounds repeat lengths 0 to 899 with other
        // bytes.
        std::vector<uint8_t> packet(static_cast<std::size_t>(round % 1100));
        for (uint8_t& b : packet) {
            b = static_cast<uint8_t>(byte(random));
        }
        (void)(*decoder)->Decode(packet, std::span<int16_t>(guarded).first(960));
        (void)(*decoder)->DecodeFec(packet, std::span<int16_t>(guarded).first(960));
        EXPECT_EQ(guarded[960], 777);
    }
    // A buffer shorter than a frame gets silence, not a frame written past its end.
    std::vector<int16_t> shortBuffer(100, 5);
    (*decoder)->Conceal(shortBuffer);
    EXPECT_EQ(Rms(shortBuffer), 0.0);
}

TEST(OpusCodec, ALostPacketComesBackFromTheNextOnesFecCloserThanConcealment)
{
    const std::vector<int16_t> signal = ChangingTones(kOpusSampleRate * 3);
    const auto packets = EncodeAll({kOpusDefaultBitrate, 20, OpusApplication::Voice, 20}, signal);
    // What the packets decode to without loss.
    auto clean = COpusDecoder::Create(20);
    ASSERT_TRUE(clean);
    // Recovered frames are compared with a loss-free decode rather than with the input, because
    // coding delay and coding loss would otherwise count as errors of the recovery.
    std::vector<std::vector<int16_t>> expected(packets.size(), std::vector<int16_t>(960));
    for (std::size_t i = 0; i < packets.size(); ++i) {
        ASSERT_TRUE((*clean)->Decode(packets[i], expected[i]));
    }
    // Returns the sum of squared differences. It works in double because two samples can differ by
    // 65535, whose square does not fit in a 32-bit int.
    auto Error = [](const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
        double sum = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            sum += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
        }
        return sum;
    };
    // Every seventh packet lost, once recovered by FEC and once concealed.
    double fecError = 0;
    double concealError = 0;
    // Both passes start with a fresh decoder and lose the same packets, so the two error sums
    // differ only by the way the gaps are filled.
    for (const bool fec : {true, false}) {
        auto decoder = COpusDecoder::Create(20);
        ASSERT_TRUE(decoder);
        std::vector<int16_t> out(960);
        // The last packet is left out because recovering a packet by FEC needs the one after it.
        for (std::size_t i = 0; i + 1 < packets.size(); ++i) {
            // Packets 3, 10, 17 and so on are lost. Three good packets precede the first loss, and
            // two losses are never adjacent, so the next packet is always there to recover from.
            if (i % 7 != 3) {
                ASSERT_TRUE((*decoder)->Decode(packets[i], out));
                continue;
            }
            if (fec) {
                // The next packet is used twice: here for its copy of the lost frame, and in the
                // following round for its own frame. FEC decoding has to come first to keep the
                // decoder's state in playing order.
                ASSERT_TRUE((*decoder)->DecodeFec(packets[i + 1], out));
                EXPECT_GT(Rms(out), 0.3 * Rms(expected[i])) << "packet " << i << " played as silence";
                fecError += Error(out, expected[i]);
            } else {
                (*decoder)->Conceal(out);
                concealError += Error(out, expected[i]);
            }
        }
    }
    EXPECT_LT(fecError, 0.5 * concealError);
}

TEST(OpusCodec, ConcealmentContinuesTheSoundAfterTwoLostPackets)
{
    const std::vector<int16_t> signal = Tone(kOpusSampleRate / 2, 440.0, kOpusSampleRate, 9000.0);
    const auto packets = EncodeAll({}, signal);
    auto decoder = COpusDecoder::Create(20);
    ASSERT_TRUE(decoder);
    std::vector<int16_t> out(960);
    // Ten decoded packets, 200 ms of a steady tone, give the decoder something to continue from.
    for (std::size_t i = 0; i < 10; ++i) {
        ASSERT_TRUE((*decoder)->Decode(packets[i], out));
    }
    (*decoder)->Conceal(out);
    EXPECT_GT(Rms(out), 0.3 * Rms(signal));
    (*decoder)->Conceal(out);
    // Concealment fades as a gap grows, so the second lost packet only has to be something other
    // than silence.
    EXPECT_GT(Rms(out), 0.0);
}

TEST(OpusCodec, TheExpectedLossIsClamped)
{
    auto encoder = COpusEncoder::Create({});
    ASSERT_TRUE(encoder);
    // A loss figure outside 0 to 100 is accepted and brought to the nearest end: 250 becomes 100
    // and -3 becomes 0.
    ASSERT_TRUE((*encoder)->SetExpectedLoss(250));
    EXPECT_EQ((*encoder)->Settings().expectedLossPercent, 100);
    ASSERT_TRUE((*encoder)->SetExpectedLoss(-3));
    EXPECT_EQ((*encoder)->Settings().expectedLossPercent, 0);
    // Unlike the loss, a bitrate out of range is refused rather than clamped, and the earlier
    // bitrate stays in force.
    EXPECT_FALSE((*encoder)->SetBitrate(200000));
    EXPECT_EQ((*encoder)->Settings().bitrate, kOpusDefaultBitrate);
}

} // namespace
} // namespace parlavox
