// The per-user playback on the stepped virtual device with real Speex packets: order, loss, the
// counter's wrap, the channel given back after two seconds of silence and the return to the
// nominal rate.
// (Arrival patterns, depth and the talking notices: PlaybackDepthTest.cpp.)

#include "PlaybackSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace parlavox {
namespace {

using test::CVoiceSender;
using test::kTalkerId;
using test::LoudRuns;
using test::SoundRun;

class PlaybackStream : public test::PlaybackTest {
protected:
    // Starts the playback of a narrowband quality-4 sender: E = 20, F = 6, S = 960, 120 ms a
    // packet, k = 4.
    void StartNarrowband()
    {
        Result<std::unique_ptr<CPlayback>> start = Start(sender.Figures());
        ASSERT_TRUE(start) << test::MessageOf(start);
        playback = std::move(start).Value();
        ASSERT_TRUE(playback);
    }
    void Send(uint16_t number) { ASSERT_TRUE(playback->StorePacket(number, sender.NextPacket())); }
    // Holding no channel: nothing is asked of the stream.
    bool Paused() { return playback->GetChannel() == kNoChannel; }
    int Frequency() { return Library().GetFrequency(playback->GetChannel()); }
    bool PlayUntilCursor(int cursor)
    {
        return StepUntil([&] { return playback->GetPlayCursor() >= cursor; });
    }

    CVoiceSender sender{BAND_NARROW, 4};
    std::unique_ptr<CPlayback> playback;
};

TEST_F(PlaybackStream, StartsWithoutAChannel)
{
    StartNarrowband();
    EXPECT_EQ(playback->GetSamplesPerPacket(), 960);
    EXPECT_EQ(playback->GetSampleRate(), 8000);
    EXPECT_EQ(playback->GetPieceSamples(), 40); // 5 ms
    EXPECT_TRUE(Paused());
    EXPECT_EQ(playback->GetPlayCursor(), -1);
    Step(500);
    EXPECT_TRUE(rig.notices.Take().empty());
    EXPECT_EQ(test::Rms(rig.device->TakeSpeakerSamples()), 0.0);
}

TEST_F(PlaybackStream, MissingPacketPlaysAsSilenceAndCountsLost)
{
    StartNarrowband();
    Send(10);
    Send(11);
    sender.NextPacket(); // 12 is lost on the way
    Send(13);
    EXPECT_FALSE(Paused()); // the first packet took a channel
    EXPECT_EQ(Frequency(), 8000);
    ASSERT_TRUE(PlayUntilCursor(14));
    Step(400);

    EXPECT_EQ(playback->GetReceived(), 3);
    EXPECT_EQ(playback->GetLost(), 1);
    // 10 and 11 (240 ms), 120 ms of silence, 13 (120 ms).
    const std::vector<SoundRun> runs = LoudRuns(rig.device->TakeSpeakerSamples(), CSoundSystem::kMixRate);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NEAR(runs[0].lengthMs, 240, 15);
    EXPECT_NEAR(runs[1].startMs - (runs[0].startMs + runs[0].lengthMs), 120, 15);
    EXPECT_NEAR(runs[1].lengthMs, 120, 15);
}

TEST_F(PlaybackStream, CounterWrapPlaysOnFromZero)
{
    StartNarrowband();
    for (const uint16_t number : {65534, 65535, 0, 1}) {
        Send(number);
    }
    ASSERT_TRUE(StepUntil([&] { return playback->GetPlayCursor() == 2; }));
    Step(300);
    EXPECT_EQ(playback->GetLost(), 0);
    EXPECT_EQ(playback->GetHighest(), 1);
    const std::vector<SoundRun> runs = LoudRuns(rig.device->TakeSpeakerSamples(), CSoundSystem::kMixRate);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NEAR(runs[0].lengthMs, 480, 15);
}

TEST_F(PlaybackStream, GivesItsChannelBackTwoSecondsAfterDrainingAndTakesOneWithTheNextPacket)
{
    StartNarrowband();
    Send(1);
    Send(2);
    ASSERT_TRUE(PlayUntilCursor(3));
    const uint32_t drained = clock.GetTickCount();
    ASSERT_TRUE(StepUntil([&] { return Paused(); }));
    const uint32_t silentFor = clock.GetTickCount() - drained;
    EXPECT_GT(silentFor, 2000u);
    EXPECT_LE(silentFor, 2000u + 120u + 20u); // at the first fill two seconds after the last packet played

    // Without a channel nothing is asked of the stream, however long.
    Step(5000);
    EXPECT_TRUE(Paused());
    EXPECT_EQ(playback->GetPlayCursor(), 3);
    rig.device->TakeSpeakerSamples();

    Send(3);
    EXPECT_FALSE(Paused());
    ASSERT_TRUE(PlayUntilCursor(4));
    Step(300);
    const std::vector<SoundRun> runs = LoudRuns(rig.device->TakeSpeakerSamples(), CSoundSystem::kMixRate);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NEAR(runs[0].lengthMs, 120, 15);
}

TEST_F(PlaybackStream, RateIsNominalAgainWhenTheStreamPauses)
{
    StartNarrowband();
    // In time, a packet every 120 ms: the first waits up to a piece longer than it must, so the
    // playback runs a little fast for a while.
    uint16_t next = 0;
    for (uint32_t ms = 0; Frequency() <= 8000; ms += 10) { // 0 until the first packet took a channel
        if (ms % 120 == 0) {
            Send(next++);
        }
        Step(10);
        ASSERT_LT(next, 20);
    }
    EXPECT_GT(Frequency(), 8000);
    EXPECT_LE(Frequency(), 8000 + 80); // within 1 %
    ASSERT_TRUE(StepUntil([&] { return Paused(); }));
    Send(next);
    EXPECT_EQ(Frequency(), 8000);
    ASSERT_TRUE(PlayUntilCursor(next + 1));
    EXPECT_NEAR(Frequency(), 8000, 80);
}

} // namespace
} // namespace parlavox
