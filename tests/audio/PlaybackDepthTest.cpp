// How deep the per-user playback runs for patterns of arrival, on the stepped virtual device
// with real Speex packets and a clock stepped a millisecond at a time: what plays when, the
// depth reached, the lost count; and one talking and one silent notice per talk spurt.

#include "PlaybackSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace parlavox {
namespace {

using test::CaseName;
using test::CVoiceSender;
using test::kTalkerId;
using test::Notice;

// One packet of a pattern: its number and when it arrives (ms from the start).
struct Arrival {
    uint16_t number;
    uint32_t atMs;
};

// A sender of 20 ms packets that starts at `first` and sends `count` packets in time.
std::vector<Arrival> Steady(int count, uint16_t first = 100, uint32_t startMs = 0)
{
    std::vector<Arrival> arrivals;
    for (int i = 0; i < count; ++i) {
        arrivals.push_back({static_cast<uint16_t>(first + i), startMs + static_cast<uint32_t>(20 * i)});
    }
    return arrivals;
}

std::vector<Arrival> WithJitter(std::vector<Arrival> arrivals, int maxDelayMs, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay(0, maxDelayMs);
    for (Arrival& arrival : arrivals) {
        arrival.atMs += static_cast<uint32_t>(delay(random));
    }
    return arrivals;
}

// Packets from `from` on, up to `stallMs` of them, held up until the stall ends.
std::vector<Arrival> WithStall(std::vector<Arrival> arrivals, std::size_t from, uint32_t stallMs)
{
    const uint32_t end = arrivals[from].atMs + stallMs;
    for (std::size_t i = from; i < arrivals.size() && arrivals[i].atMs < end; ++i) {
        arrivals[i].atMs = end;
    }
    return arrivals;
}

// Every second packet comes after the one behind it.
std::vector<Arrival> SwappedPairs(std::vector<Arrival> arrivals)
{
    for (std::size_t i = 0; i + 1 < arrivals.size(); i += 2) {
        arrivals[i].atMs = arrivals[i + 1].atMs + 1;
    }
    return arrivals;
}

std::vector<Arrival> WithoutEvery(std::vector<Arrival> arrivals, std::size_t nth)
{
    std::vector<Arrival> kept;
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        if (i % nth != nth - 1) {
            kept.push_back(arrivals[i]);
        }
    }
    return kept;
}

// Packets of a wideband quality-8 sender (one frame of 20 ms a packet), fed to the playback
// at their arrival times while the clock and the device step by 1 ms.
class PlaybackDepth : public test::PlaybackTest {
protected:
    struct Played {
        uint32_t arrivedMs = 0;
        uint32_t playedMs = 0; // when its turn came (the play cursor moved past it)
        bool arrived = false;
        bool played = false;
    };

    void Run(const std::vector<Arrival>& arrivals, uint32_t tailMs = 500)
    {
        Result<std::unique_ptr<CPlayback>> start = Start(sender.Figures());
        ASSERT_TRUE(start) << test::MessageOf(start);
        playback = std::move(start).Value();
        // Sent in number order, so each packet holds the tone that follows the one before.
        std::map<uint16_t, std::vector<uint8_t>> packets;
        std::vector<Arrival> byNumber = arrivals;
        std::stable_sort(byNumber.begin(), byNumber.end(), [](const Arrival& a, const Arrival& b) {
            return static_cast<uint16_t>(a.number - byNumber0) < static_cast<uint16_t>(b.number - byNumber0);
        });
        for (const Arrival& arrival : byNumber) {
            packets[arrival.number] = quiet.contains(arrival.number) ? sender.QuietPacket() : sender.NextPacket();
        }
        std::vector<Arrival> byTime = arrivals;
        std::stable_sort(byTime.begin(), byTime.end(),
                         [](const Arrival& a, const Arrival& b) { return a.atMs < b.atMs; });
        const uint32_t end = byTime.back().atMs + tailMs;
        std::size_t next = 0;
        int cursor = -1;
        for (uint32_t now = 0; now <= end; ++now) {
            while (next < byTime.size() && byTime[next].atMs == now) {
                const Arrival& arrival = byTime[next++];
                ASSERT_TRUE(playback->StorePacket(arrival.number, packets[arrival.number]));
                Played& p = played[arrival.number];
                if (!p.arrived) {
                    p.arrived = true;
                    p.arrivedMs = now;
                }
                maxBacklogMs = std::max(maxBacklogMs, playback->GetBacklogMs());
                if (cursor == -1) {
                    cursor = playback->GetPlayCursor(); // the first packet to come
                }
            }
            Step(1);
            const int moved = playback->GetPlayCursor();
            for (int n = cursor; cursor != -1 && n != moved; n = (n + 1) & 0xFFFF) {
                Played& p = played[static_cast<uint16_t>(n)];
                if (!p.played) {
                    p.played = true;
                    p.playedMs = now;
                }
            }
            cursor = moved;
        }
    }

