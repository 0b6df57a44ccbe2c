// The codec figures another user announces are checked before a decoder and a stream are made,
// and decoding reads only whole frames inside the payload and writes only inside the buffer.

#include "PlaybackSupport.h"
#include "protocol/Datagram.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace parlavox {
namespace {

using test::CaseName;
using test::CVoiceSender;
using test::LoudRuns;
using test::SenderFigures;
using test::SoundRun;

struct FiguresCase {
    const char* name;
    int bandMode;
    int frameSize;
    int encodedFrameSize;
    int framesPerPacket;
    bool valid;
};

// A valid row has the frame size of its band mode (160, 320 or 640) and frames that together fit a
// payload of 139 bytes. Six frames of 20 bytes take 120 and pass; seven would take 140 and are
// refused. Fewer frames than would fit are allowed.
const FiguresCase kFiguresCases[] = {
    {"NarrowbandQuality4", BAND_NARROW, 160, 20, 6, true},
    {"WidebandQuality8", BAND_WIDE, 320, 70, 1, true},
    {"UltraWidebandQuality0", BAND_ULTRA, 640, 19, 7, true},
    {"FewerFramesThanFit", BAND_WIDE, 320, 20, 3, true},
    {"OneByteFrames", BAND_NARROW, 160, 1, 139, true},
    {"OneFrameOfAWholePayload", BAND_ULTRA, 640, 139, 1, true},
    {"EncodedFrameSizeZero", BAND_NARROW, 160, 0, 6, false},
    {"EncodedFrameSizeNegative", BAND_NARROW, 160, -20, 6, false},
    {"EncodedFrameSizeAboveThePayload", BAND_NARROW, 160, 140, 1, false},
    {"FrameSizeLargerThanTheBandModes", BAND_NARROW, 320, 20, 6, false},
    {"FrameSizeSmallerThanTheBandModes", BAND_WIDE, 160, 20, 6, false},
    {"FrameSizeZero", BAND_NARROW, 0, 20, 6, false},
    {"FramesPerPacketTooLarge", BAND_NARROW, 160, 20, 7, false},
    {"FramesPerPacketZero", BAND_NARROW, 160, 20, 0, false},
    {"FramesPerPacketNegative", BAND_NARROW, 160, 20, -1, false},
    {"BandModeThree", 3, 640, 20, 6, false},
    {"BandModeNegative", -1, 160, 20, 6, false},
    {"NothingAnnounced", -1, -1, -1, -1, false},
};

// PlaybackTest already brings in testing::Test, so the parameter is added through
// WithParamInterface; TestWithParam would bring in a second copy of that base.
class PlaybackFigures : public test::PlaybackTest, public testing::WithParamInterface<FiguresCase> {};

TEST_P(PlaybackFigures, OnlySafeFiguresGetADecoderAndAStream)
{
    const FiguresCase& c = GetParam();
    EXPECT_EQ(CPlayback::CheckCodecFigures(c.bandMode, c.frameSize, c.encodedFrameSize, c.framesPerPacket),
              c.valid);
    Result<std::unique_ptr<CPlayback>> start =
        Start(SenderFigures{c.bandMode, c.frameSize, c.encodedFrameSize, c.framesPerPacket, 0, 0});
    if (!c.valid) {
        EXPECT_EQ(test::MessageOf(start),
                  "Cannot play the voice of new user: its voice codec settings are not valid");
        // A refused start holds no playback, so the test must end before the result is
        // dereferenced.
        return;
    }
    ASSERT_TRUE(start) << test::MessageOf(start);
    ASSERT_TRUE(start) << test::MessageOf(start);
    CPlayback& playback = **start;
    EXPECT_EQ(playback.GetSamplesPerPacket(), c.frameSize * c.framesPerPacket);
    EXPECT_EQ(playback.GetPieceSamples() * 200, playback.GetSampleRate()); // 5 ms pieces

    // Payloads of any bytes and length, full and short, are decoded without harm.
    std::mt19937 random(static_cast<unsigned>(c.encodedFrameSize));
    std::uniform_int_distribution<int> byte(0, 255);
    for (uint16_t number = 0; number < 6; ++number) {
        // Even packet numbers carry a full payload of 139 bytes; 1, 3 and 5 carry 69, 34 and 23
        // bytes, which mostly end in the middle of a frame.
        std::vector<uint8_t> payload(number % 2 == 0 ? MAX_VOICE_PAYLOAD : MAX_VOICE_PAYLOAD / (number + 1));
        for (uint8_t& b : payload) {
            b = static_cast<uint8_t>(byte(random));
        }
        ASSERT_TRUE(playback.StorePacket(number, payload));
    }
    const int packetMs = playback.GetSamplesPerPacket() * 1000 / playback.GetSampleRate();
    // The cursor stands at 6 once packets 0 to 5 are behind it. The limit grows with the packet's
    // duration: 960 samples at 8 kHz last 120 ms and get 2200, while 139 one-byte frames last 2780
    // ms and get 28800.
    ASSERT_TRUE(StepUntil([&] { return playback.GetPlayCursor() == 6; }, 10 * packetMs + 1000));
    // Packets full of random bytes still count as received, so none of them may show up as lost.
    EXPECT_EQ(playback.GetLost(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaybackFigures, testing::ValuesIn(kFiguresCases), CaseName<FiguresCase>);

// The check must not be stricter than the sender: whatever figures it announces for any of the
// three band modes at qualities 1 to 10 have to pass.
TEST(PlaybackFiguresOfTheEncoder, EveryBandModeAndQualityPasses)
{
    for (int bandMode = BAND_NARROW; bandMode <= BAND_ULTRA; ++bandMode) {
        for (int quality = 1; quality <= 10; ++quality) {
            const SenderFigures f = CVoiceSender(bandMode, quality).Figures();
            EXPECT_TRUE(
                CPlayback::CheckCodecFigures(f.bandMode, f.frameSize, f.encodedFrameSize, f.framesPerPacket))
                << bandMode << " " << quality;
        }
    }
}

struct PayloadCase {
    const char* name;
    std::size_t length; // of a narrowband quality-4 packet: E = 20, F = 6, F x E = 120
    int frames;         // whole frames decoded
};

class PlaybackPayloads : public test::PlaybackTest, public testing::WithParamInterface<PayloadCase> {};

TEST_P(PlaybackPayloads, DecodesOnlyWholeFramesInsideThePayload)
{
    const PayloadCase& c = GetParam();
    CVoiceSender sender(BAND_NARROW, 4);
    Result<std::unique_ptr<CPlayback>> start = Start(sender.Figures());
    ASSERT_TRUE(start) << test::MessageOf(start);
    CPlayback& playback = **start;

    // A whole packet, the cut one, a whole one: the cut packet is voice for its whole frames
    // and silence for the rest of its 120 ms.
    ASSERT_TRUE(playback.StorePacket(1, sender.NextPacket()));
    std::vector<uint8_t> cut = sender.NextPacket();
    ASSERT_EQ(cut.size(), 120u);
    // resize works both ways: length 50 cuts the packet in its third frame, while 139 appends 19
    // filler bytes after the sixth.
    cut.resize(c.length, 0x5A); // beyond F x E: bytes that must not be decoded
    ASSERT_TRUE(playback.StorePacket(2, cut));
    ASSERT_TRUE(playback.StorePacket(3, sender.NextPacket()));
    ASSERT_TRUE(StepUntil([&] { return playback.GetPlayCursor() == 4; }));
    Step(400);

    const std::vector<SoundRun> runs = LoudRuns(rig.device->TakeSpeakerSamples(), CSoundSystem::kMixRate);
    ASSERT_FALSE(runs.empty());
    // With all six frames present there is no gap, so the three packets sound as one run of 3 *
    // 120 = 360 ms.
    if (c.frames == 6) {
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_NEAR(runs[0].lengthMs, 360, 10);
        return;
    }
    ASSERT_EQ(runs.size(), 2u);
    // The first run is the whole packet plus the cut packet's whole frames. A length of 50 holds
    // two frames, giving 120 + 40 = 160 ms, followed by 80 ms of silence.
    EXPECT_NEAR(runs[0].lengthMs, 120 + 20 * c.frames, 10);
    // The third packet starts 240 ms after the first however short the second one is, because a
    // cut packet keeps its full 120 ms of playing time.
    EXPECT_NEAR(runs[1].startMs - runs[0].startMs, 240, 15);
    EXPECT_EQ(playback.GetLost(), 0);
}

// The frame count is the length divided by 20, rounded down and limited to 6: 19 gives 0, 119
// gives 5, and 139 stays at 6.
INSTANTIATE_TEST_SUITE_P(Cases, PlaybackPayloads,
                         testing::Values(PayloadCase{"Empty", 0, 0}, PayloadCase{"LessThanAFrame", 19, 0},
                                         PayloadCase{"OneFrame", 20, 1}, PayloadCase{"NotAMultiple", 50, 2},
                                         PayloadCase{"OneByteShort", 119, 5}, PayloadCase{"Whole", 120, 6},
                                         PayloadCase{"LongerThanFFrames", 139, 6}),
                         CaseName<PayloadCase>);

using PlaybackPackets = test::PlaybackTest;

TEST_F(PlaybackPackets, PayloadLongerThanADatagramIsRefused)
{
    CVoiceSender sender(BAND_NARROW, 4);
    Result<std::unique_ptr<CPlayback>> start = Start(sender.Figures());
    ASSERT_TRUE(start) << test::MessageOf(start);
    // One byte over the limit is enough for a refusal, and the refused packet must leave no trace:
    // it is not counted as received and no channel is taken for it.
    EXPECT_FALSE((*start)->StorePacket(1, std::vector<uint8_t>(MAX_VOICE_PAYLOAD + 1, 1)));
    EXPECT_EQ((*start)->GetReceived(), 0);
    EXPECT_EQ((*start)->GetChannel(), kNoChannel);
}

} // namespace
} // namespace parlavox
