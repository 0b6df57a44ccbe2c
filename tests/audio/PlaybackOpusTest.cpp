// The playback of an Opus sender: the same ring and depth control as Speex, a 48 kHz stream that
// the mixer resamples to its rate, and a missing packet played from the next packet's FEC when
// that has arrived, as concealment otherwise, never as silence.

#include "PlaybackSupport.h"
#include "audio/opus/OpusEncoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parlavox {
namespace {

using test::CaseName;
using test::LoudRuns;
using test::SoundRun;

// Encodes packets of a 440 Hz tone in Opus, as another user's client would send them.
class COpusSender {
public:
    explicit COpusSender(int frameMs) : m_encoder(std::move(*COpusEncoder::Create({40000, frameMs}))) {}

    std::vector<uint8_t> NextPacket()
    {
        const auto samples = static_cast<std::size_t>(m_encoder->FrameSamples());
        const std::vector<int16_t> block = test::Tone(samples, 440.0, kOpusSampleRate, 8000.0, m_position);
        m_position += samples;
        Result<std::span<const uint8_t>> packet = m_encoder->Encode(block);
        EXPECT_TRUE(packet);
        return {packet->begin(), packet->end()};
    }

private:
    std::unique_ptr<COpusEncoder> m_encoder;
    std::size_t m_position = 0;
};

class PlaybackOpus : public test::PlaybackTest {
protected:
    void StartOpus(int frameMs)
    {
        Result<std::unique_ptr<CPlayback>> made =
            CPlayback::CreateOpus(test::kTalkerId, frameMs, *rig.sound, clock, &rig.notices);
        ASSERT_TRUE(made) << made.GetFailure().message;
        playback = std::move(*made);
    }
    // Encodes packets 0..count-1 and stores the ones of `arrivals` in that order, all at once.
    void Deliver(uint16_t count, const std::vector<uint16_t>& arrivals, int frameMs = 20)
    {
        COpusSender sender(frameMs);
        std::vector<std::vector<uint8_t>> packets;
        for (uint16_t n = 0; n < count; ++n) {
            packets.push_back(sender.NextPacket());
        }
        for (const uint16_t n : arrivals) {
            ASSERT_TRUE(playback->StorePacket(n, packets[n]));
        }
    }
    bool PlayUntilCursor(int cursor)
    {
        return StepUntil([&] { return playback->GetPlayCursor() >= cursor; });
    }

