// Two parlavox-cli users see each other's voice path as it is: direct, relayed by the server's
// rule, or relayed after the direct path carried nothing; with the round trip and the loss the
// routers between them (CUdpPathProxy) made.

#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "e2e/E2eFixture.h"
#include "support/UdpPathProxy.h"

namespace parlavox::e2e {
namespace {

// The user `id` in a stats event's list, or nothing.
std::optional<JsonValue> UserIn(const JsonValue& stats, int64_t id)
{
    if (const JsonValue* users = stats.Find("users")) {
        for (const JsonValue& user : users->items) {
            if (user.Number("id") == id)
                return user;
        }
    }
    return std::nullopt;
}

// Asks for the stats until the figures of user `id` satisfy `done` (each answer waited for,
// the next asked a quarter of a second later); the last figures seen.
std::optional<JsonValue> StatsUntil(CCliProcess& cli, int64_t id, int& asked,
                                    const std::function<bool(const JsonValue&)>& done,
                                    std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    std::optional<JsonValue> last;
    while (std::chrono::steady_clock::now() < end) {
        if (!cli.Send("stats"))
            return last;
        const auto stats = cli.WaitForEvent("stats", nullptr, kWait, ++asked);
        if (!stats)
            return last;
        last = UserIn(*stats, id);
        if (last && done(*last))
            return last;
        std::this_thread::sleep_for(std::chrono::milliseconds(250)); // the polling interval
    }
    return last;
}

struct PathCase {
    const char* name;
    bool proxied;     // each user behind a router of its own
    int dropEvery;    // of the speaker's voice and probes, at his router (0: none)
    int delayMs;      // at each router, each way
    bool blockDirect; // the routers let in only the server's datagrams
    bool tryDirect;   // both switch "forward" off for the other
    const char* path;
    const char* why;
    double rttLow, rttHigh;   // ms: the routers' delays, give or take a loaded machine
    double lossLow, lossHigh; // share of the listener's slots of the last 10 s
};

TEST(CliPathTest, EachSeesTheOthersPathWithTheRoundTripAndLossTheRoutersMade)
{
    const PathCase cases[] = {
        // 127.0.0.1 is relayed by the server's rule; switched off, voice goes straight.
        {"direct", false, 0, 0, false, true, "direct", "direct", 0, 40, 0, 0.02},
        {"relayed by the server", true, 0, 0, false, false, "relayed", "relayed: forced by the server", 0, 40,
         0, 0.02},
        // Relayed, four router passes of 30 ms each way round; one in ten of his datagrams lost.
        {"relayed, lossy and slow", true, 10, 30, false, false, "relayed", "relayed: forced by the server",
         110, 200, 0.06, 0.16},
        // Switched to direct, but the routers let nothing in from the other user: after the
        // registration window the voice goes through the server again, and says why.
        {"direct path blocked", true, 0, 0, true, true, "relayed", "relayed: no direct path (his router)", 0,
         40, 0, 0.05},
    };
    for (const PathCase& row : cases) {
        SCOPED_TRACE(row.name);
        CTempFolder folder;
        CServerProcess server;
        ASSERT_TRUE(server.Start(folder)) << server.Process().Describe();
        const auto soundPort = static_cast<uint16_t>(server.SoundPort());
        test::CUdpPathProxy listenerRouter(soundPort, 0, row.delayMs, row.blockDirect);
        test::CUdpPathProxy speakerRouter(soundPort, row.dropEvery, row.delayMs, row.blockDirect);
        const auto portFor = [&](const test::CUdpPathProxy& router) {
            return std::to_string(row.proxied ? router.Port() : soundPort);
        };
        const std::string host = std::to_string(server.HostPort());
        CCliProcess listener;
        ASSERT_TRUE(listener.Start(folder, "listener",
                                   {"127.0.0.1", "--port", host, "--sound-port", portFor(listenerRouter),
                                    "--nick", "Listener", "--json"}));
        const auto listenerIn = listener.WaitForEvent("logged-in");
        ASSERT_TRUE(listenerIn) << listener.Process().Describe();
        // Quality 10 packs two frames per packet: 25 packets a second.
        CCliProcess speaker;
        ASSERT_TRUE(
            speaker.Start(folder, "speaker",
                          {"127.0.0.1", "--port", host, "--sound-port", portFor(speakerRouter), "--nick",
                           "Speaker", "--quality", "10", "--transmit", "always", "--json"}));
        const auto speakerIn = speaker.WaitForEvent("logged-in");
        ASSERT_TRUE(speakerIn) << speaker.Process().Describe();
        const int64_t speakerId = speakerIn->Number("id");
        const int64_t listenerId = listenerIn->Number("id");
        ASSERT_TRUE(listener.WaitForEvent("user-added")) << listener.Process().Describe();
        ASSERT_TRUE(speaker.WaitForEvent("user-added")) << speaker.Process().Describe();
        if (row.tryDirect) {
            ASSERT_TRUE(listener.Send("forward " + std::to_string(speakerId) + " off"));
            ASSERT_TRUE(speaker.Send("forward " + std::to_string(listenerId) + " off"));
        }

        // The path as expected, a round trip, and a whole window of voice since then.
        int listenerAsked = 0;
        int speakerAsked = 0;
        std::optional<int64_t> settledAt;
        const auto heard = StatsUntil(
            listener, speakerId, listenerAsked,
            [&](const JsonValue& user) {
                if (user.String("why") != row.why || user.Number("rtt_ms") < 0)
                    return false;
                if (!settledAt)
                    settledAt = user.Number("received");
                // 11 s of packets since: the window holds only the settled path's.
                return user.Number("received") - *settledAt >= 11 * 25;
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(heard) << listener.Process().Describe();
        const auto seen = StatsUntil(
            speaker, listenerId, speakerAsked,
            [&](const JsonValue& user) {
                return user.String("why") == row.why && user.Number("rtt_ms") >= 0;
            },
            std::chrono::seconds(30));
        ASSERT_TRUE(seen) << speaker.Process().Describe();

        const int64_t received = heard->Number("received_10s");
        const int64_t lost = heard->Number("lost_10s");
        const double share =
            received + lost > 0 ? static_cast<double>(lost) / static_cast<double>(received + lost) : 1;
        std::cout << row.name << ": " << heard->String("why") << ", rtt " << heard->Number("rtt_ms")
                  << " ms (his " << seen->Number("rtt_ms") << " ms), lost " << lost << " of "
                  << received + lost << ", jitter " << heard->Number("jitter_ms") << " ms, depth "
                  << heard->Number("depth_ms") << " ms\n";
        for (const JsonValue* user : {&*heard, &*seen}) {
            EXPECT_EQ(user->String("path"), row.path);
            EXPECT_GE(user->Number("rtt_ms"), row.rttLow);
            EXPECT_LE(user->Number("rtt_ms"), row.rttHigh);
        }
        EXPECT_GE(received, 200) << listener.Process().Describe();
        EXPECT_GE(share, row.lossLow);
        EXPECT_LE(share, row.lossHigh);
        ASSERT_TRUE(listener.Send("quit"));
        ASSERT_TRUE(speaker.Send("quit"));
        EXPECT_EQ(listener.Process().WaitForExit(kWait), 0);
        EXPECT_EQ(speaker.Process().WaitForExit(kWait), 0);
    }
}

} // namespace
} // namespace parlavox::e2e
