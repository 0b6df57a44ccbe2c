// The path watch on its own: when a direct path falls back to the server, what is probed and
// how, the round trips of the answers and the counts of the last ten seconds.

#include <gtest/gtest.h>

#include "client/PathWatch.h"

namespace parlavox::test {
namespace {

constexpr uint32_t kFallbackMs = 1000;
constexpr uint16_t kMe = 1;
constexpr int32_t kPeer = 7;
const asio::ip::udp::endpoint kPeerEndpoint(asio::ip::make_address_v4("127.0.0.1"), 40007);
const asio::ip::udp::endpoint kStranger(asio::ip::make_address_v4("127.0.0.1"), 40999);

PathPeer Peer(bool forward, bool probes)
{
    return PathPeer{kPeer, kPeerEndpoint, forward, probes, false};
}

std::optional<PlaybackFigures> NoCounts(int32_t)
{
    return std::nullopt;
}

std::vector<ProbeToSend> TickAt(CPathWatch& watch, uint32_t now, bool& changed)
{
    return watch.Tick(now, kMe, true, NoCounts, changed);
}

TEST(PathWatchTest, ADirectPathThatCarriesNothingWithinTheWindowFallsBackToTheServer)
{
    struct Case {
        const char* name;
        bool forward;
        bool probes;
        std::optional<uint32_t> heardAt; // a datagram straight from the user's endpoint
        bool fromStranger;               // ... or from another endpoint, which does not count
        uint32_t checkAt;
        bool fellBack;
        std::string text;
    };
    const Case cases[] = {
        {"silent", false, true, std::nullopt, false, kFallbackMs + 1, true,
         "relayed: no direct path (his router)"},
        {"not yet", false, true, std::nullopt, false, kFallbackMs, false, "direct"},
        {"heard in time", false, true, 600, false, kFallbackMs + 1, false, "direct"},
        {"heard, then silent", false, true, 600, false, 600 + kFallbackMs + 1, true,
         "relayed: no direct path (his router)"},
        {"a stranger is no path", false, true, 600, true, kFallbackMs + 1, true,
         "relayed: no direct path (his router)"},
        {"the server relays him", true, true, std::nullopt, false, kFallbackMs + 1, false,
         "relayed: forced by the server"},
        // A plain peer is not probed, so his silence says nothing; his path is not known.
        {"plain peer", false, false, std::nullopt, false, kFallbackMs + 1, false, "\xE2\x80\x94"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        CPathWatch watch(kFallbackMs);
        watch.Follow({Peer(test.forward, test.probes)}, 0);
        bool changed = false;
        if (test.heardAt) {
            TickAt(watch, *test.heardAt - 1, changed);
            watch.Heard(kPeer, test.fromStranger ? kStranger : kPeerEndpoint, false, *test.heardAt);
        }
        TickAt(watch, test.checkAt, changed);
        EXPECT_EQ(changed, test.fellBack);
        EXPECT_EQ(watch.Forwarded(kPeer), test.fellBack);
        const auto figures = watch.Figures(kPeer, std::nullopt);
        ASSERT_TRUE(figures);
        EXPECT_EQ(PathText(*figures), test.text);
    }
}

TEST(PathWatchTest, ProbesGoOncePerTickTheWayTheVoiceGoesAndTheirAnswersGiveTheRoundTrip)
{
    CPathWatch watch(kFallbackMs);
    const int32_t relayedPeer = 9;
    const int32_t plainPeer = 11;
    watch.Follow({Peer(false, true), PathPeer{relayedPeer, std::nullopt, true, true, true},
                  PathPeer{plainPeer, kPeerEndpoint, false, false, false}},
                 0);
    bool changed = false;
    std::vector<ProbeToSend> probes = TickAt(watch, 100, changed);
    ASSERT_EQ(probes.size(), 2u); // none to the plain peer
    EXPECT_FALSE(probes[0].relayed);
    EXPECT_EQ(probes[0].to, kPeerEndpoint);
    EXPECT_TRUE(probes[1].relayed);
    const auto first = ReadPathProbe(probes[0].datagram);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, SOUND_PATH_PROBE);
    EXPECT_EQ(first->senderId, kMe);
    EXPECT_EQ(first->recipientId, kPeer);
    EXPECT_EQ(first->sentTick, 100u);
    EXPECT_FALSE(watch.Figures(kPeer, std::nullopt)->rttMs);

    watch.Answered(AnswerTo(*first), 140);
    EXPECT_EQ(watch.Figures(kPeer, std::nullopt)->rttMs, 40.0);
    // The same answer twice, and one for a probe never sent, change nothing new.
    PathProbe unsent = AnswerTo(*first);
    unsent.sequence = 5000;
    watch.Answered(unsent, 150);
    probes = TickAt(watch, 1100, changed);
    watch.Answered(AnswerTo(*ReadPathProbe(probes[0].datagram)), 1160);
    EXPECT_EQ(watch.Figures(kPeer, std::nullopt)->rttMs, 50.0); // the mean of 40 and 60
    // No answer for a whole window: the round trip is not known any more.
    for (uint32_t now = 2100; now <= 13100; now += 1000)
        TickAt(watch, now, changed);
    EXPECT_FALSE(watch.Figures(kPeer, std::nullopt)->rttMs);

    const auto hidden = watch.Figures(relayedPeer, std::nullopt);
    EXPECT_TRUE(hidden->addressHidden);
    EXPECT_EQ(PathText(*hidden), "relayed: forced by the server");
}

TEST(PathWatchTest, CountsAreThoseOfTheLastTenSecondsAndAPlainPeersPathIsWhereHisVoiceCameFrom)
{
    CPathWatch watch(kFallbackMs);
    watch.Follow({PathPeer{kPeer, kPeerEndpoint, false, false, false}}, 0);
    // 50 packets a second; from the sixth second on one a second is lost and one comes late.
    const auto countsAt = [](uint32_t second) {
        const int bad = second > 5 ? static_cast<int>(second - 5) : 0;
        return PlaybackFigures{static_cast<int>(50 * second), bad, -1, bad, 3.5, 42.0};
    };
    uint32_t second = 0;
    bool changed = false;
    for (; second <= 20; ++second) {
        watch.Tick(
            second * 1000, kMe, true, [&](int32_t) { return std::optional(countsAt(second)); }, changed);
    }
    const uint32_t now = second - 1;
    auto figures = watch.Figures(kPeer, countsAt(now));
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->received, 500);
    EXPECT_EQ(figures->lost, 10);
    EXPECT_EQ(figures->late, 10);
    EXPECT_DOUBLE_EQ(LossPercent(*figures), 2.0); // 10 of the 500 slots
    EXPECT_EQ(figures->jitterMs, 3.5);
    EXPECT_EQ(figures->depthMs, 42.0);
    EXPECT_EQ(PathText(*figures), "\xE2\x80\x94");

    // His voice came through the server, then straight.
    watch.Heard(kPeer, kStranger, true, 21000);
    EXPECT_EQ(watch.Figures(kPeer, std::nullopt)->path, VoicePath::Relayed);
    watch.Heard(kPeer, kPeerEndpoint, false, 21100);
    EXPECT_EQ(watch.Figures(kPeer, std::nullopt)->path, VoicePath::Direct);

    // Came back with a new playback: its counts start again.
    figures = watch.Figures(kPeer, PlaybackFigures{30, 0, -1, 0, 0, 0});
    EXPECT_EQ(figures->received, 30);
}

} // namespace
} // namespace parlavox::test
