// Two clients against the real server: the path each sees of the other (direct, relayed by the
// server's rule, relayed after a direct path carried nothing, relayed by one's own setting),
// measured by the probes straight or through the server; voice flows on the path shown.

#include <gtest/gtest.h>

#include "client/TestClient.h"
#include "client/TestServer.h"
#include "support/LineValues.h"
#include "support/RawClient.h"
#include "support/UdpPathProxy.h"

namespace parlavox::test {
namespace {

Timing ProbingTiming()
{
    Timing timing = ShortTiming();
    timing.pathProbePeriod = 20; // the registration window is 10 x 20 ms
    return timing;
}

std::vector<uint8_t> Payload(uint8_t fill)
{
    return std::vector<uint8_t>(20, fill);
}

TEST(PathProbeTest, EachSeesTheOthersPathAsItIsWithARoundTripAndTheVoiceTakesIt)
{
    struct Case {
        const char* name;
        bool routers;      // each behind a router that lets in only the server's datagrams
        bool tryDirect;    // both switch "forward" off for the other
        bool annOnlyRelay; // ann: "Send my voice only through the server"
        const char* annSees;
        const char* bobSees;
        bool bobSeesAnnHidden;
    };
    const Case cases[] = {
        {"the server's rule", false, false, false, "relayed: forced by the server",
         "relayed: forced by the server", false},
        {"switched to direct", false, true, false, "direct", "direct", false},
        {"direct path blocked", true, true, false, "relayed: no direct path (his router)",
         "relayed: no direct path (his router)", false},
        {"ann relays all her voice", false, true, true,
         "relayed: you send your voice only through the server", "relayed: forced by the server", true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        auto server = StartTestServer("Test server", ProbingTiming());
        ASSERT_NE(server, nullptr);
        const uint16_t soundPort = server->Core().GetSoundPort();
        CUdpPathProxy annRouter(soundPort, 0, 0, true);
        CUdpPathProxy bobRouter(soundPort, 0, 0, true);
        TestClient ann(ProbingTiming());
        TestClient bob(ProbingTiming());
        ann.client->SetVoiceThroughServer(row.annOnlyRelay);
        ASSERT_TRUE(ann.ConnectAndLogin(server->Core().GetHostPort(),
                                        row.routers ? annRouter.Port() : soundPort, "ann"));
        ASSERT_TRUE(bob.ConnectAndLogin(server->Core().GetHostPort(),
                                        row.routers ? bobRouter.Port() : soundPort, "bob"));
        ASSERT_TRUE(WaitUntil([&] { return ann.HasUser(bob.MyId()) && bob.HasUser(ann.MyId()); }));
        if (row.tryDirect) {
            ann.client->SetUserForward(bob.MyId(), false);
            bob.client->SetUserForward(ann.MyId(), false);
        }
        // The path settles and a probe has been answered on it.
        const auto settled = [](const TestClient& viewer, int32_t id, const std::string& text) {
            return WaitUntil([&] {
                const std::optional<PathFigures> figures = viewer.client->GetPathFigures(id);
                return figures && PathText(*figures) == text && figures->rttMs.has_value();
            });
        };
        EXPECT_TRUE(settled(ann, bob.MyId(), row.annSees));
        EXPECT_TRUE(settled(bob, ann.MyId(), row.bobSees));
        const std::optional<PathFigures> annAsSeen = bob.client->GetPathFigures(ann.MyId());
        ASSERT_TRUE(annAsSeen);
        EXPECT_TRUE(annAsSeen->probes);
        EXPECT_EQ(annAsSeen->addressHidden, row.bobSeesAnnHidden);

        // The voice goes as the path says, both ways.
        const auto heard = [](TestClient& speaker, const TestClient& listener, uint8_t fill) {
            return WaitUntil([&] {
                speaker.client->Voice().SendVoicePacket(Payload(fill));
                for (const StoredPacket& packet : listener.playback.Packets()) {
                    if (packet.payload == Payload(fill))
                        return true;
                }
                return false;
            });
        };
        EXPECT_TRUE(heard(ann, bob, 1));
        EXPECT_TRUE(heard(bob, ann, 2));
    }
}

} // namespace
} // namespace parlavox::test

namespace parlavox::test {
namespace {

TEST(PathProbeTest, HiddenAddressesRelayOurClientsAndAPlainOneBothWays)
{
    ServerOptions options;
    options.timing = ProbingTiming();
    auto server = std::make_unique<CServerThread>(options);
    ServerSettings settings;
    settings.hideAddresses = true;
    server->Core().SetSettings(settings);
    ASSERT_TRUE(server->Core().Start("Hidden", "", 0, 0));
    const uint16_t hostPort = server->Core().GetHostPort();
    const uint16_t soundPort = server->Core().GetSoundPort();
    TestClient ann(ProbingTiming());
    TestClient bob(ProbingTiming());
    TestClient plain(ProbingTiming());
    plain.client->SetWantedExtensions({});
    ASSERT_TRUE(ann.ConnectAndLogin(hostPort, soundPort, "ann"));
    ASSERT_TRUE(bob.ConnectAndLogin(hostPort, soundPort, "bob"));
    ASSERT_TRUE(plain.ConnectAndLogin(hostPort, soundPort, "plain"));
    TestClient* all[] = {&ann, &bob, &plain};
    for (TestClient* viewer : all) {
        for (TestClient* other : all) {
            if (viewer == other)
                continue;
            ASSERT_TRUE(WaitUntil([&] { return viewer->HasUser(other->MyId()); }));
            // Nobody learns anybody's address.
            viewer->WithPicture([&](const ClientPicture& picture) {
                EXPECT_EQ(picture.FindUser(other->MyId())->GetAddress(), "0.0.0.0");
                EXPECT_EQ(picture.FindUser(other->MyId())->GetSoundPort(), 0);
            });
            // Even a user who switches "forward" off is reached through the server.
            viewer->client->SetUserForward(other->MyId(), false);
        }
    }
    const auto heard = [](TestClient& speaker, const TestClient& listener, uint8_t fill) {
        return WaitUntil([&] {
            speaker.client->Voice().SendVoicePacket(Payload(fill));
            for (const StoredPacket& packet : listener.playback.Packets()) {
                if (packet.payload == Payload(fill) && packet.userId == speaker.MyId())
                    return true;
            }
            return false;
        });
    };
    uint8_t fill = 1;
    for (TestClient* speaker : all) {
        for (TestClient* listener : all) {
            if (speaker != listener) {
                EXPECT_TRUE(heard(*speaker, *listener, fill++));
            }
        }
    }
    // Ours see each other relayed with a round trip; the plain client answers no probe, and its
    // path is where its voice came from.
    EXPECT_TRUE(WaitUntil([&] {
        const std::optional<PathFigures> bobSeen = ann.client->GetPathFigures(bob.MyId());
        return bobSeen && bobSeen->rttMs && PathText(*bobSeen) == "relayed: forced by the server";
    }));
    const std::optional<PathFigures> plainSeen = ann.client->GetPathFigures(plain.MyId());
    ASSERT_TRUE(plainSeen);
    EXPECT_FALSE(plainSeen->probes);
    EXPECT_FALSE(plainSeen->rttMs);
    EXPECT_EQ(plainSeen->path, VoicePath::Relayed);
    EXPECT_TRUE(plainSeen->addressHidden);
}

TEST(PathProbeTest, AProbeIsAnsweredOnlyFromTheUsersEndpointOrTheServer)
{
    auto server = StartTestServer("Test server", ProbingTiming());
    ASSERT_NE(server, nullptr);
    const uint16_t soundPort = server->Core().GetSoundPort();
    TestClient ann(ProbingTiming());
    ASSERT_TRUE(ann.ConnectAndLogin(server->Core().GetHostPort(), soundPort, "ann"));
    CRawClient peer;
    ASSERT_TRUE(peer.Connect(server->Core().GetHostPort()));
    ASSERT_NE(peer.ReadWelcome(), 0);
    ASSERT_TRUE(peer.Send(BuildProtocol()));
    ASSERT_TRUE(peer.Send("extensions names=\"probe\"\r\n"));
    ASSERT_TRUE(peer.Register(soundPort));
    ASSERT_TRUE(peer.Send(BuildConnect("peer", "", 1, 320, 20, 6)));
    const std::optional<std::string> aboutAnn = peer.ReadUntil(cmd::AddUser);
    ASSERT_TRUE(aboutAnn);
    const auto annPort = static_cast<uint16_t>(IntField(*aboutAnn, "soundport"));
    ASSERT_NE(annPort, 0);
    ASSERT_TRUE(WaitUntil([&] {
        const std::optional<PathFigures> figures = ann.client->GetPathFigures(peer.Id());
        return figures && figures->probes;
    }));

    uint16_t sequence = 1;
    const auto probe = [&] {
        return BuildPathProbeDatagram(PathProbe{SOUND_PATH_PROBE, static_cast<uint16_t>(peer.Id()),
                                                static_cast<uint16_t>(ann.MyId()), sequence++, 0});
    };
    const auto answered = [&] {
        return WaitUntil([&] {
            return peer.SendDatagram(probe(), annPort) && peer.ReceiveDatagramOfType(SOUND_PATH_ANSWER, 100);
        });
    };
    ASSERT_TRUE(answered());
    // A stranger's probe naming the peer: then the peer's own, whose answer comes after any
    // answer to the stranger's would have been sent.
    CRawClient stranger;
    ASSERT_TRUE(stranger.OpenSound());
    ASSERT_TRUE(stranger.SendDatagram(probe(), annPort));
    ASSERT_TRUE(answered());
    EXPECT_FALSE(stranger.ReceiveDatagram(0));
}

} // namespace
} // namespace parlavox::test