    // How long the packets from `fromMs` on waited between arriving and their turn: the
    // largest wait, and the mean.
    std::pair<double, double> Waits(uint32_t fromMs) const
    {
        double most = 0;
        double sum = 0;
        int count = 0;
        for (const auto& [number, p] : played) {
            if (p.arrived && p.played && p.arrivedMs >= fromMs && p.playedMs >= p.arrivedMs) {
                const double wait = p.playedMs - p.arrivedMs;
                most = std::max(most, wait);
                sum += wait;
                ++count;
            }
        }
        return {most, count > 0 ? sum / count : 0.0};
    }
    // Received packets that were never played although they came before their turn.
    int Unplayed() const
    {
        int count = 0;
        for (const auto& [number, p] : played) {
            count += p.arrived && !p.played ? 1 : 0;
        }
        return count;
    }

    static constexpr uint16_t byNumber0 = 0; // numbers are ordered from here (the wrap row starts below it)
    CVoiceSender sender{BAND_WIDE, 8};
    std::unique_ptr<CPlayback> playback;
    std::map<uint16_t, Played> played;
    std::set<uint16_t> quiet; // these numbers carry silence
    double maxBacklogMs = 0;
};

struct PatternCase {
    const char* name;
    std::vector<Arrival> arrivals;
    int lost;            // played as silence (missing, or come after their turn)
    int unplayed;        // came but did not play: came after their turn
    double maxWaitMs;    // the longest wait of a packet in the last second
    double meanWaitMs;   // at most, over the last second
    double maxBacklogMs; // the deepest the backlog went, at an arrival
    double jitterMs;     // measured at the end, at most
};

class PlaybackDepthPatterns : public PlaybackDepth, public testing::WithParamInterface<PatternCase> {};