    std::unique_ptr<CPlayback> playback;
};

TEST(OpusRing, KeepsPacketsOfTheCodecsSizeWholeAndFindsTheNextOne)
{
    CJitterRing ring(kOpusMaxPacketBytes);
    std::vector<uint8_t> longest(kOpusMaxPacketBytes);
    for (std::size_t i = 0; i < longest.size(); ++i) {
        longest[i] = static_cast<uint8_t>(i * 7);
    }
    EXPECT_EQ(ring.Store(40, longest), CJitterRing::Arrival::First);
    EXPECT_EQ(ring.Store(41, std::vector<uint8_t>(kOpusMaxPacketBytes + 1)), CJitterRing::Arrival::TooLong);
    EXPECT_EQ(ring.Store(42, std::vector<uint8_t>{1, 2, 3}), CJitterRing::Arrival::Stored);
    EXPECT_TRUE(ring.Find(41).empty());
    const std::span<const uint8_t> found = ring.Find(42);
    EXPECT_EQ(std::vector<uint8_t>(found.begin(), found.end()), (std::vector<uint8_t>{1, 2, 3}));
    const CJitterRing::Next first = ring.TakeNext();
    EXPECT_EQ(std::vector<uint8_t>(first.payload.begin(), first.payload.end()), longest);
    EXPECT_TRUE(ring.TakeNext().missing);
    EXPECT_EQ(ring.TakeNext().payload.size(), 3u);
}

struct LossCase {
    const char* name;
    std::vector<uint16_t> arrivals; // of packets 0..9, in this order
    int lost;
    int recovered;
    int concealed;
};

const LossCase kLossCases[] = {
    {"AllInOrder", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, 0, 0},
    {"ReorderedWithinTheDepth", {0, 1, 3, 2, 4, 6, 5, 7, 9, 8}, 0, 0, 0},
    {"MissingWithTheNextPresentPlaysFec", {0, 1, 2, 3, 5, 6, 7, 8, 9}, 1, 1, 0},
    {"TwoMissingConcealThenFec", {0, 1, 2, 3, 6, 7, 8, 9}, 2, 1, 1},
    {"ThreeMissing", {0, 1, 2, 6, 7, 8, 9}, 3, 1, 2},
};

class PlaybackOpusLoss : public PlaybackOpus, public testing::WithParamInterface<LossCase> {};

TEST_P(PlaybackOpusLoss, AMissingPacketNeverPlaysAsSilence)
{
    const LossCase& c = GetParam();
    for (const int frameMs : {20, 10}) {
        SCOPED_TRACE(std::to_string(frameMs) + " ms frames");
        StartOpus(frameMs);
        Deliver(10, c.arrivals, frameMs);
        ASSERT_TRUE(PlayUntilCursor(10));
        ASSERT_TRUE(StepUntil([&] { return playback->GetChannel() == kNoChannel; }));
        EXPECT_EQ(playback->GetLost(), c.lost);
        EXPECT_EQ(playback->GetRecovered(), c.recovered);
        EXPECT_EQ(playback->GetConcealed(), c.concealed);
        // Ten packets, resampled from 48 kHz to the mixer's rate: one stretch of sound ten frames
        // long (less the codec's delay at the start), with no silence where packets were missing.
        const std::vector<SoundRun> runs = LoudRuns(rig.device->TakeSpeakerSamples(), CSoundSystem::kMixRate);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_NEAR(runs[0].lengthMs, 10 * frameMs, 15);
        playback.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaybackOpusLoss, testing::ValuesIn(kLossCases), CaseName<LossCase>);

TEST_F(PlaybackOpus, TheStreamRunsAt48kHzInPacketsOfTheFrame)
{
    for (const int frameMs : {10, 20}) {
        StartOpus(frameMs);
        EXPECT_EQ(playback->GetSampleRate(), 48000);
        EXPECT_EQ(playback->GetSamplesPerPacket(), 48 * frameMs);
        EXPECT_EQ(playback->GetPieceSamples(), 240); // 5 ms
        EXPECT_DOUBLE_EQ(playback->GetPacketMs(), frameMs);
    }
    for (const int frameMs : {0, 5, 40}) {
        Result<std::unique_ptr<CPlayback>> made =
            CPlayback::CreateOpus(test::kTalkerId, frameMs, *rig.sound, clock, &rig.notices);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.GetFailure().message,
                  "Cannot play the voice of new user: its voice codec settings are not valid");
    }
}

TEST_F(PlaybackOpus, PacketsTheCodecCannotPlayAreRefused)
{
    StartOpus(20);
    COpusSender tenMs(10);
    EXPECT_FALSE(playback->StorePacket(0, {}));
    EXPECT_FALSE(playback->StorePacket(0, std::vector<uint8_t>(kOpusMaxPacketBytes + 1, 0x08)));
    EXPECT_FALSE(playback->StorePacket(0, tenMs.NextPacket()));         // another frame duration
    EXPECT_FALSE(playback->StorePacket(0, std::vector<uint8_t>{0x0b})); // truncated
    EXPECT_EQ(playback->GetReceived(), 0);
    COpusSender twentyMs(20);
    EXPECT_TRUE(playback->StorePacket(0, twentyMs.NextPacket()));
    EXPECT_EQ(playback->GetReceived(), 1);
}

// Packets at the sender's pace, one in 25 lost. The playback runs shallower than a packet, so a
// missing packet's turn comes before the next one has arrived: every loss is still recovered
// from the FEC, because the playback keeps a packet more in hand once it has lost one.
TEST_F(PlaybackOpus, WhilePacketsAreLostTheNextOneIsKeptInHandForItsFec)
{
    StartOpus(20);
    COpusSender sender(20);
    constexpr uint16_t kPackets = 500; // 10 s
    for (uint16_t n = 0; n < kPackets; ++n) {
        const std::vector<uint8_t> packet = sender.NextPacket();
        if (n % 25 != 5) {
            ASSERT_TRUE(playback->StorePacket(n, packet));
        }
        Step(20);
    }
    ASSERT_TRUE(PlayUntilCursor(kPackets - 1));
    EXPECT_EQ(playback->GetLost(), kPackets / 25);
    // The first loss drains the ring: that packet plays late, from the next one, and from then
    // on the next packet is in hand at a missing one's turn.
    EXPECT_EQ(playback->GetRecovered(), kPackets / 25);
    EXPECT_EQ(playback->GetConcealed(), 0);
}

} // namespace
} // namespace parlavox
