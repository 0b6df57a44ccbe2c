// The per-user playback on the stepped virtual device with real Speex packets: order, loss, the
// counter's wrap, the pause after two seconds of silence, talking notices and the rate control.

#include "playback_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace parlavox {
namespace {

using test::CaseName;
using test::CVoiceSender;
using test::kTalkerId;
using test::LoudRuns;
using test::Notice;
using test::SoundRun;

class PlaybackStream : public test::PlaybackTest {
protected:
    // Starts the playback of a narrowband quality-4 sender: E = 20, F = 6, S = 960, 120 ms a
    // packet, k = 4.
    void StartNarrowband()
    {
        PlaybackStart start = Start(sender.Figures());
        ASSERT_EQ(start.failure, PlaybackFailure::None);
        playback = std::move(start.playback);
        ASSERT_TRUE(playback);
    }
    void Send(uint16_t number) { ASSERT_TRUE(playback->StorePacket(number, sender.NextPacket())); }
    bool Paused() { return Library().GetPaused(playback->GetChannel()); }
    int Frequency() { return Library().GetFrequency(playback->GetChannel()); }
    bool PlayUntilCursor(int cursor)
    {
        return StepUntil([&] { return playback->GetPlayCursor() >= cursor; });
    }

    CVoiceSender sender{BAND_NARROW, 4};
    std::unique_ptr<CPlayback> playback;
};

TEST_F(PlaybackStream, StartsPausedAtTheBandModesRate)
{
    StartNarrowband();
    EXPECT_EQ(playback->GetSamplesPerPacket(), 960);
    EXPECT_EQ(playback->GetSampleRate(), 8000);
    EXPECT_EQ(playback->GetRateCheckInterval(), 4);
    EXPECT_TRUE(Paused());
    EXPECT_EQ(Frequency(), 8000);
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
    EXPECT_FALSE(Paused()); // the first packet resumes the stream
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

TEST_F(PlaybackStream, PausesTwoSecondsAfterDrainingAndResumesWithTheNextPacket)
{
    StartNarrowband();
    Send(1);
    Send(2);
    ASSERT_TRUE(PlayUntilCursor(3));
    const uint32_t drained = clock.GetTickCount();
    ASSERT_TRUE(StepUntil([&] { return Paused(); }));
    const uint32_t silentFor = clock.GetTickCount() - drained;
    EXPECT_GT(silentFor, 2000u);
    EXPECT_LE(silentFor, 2000u + 120u + 20u); // at the first fill after two seconds

    // Paused: nothing is asked of the stream, however long.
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

struct NoticeCase {
    const char* name;
    int packets; // waiting when the talk spurt starts
    std::vector<UserMessage> notices;
};

class PlaybackNotices : public PlaybackStream, public testing::WithParamInterface<NoticeCase> {};

TEST_P(PlaybackNotices, TalkingOnlyWithABacklogAndSilentWhenDrained)
{
    const NoticeCase& c = GetParam();
    StartNarrowband();
    for (int i = 0; i < c.packets; ++i) {
        Send(static_cast<uint16_t>(100 + i));
    }
    ASSERT_TRUE(PlayUntilCursor(100 + c.packets));
    Step(500);
    std::vector<Notice> expected;
    for (const UserMessage message : c.notices) {
        expected.push_back({message, kTalkerId});
    }
    EXPECT_EQ(rig.notices.Take(), expected);
    EXPECT_FALSE(playback->IsTalking());
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaybackNotices,
                         testing::Values(NoticeCase{"OnePacket", 1, {UM_USER_SILENT}},
                                         NoticeCase{"TwoPackets", 2, {UM_USER_TALKING, UM_USER_SILENT}},
                                         NoticeCase{"FivePackets", 5, {UM_USER_TALKING, UM_USER_SILENT}}),
                         CaseName<NoticeCase>);

TEST_F(PlaybackStream, TalkingWhileTheBacklogLasts)
{
    StartNarrowband();
    Send(1);
    Send(2);
    Send(3);
    ASSERT_TRUE(PlayUntilCursor(2));
    EXPECT_TRUE(playback->IsTalking());
    EXPECT_EQ(rig.notices.Take(), (std::vector<Notice>{{UM_USER_TALKING, kTalkerId}}));
    Send(4);
    ASSERT_TRUE(PlayUntilCursor(4)); // still a backlog: no second notice
    EXPECT_TRUE(rig.notices.Take().empty());
    ASSERT_TRUE(PlayUntilCursor(5));
    EXPECT_EQ(rig.notices.Take(), (std::vector<Notice>{{UM_USER_SILENT, kTalkerId}}));
}

// How the sender's packets reach the ring in a rate test.
enum class Supply {
    Backlog,    // always plenty waiting (more than a quarter second)
    JustInTime, // the next packet only once the one before has been played
};

struct RateCase {
    const char* name;
    int bandMode;
    int quality;
    Supply supply;
    int endOffset; // where the rate settles, relative to R
};

class PlaybackRate : public test::PlaybackTest, public testing::WithParamInterface<RateCase> {};

TEST_P(PlaybackRate, MovesIn50HzStepsWithinFiveHundredOfTheNominalRate)
{
    const RateCase& c = GetParam();
    CVoiceSender sender(c.bandMode, c.quality);
    PlaybackStart start = Start(sender.Figures());
    ASSERT_TRUE(start.playback);
    CPlayback& playback = *start.playback;
    const int rate = playback.GetSampleRate();
    const ChannelHandle channel = playback.GetChannel();

    // Ten steps of k packets reach the bound; four more show that it holds there.
    const int played = 14 * playback.GetRateCheckInterval();
    uint16_t next = 0;
    std::vector<int> seen{Library().GetFrequency(channel)};
    while (playback.GetPlayCursor() < played) {
        if (c.supply == Supply::Backlog) {
            while (playback.GetHighest() - playback.GetPlayCursor() < 20) {
                ASSERT_TRUE(playback.StorePacket(next++, sender.NextPacket()));
            }
        } else if (playback.GetPlayCursor() == -1 || playback.GetPlayCursor() == next) {
            ASSERT_TRUE(playback.StorePacket(next++, sender.NextPacket()));
        }
        Step(10);
        const int frequency = Library().GetFrequency(channel);
        if (frequency != seen.back()) {
            seen.push_back(frequency);
        }
        ASSERT_LT(next, played + 30);
    }
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_EQ(std::abs(seen[i] - seen[i - 1]), CPlayback::kRateStepHz) << "step " << i;
    }
    for (const int frequency : seen) {
        EXPECT_GE(frequency, rate - CPlayback::kRateRangeHz);
        EXPECT_LE(frequency, rate + CPlayback::kRateRangeHz);
    }
    EXPECT_EQ(seen.back(), rate + c.endOffset);
    EXPECT_EQ(seen.size(), 11u); // R and the ten steps to the bound, no way back
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaybackRate,
    testing::Values(RateCase{"NarrowbandBacklogFaster", BAND_NARROW, 4, Supply::Backlog, 500},
                    RateCase{"NarrowbandRunningEmptySlower", BAND_NARROW, 4, Supply::JustInTime, -500},
                    RateCase{"WidebandBacklogFaster", BAND_WIDE, 8, Supply::Backlog, 500},
                    RateCase{"WidebandRunningEmptySlower", BAND_WIDE, 8, Supply::JustInTime, -500}),
    CaseName<RateCase>);

TEST_F(PlaybackStream, RateReturnsToNominalAfterThreeSecondsWithoutFills)
{
    StartNarrowband();
    // Just in time, until the rate has come down and the next number is not a multiple of k.
    uint16_t next = 0;
    while (Frequency() > 8000 - 100 || next % 4 != 1) {
        if (playback->GetPlayCursor() == -1 || playback->GetPlayCursor() == next) {
            Send(next++);
        }
        Step(10);
        ASSERT_LT(next, 200);
    }
    ASSERT_TRUE(PlayUntilCursor(next));
    ASSERT_TRUE(StepUntil([&] { return Paused(); }));
    Step(3100); // more than three seconds since the last fill (the one that paused)
    EXPECT_LT(Frequency(), 8000);
    Send(next);
    ASSERT_TRUE(PlayUntilCursor(next + 1));
    EXPECT_EQ(Frequency(), 8000);
}

} // namespace
} // namespace parlavox