TEST_P(PlaybackDepthPatterns, PlaysEveryPacketThatCameInTimeAsDeepAsTheJitterNeeds)
{
    const PatternCase& c = GetParam();
    Run(c.arrivals);
    uint32_t last = 0;
    for (const Arrival& a : c.arrivals) {
        last = std::max(last, a.atMs);
    }
    const auto [maxWait, meanWait] = Waits(last - 1000);
    std::cout << c.name << ": lost " << playback->GetLost() << ", dropped " << playback->GetDropped()
              << ", jitter " << playback->GetJitterMs() << ", last second's waits max " << maxWait << " mean "
              << meanWait << ", deepest backlog " << maxBacklogMs << "\n";
    EXPECT_EQ(playback->GetLost(), c.lost);
    EXPECT_EQ(Unplayed(), c.unplayed);
    EXPECT_EQ(playback->GetDropped() > 0, std::string(c.name) == "BurstAfterAStall");
    EXPECT_LE(maxWait, c.maxWaitMs);
    EXPECT_LE(meanWait, c.meanWaitMs);
    EXPECT_LE(maxBacklogMs, c.maxBacklogMs);
    EXPECT_LE(playback->GetJitterMs(), c.jitterMs);
    // Every packet plays after it arrived, in number order.
    uint32_t previous = 0;
    for (const auto& [number, p] : played) {
        if (p.played && p.arrived) {
            EXPECT_GE(p.playedMs, p.arrivedMs) << "packet " << number;
        }
        if (p.played && c.arrivals.front().number < 65000) {
            EXPECT_GE(p.playedMs, previous) << "packet " << number;
            previous = p.playedMs;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaybackDepthPatterns,
    testing::Values(
        // In time: each packet waits the margin and at most one piece more.
        PatternCase{"Steady", Steady(150), 0, 0, 6, 6, 30, 1},
        // Delays of 0 to 30 ms: the depth covers them.
        PatternCase{"SteadyWithJitter", WithJitter(Steady(250), 30, 7), 0, 0, 40, 24, 60, 31},
        // 300 ms held up, then all at once: they all play, none lost; the backlog they make is
        // left out again (the tone has no quiet packets) and the depth is back within seconds.
        PatternCase{"BurstAfterAStall", WithStall(Steady(300), 50, 300), 0, 0, 35, 30, 340, 5},
        // Every other packet after its follower: the depth takes the 21 ms in. (The very first
        // packet to come, 101, starts the playback, so 100 is behind it.)
        PatternCase{"ReorderedByOne", SwappedPairs(Steady(150)), 0, 1, 30, 20, 50, 22},
        // Every tenth packet lost: silence in its place, counted (all but the last, which
        // nothing follows).
        PatternCase{"Loss", WithoutEvery(Steady(150), 10), 14, 0, 6, 6, 40, 1},
        // The sender's counter wraps from 65535 to 0.
        PatternCase{"CounterWrap", Steady(150, 65500), 0, 0, 6, 6, 30, 1}),
    CaseName<PatternCase>);

TEST_F(PlaybackDepth, ABacklogLosesItsQuietPacketsAndKeepsTheVoice)
{
    // 1 s of voice, 1 s of silence, 1 s of voice; the first 300 ms of the silence are held up
    // and come at once. The backlog they make is taken out of the silence.
    for (uint16_t number = 150; number < 200; ++number) {
        quiet.insert(number);
    }
    Run(WithStall(Steady(150), 50, 300));
    std::vector<int16_t> heard = rig.device->TakeSpeakerSamples();
    int loudMs = 0;
    for (const test::SoundRun& run : test::LoudRuns(heard, CSoundSystem::kMixRate)) {
        loudMs += run.lengthMs;
    }
    EXPECT_NEAR(loudMs, 2000, 30); // all of the voice
    EXPECT_GT(playback->GetDropped(), 5);
    EXPECT_EQ(playback->GetLost(), 0);
    // The voice after the silence waits no longer than the depth (the end of the burst was 40
    // ms late) and a piece.
    const auto [maxWait, meanWait] = Waits(2000);
    EXPECT_LE(maxWait, 40 + CPlayback::kMarginMs + CPlayback::kPieceMs);
}

std::vector<Arrival> Joined(std::vector<Arrival> first, const std::vector<Arrival>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

struct TalkCase {
    const char* name;
    std::vector<Arrival> arrivals;
    int spurts; // talking, then silent, this many times
};

class PlaybackTalking : public PlaybackDepth, public testing::WithParamInterface<TalkCase> {};

TEST_P(PlaybackTalking, OneTalkingAndOneSilentNoticePerTalkSpurt)
{
    const TalkCase& c = GetParam();
    Run(c.arrivals, 3000);
    std::vector<Notice> expected;
    for (int i = 0; i < c.spurts; ++i) {
        expected.push_back({test::Kind<UserTalking>, kTalkerId});
        expected.push_back({test::Kind<UserSilent>, kTalkerId});
    }
    EXPECT_EQ(rig.notices.Take(), expected);
    EXPECT_FALSE(playback->IsTalking());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaybackTalking,
    testing::Values(TalkCase{"OnePacket", Steady(1), 1}, TalkCase{"SteadySpurt", Steady(100), 1},
                    TalkCase{"SpurtWithJitter", WithJitter(Steady(100), 30, 3), 1},
                    // A lost packet is a packet's silence, shorter than the silent mark.
                    TalkCase{"SpurtWithALostPacket", WithoutEvery(Steady(100), 40), 1},
                    TalkCase{"TwoSpurts", Joined(Steady(50), Steady(50, 150, 2000)), 2},
                    // Nothing is heard while the network holds the packets up.
                    TalkCase{"StallInTheSpurt", WithStall(Steady(100), 50, 300), 2}),
    CaseName<TalkCase>);

} // namespace
} // namespace parlavox
