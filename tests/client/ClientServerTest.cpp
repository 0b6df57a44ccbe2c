// Clients against the real server in the same process: login, the picture the handlers build,
// messages, kicks, the server's quit, and voice through the relay and directly.

#include <gtest/gtest.h>

#include "client/ClientAudio.h"
#include "client/SessionView.h"
#include "client/TestClient.h"
#include "client/TestServer.h"
#include "support/UdpNat.h"

namespace parlavox::test {
namespace {

class ClientWithServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = StartTestServer("Test server");
        ASSERT_NE(server, nullptr);
    }
    // A logged-in client; its own notices up to `accepted` are cleared.
    std::unique_ptr<TestClient> Login(const std::string& nick)
    {
        auto c = std::make_unique<TestClient>();
        EXPECT_TRUE(c->ConnectAndLogin(server->Core().GetHostPort(), server->Core().GetSoundPort(), nick));
        return c;
    }
    // Waits until `observer` has `id` (or, with `present` false, no longer has it) in its picture.
    static bool WaitForUser(const TestClient& observer, int32_t id, bool present = true)
    {
        return WaitUntil([&] { return observer.HasUser(id) == present; });
    }
    uint64_t Relayed() const { return server->Core().GetStats().relayedDatagrams; }
    uint64_t Closed() const { return server->Core().GetStats().closedConnections; }
    // The server closes a connection it ends once the client has closed its side, which the
    // client does in the same handler that would report a lost connection.
    bool WaitForClosed(uint64_t count) const
    {
        return WaitUntil([&] { return Closed() >= count; });
    }

    std::unique_ptr<CServerThread> server;
};

std::vector<uint8_t> Payload(std::size_t length, uint8_t fill)
{
    return std::vector<uint8_t>(length, fill);
}

TEST_F(ClientWithServer, LoginGivesTheNoticesInOrderAndFillsMyself)
{
    TestClient a;
    ASSERT_TRUE(a.Connect(server->Core().GetHostPort(), server->Core().GetSoundPort()));
    ASSERT_TRUE(a.sink.WaitFor(Kind<Connected>));
    EXPECT_EQ(a.sink.Kinds(), std::vector<std::size_t>{Kind<Connected>});
    a.client->Login("alice", "");
    ASSERT_TRUE(a.sink.WaitFor(Kind<Accepted>));
    // A second user is announced after everything of alice's own login.
    auto b = Login("bob");
    ASSERT_TRUE(a.sink.WaitFor(Kind<UserAdded>));
    // accepted, then the tree (the root alone), then the users of the root.
    EXPECT_EQ(a.sink.Notices(), (std::vector<Notice>{{Kind<Connected>, 0, 0},
                                                     {Kind<Accepted>, 0, 0},
                                                     {Kind<ChannelsAdded>, 0, 0},
                                                     {Kind<UserAdded>, b->MyId(), 0}}));

    const CodecFigures announced = CClientAudio::CodecFiguresOf(1, 4, -1);
    a.WithPicture([&](const ClientPicture& c) {
        const CClientUser& me = *c.GetMyself();
        EXPECT_EQ(me.GetUserID(), a.client->GetMyId());
        EXPECT_EQ(me.GetNickname(), "alice");
        EXPECT_EQ(me.GetAddress(), "127.0.0.1");
        EXPECT_EQ(me.GetSoundPort(), a.client->GetLocalSoundPort());
        EXPECT_EQ(me.GetBandMode(), 1);
        EXPECT_EQ(me.GetFrameSize(), announced.frameSize);
        EXPECT_EQ(me.GetEncodedFrameSize(), announced.encodedFrameSize);
        EXPECT_EQ(me.GetFramesPerPacket(), announced.framesPerPacket);
        EXPECT_EQ(c.GetMyChannel(), c.GetRootChannel());
        EXPECT_EQ(c.serverName, "Test server");
        return 0;
    });
    EXPECT_EQ(announced.frameSize, 320);
    EXPECT_EQ(announced.encodedFrameSize, 32);
    EXPECT_EQ(announced.framesPerPacket, 4);
}

TEST_F(ClientWithServer, UsersOfOtherChannelsAreSeenAndWrittenToButNeverGetVoice)
{
    auto a = Login("alice"); // sees everyone, as our clients do by default
    TestClient plain;
    plain.client->SetWantedExtensions({});
    ASSERT_TRUE(plain.ConnectAndLogin(server->Core().GetHostPort(), server->Core().GetSoundPort(), "plain"));
    auto b = Login("bob");
    ASSERT_TRUE(a->sink.WaitFor(Notice{Kind<UserAdded>, b->MyId(), 0}));
    ASSERT_TRUE(WaitUntil([&] { return a->HasPlayback(b->MyId()); }));

    b->client->JoinChannel("/Other/", "", "");
    ASSERT_TRUE(a->sink.WaitFor(Notice{Kind<PresenceChanged>, b->MyId(), 0}));
    ASSERT_TRUE(WaitForUser(plain, b->MyId(), false));
    a->WithPicture([&](const ClientPicture& c) {
        EXPECT_EQ(c.FindUser(b->MyId()), nullptr); // not in my channel's users, so not in my routes
        const auto seen = c.presence.find(b->MyId());
        EXPECT_TRUE(seen != c.presence.end() && seen->second.channelPath == "/Other/");
        return 0;
    });
    EXPECT_FALSE(a->Sound(b->MyId()).has_value()); // its playback ended with its move
    b->client->ChangeStatus(1, "elsewhere");
    ASSERT_TRUE(a->sink.WaitFor(Kind<PresenceChanged>, 2));
    ASSERT_TRUE(WaitUntil([&] {
        return a->WithPicture([&](const ClientPicture& c) { return c.presence.at(b->MyId()).statusMode; }) ==
               1;
    }));
    EXPECT_FALSE(a->Sound(b->MyId()).has_value());

    b->client->SendTextMessage(a->MyId(), "from the other channel");
    ASSERT_TRUE(a->sink.WaitFor(Kind<MessageReceived>));
    const auto events = a->sink.Events();
    const auto received =
        std::ranges::find_if(events, [](const parlavox::Notice& n) { return n.Is<MessageReceived>(); });
    EXPECT_TRUE(received->Get<MessageReceived>()->senderKnown);
    EXPECT_EQ(plain.sink.Count(Kind<PresenceChanged>), 0);

    const int32_t bobId = b->MyId();
    b->client->SendQuit();
    ASSERT_TRUE(a->sink.WaitFor(Notice{Kind<PresenceGone>, bobId, 0}));
    EXPECT_EQ(a->WithPicture([](const ClientPicture& c) { return c.presence.size(); }), 0u);
}

TEST_F(ClientWithServer, UsersAreAddedUpdatedAndRemoved)
{
    auto a = Login("alice");
    auto b = Login("bob");
    ASSERT_TRUE(a->sink.WaitFor(Notice{Kind<UserAdded>, b->MyId(), 0}));
    ASSERT_TRUE(WaitForUser(*b, a->MyId()));
    a->WithPicture([&](const ClientPicture& c) {
        const CClientUser* bob = c.FindUser(b->MyId());
        EXPECT_EQ(bob->GetNickname(), "bob");
        EXPECT_EQ(bob->GetAddress(), "127.0.0.1");
        EXPECT_EQ(bob->GetSoundPort(), b->client->GetLocalSoundPort());
        EXPECT_EQ(bob->GetForward(), 1); // loop-back addresses go through the server
        EXPECT_EQ(bob->GetChannel(), c.GetRootChannel());
        return 0;
    });
    EXPECT_TRUE(a->HasPlayback(b->MyId())); // in my channel
    ASSERT_EQ(a->playback.Created().size(), 1u);
    EXPECT_EQ(a->playback.Created()[0].second.encodedFrameSize, 32);

    b->client->ChangeStatus(1, "out \"for lunch\"");
    ASSERT_TRUE(a->sink.WaitFor(Notice{Kind<UserUpdated>, b->MyId(), 0}));
    a->WithPicture([&](const ClientPicture& c) {
        EXPECT_EQ(c.FindUser(b->MyId())->GetStatusMode(), 1);
        EXPECT_EQ(c.FindUser(b->MyId())->GetStatusMessage(), "out \"for lunch\"");
        return 0;
    });
    // The one who changed it has it on myself and hears of it.
    ASSERT_TRUE(b->sink.WaitFor(Notice{Kind<MyselfUpdated>, b->MyId(), 0}));
    EXPECT_EQ(b->WithPicture([](const ClientPicture& c) { return c.GetMyself()->GetStatusMode(); }), 1);
    b->sink.Clear();

    b->client->ChangeNick("robert");
    ASSERT_TRUE(b->sink.WaitFor(Notice{Kind<MyselfUpdated>, b->MyId(), 0}));
    EXPECT_EQ(b->WithPicture([](const ClientPicture& c) { return c.GetMyself()->GetNickname(); }), "robert");
    ASSERT_TRUE(WaitUntil([&] {
        return a->WithPicture([&](const ClientPicture& c) { return c.FindUser(b->MyId())->GetNickname(); }) ==
               "robert";
    }));

    const int32_t bobId = b->MyId();
    b->client->SendQuit();
    ASSERT_TRUE(a->sink.WaitFor(Notice{Kind<UserRemoved>, bobId, 0}));
    EXPECT_FALSE(a->HasUser(bobId));
    EXPECT_EQ(a->playback.Live(), 0);
}

TEST_F(ClientWithServer, JoinedEmptiesTheOldChannel)
{
    auto a = Login("alice");
    auto b = Login("bob");
    ASSERT_TRUE(WaitForUser(*a, b->MyId()));
    ASSERT_TRUE(WaitForUser(*b, a->MyId()));

    b->client->JoinChannel("/Room/", "", "Talk here");
    // Alice sees the new channel, and bob leave the root.
    ASSERT_TRUE(a->sink.WaitFor(Notice{Kind<UserRemoved>, b->MyId(), 0}));
    a->WithPicture([&](const ClientPicture& c) {
        const CClientChannel* room = c.GetRootChannel()->FindChannel("Room");
        EXPECT_NE(room, nullptr);
        if (room != nullptr) {
            EXPECT_EQ(room->GetTopic(), "Talk here");
            EXPECT_EQ(room->GetOperators(), std::set<int32_t>{b->MyId()});
            EXPECT_EQ(room->GetProtected(), 0);
        }
        EXPECT_EQ(c.GetRootChannel()->GetUsersCount(), 0);
        return 0;
    });
    // Bob is in the room, and the users of the root are gone from his picture.
    ASSERT_TRUE(WaitUntil([&] { return b->MyChannelPath() == "/Room/"; }));
    EXPECT_FALSE(b->HasUser(a->MyId()));
    b->WithPicture([](const ClientPicture& c) {
        EXPECT_EQ(c.GetRootChannel()->GetUsersCount(), 0);
        EXPECT_EQ(c.GetMyself()->GetChannel(), c.GetMyChannel());
        return 0;
    });
    EXPECT_EQ(b->playback.Live(), 0);

    // Alice follows: each gets the other as a user of the room.
    a->client->JoinChannel("/Room/", "", "");
    ASSERT_TRUE(b->sink.WaitFor(Notice{Kind<UserAdded>, a->MyId(), 0}));
    ASSERT_TRUE(WaitForUser(*a, b->MyId()));
    EXPECT_EQ(a->MyChannelPath(), "/Room/");
    // The playback is made right after the user is in the picture.
    EXPECT_TRUE(WaitUntil([&] { return a->playback.Live() == 1 && b->playback.Live() == 1; }));
}

// The picture a session view builds from a client's notices alone is the client's own.
TEST_F(ClientWithServer, ASessionViewOfTheNoticesShowsTheClientsPicture)
{
    auto a = Login("alice");
    auto b = Login("bob");
    auto c = Login("carol");
    ASSERT_TRUE(WaitForUser(*a, c->MyId()));
    b->client->JoinChannel("/Room/", "", "Talk here");
    ASSERT_TRUE(a->sink.WaitFor(Notice{Kind<UserRemoved>, b->MyId(), 0}));
    a->client->JoinChannel("/Room/", "", "");
    ASSERT_TRUE(WaitForUser(*a, b->MyId()));
    b->client->ChangeNick("robert");
    ASSERT_TRUE(WaitUntil([&] {
        return a->WithPicture([&](const ClientPicture& t) { return t.FindUser(b->MyId())->GetNickname(); }) ==
               "robert";
    }));
    b->client->SendTextMessage(a->MyId(), "bye");
    ASSERT_TRUE(a->sink.WaitFor(Kind<MessageReceived>));
    const int32_t bobId = b->MyId();
    b->client->SendQuit();
    ASSERT_TRUE(a->sink.WaitFor(Kind<UserRemoved>, 2)); // out of the root, then out of the room

    CSessionView view;
    view.Reset(a->client->GetGeneration());
    for (const parlavox::Notice& notice : a->sink.Events()) {
        EXPECT_TRUE(view.Apply(notice));
    }
    a->WithPicture([&](const ClientPicture& t) {
        EXPECT_EQ(view.GetMyId(), a->client->GetMyId());
        EXPECT_EQ(view.GetMyself().nickname, "alice");
        EXPECT_EQ(view.GetMyChannel().GetPath(), t.GetMyChannel()->GetPath());
        EXPECT_EQ(view.GetServerName(), t.serverName);
        const SessionChannel* room = view.FindChannel("/Room/");
        EXPECT_NE(room, nullptr);
        if (room != nullptr) {
            EXPECT_EQ(room->value.topic, "Talk here");
            EXPECT_EQ(room->users.size(), t.GetMyChannel()->GetUsers().size());
        }
        return 0;
    });
    // Bob left, and what he wrote stays readable with his last nickname.
    EXPECT_EQ(view.FindUser(bobId), nullptr);
    ASSERT_NE(view.FindLastKnown(bobId), nullptr);
    EXPECT_EQ(view.FindLastKnown(bobId)->nickname, "robert");
    ASSERT_NE(view.FindConversation(bobId), nullptr);
    EXPECT_EQ(view.FindConversation(bobId)->Find(0)->text, "bye");
}

TEST_F(ClientWithServer, WrongChannelPasswordIsACommandError)
{
    auto a = Login("alice");
    auto b = Login("bob");
    a->client->JoinChannel("/Locked/", "secret", "");
    ASSERT_TRUE(WaitUntil([&] { return a->MyChannelPath() == "/Locked/"; }));
    ASSERT_TRUE(WaitUntil([&] {
        return b->WithPicture([](const ClientPicture& c) {
            return c.GetRootChannel()->FindChannel("Locked") != nullptr &&
                   c.GetRootChannel()->FindChannel("Locked")->GetProtected() == 1;
        });
    }));
    b->client->JoinChannel("/Locked/", "guess", "");
    ASSERT_TRUE(b->sink.WaitFor(Notice{Kind<CommandError>, 301, 0}));
    EXPECT_EQ(b->MyChannelPath(), "/");
}

TEST_F(ClientWithServer, MessagesAreKeptWithTheirIndexes)
{
    auto a = Login("alice");
    auto b = Login("bob");
    ASSERT_TRUE(WaitForUser(*a, b->MyId()));
    ASSERT_TRUE(WaitForUser(*b, a->MyId()));
    a->client->SendTextMessage(b->MyId(), "hello");
    a->client->SendTextMessage(b->MyId(), "two\r\nlines \"quoted\"");
    ASSERT_TRUE(b->sink.WaitFor(Notice{Kind<MessageReceived>, a->MyId(), 0}));
    ASSERT_TRUE(b->sink.WaitFor(Notice{Kind<MessageReceived>, a->MyId(), 1}));
    b->WithPicture([&](const ClientPicture& c) {
        const CClientUser* alice = c.FindUser(a->MyId());
        EXPECT_EQ(alice->GetMessageCount(), 2);
        const auto second = alice->GetMessage(1);
        EXPECT_TRUE(second.has_value());
        if (second) {
            EXPECT_EQ(second->text, "two\r\nlines \"quoted\"");
            EXPECT_EQ(second->senderId, a->MyId());
            EXPECT_EQ(second->recipientId, b->MyId());
        }
        return 0;
    });
}

TEST_F(ClientWithServer, KickedIsNotALostConnection)
{
    auto a = Login("alice");
    auto b = Login("bob");
    b->client->JoinChannel("/Room/", "", "");
    ASSERT_TRUE(WaitUntil([&] { return b->MyChannelPath() == "/Room/"; }));
    ASSERT_TRUE(a->sink.WaitFor(Notice{Kind<UserRemoved>, b->MyId(), 0}));
    a->client->JoinChannel("/Room/", "", "");
    ASSERT_TRUE(WaitForUser(*b, a->MyId()));

    const int32_t aliceId = a->MyId();
    const uint64_t closed = Closed();
    b->client->KickUser(aliceId);
    ASSERT_TRUE(a->sink.WaitFor(Kind<Kicked>));
    ASSERT_TRUE(b->sink.WaitFor(Notice{Kind<UserRemoved>, aliceId, 0}));
    ASSERT_TRUE(WaitUntil([&] { return server->Core().GetStats().users == 1; }));
    ASSERT_TRUE(WaitForClosed(closed + 1));
    EXPECT_EQ(a->sink.Count(Kind<ConnectionLost>), 0);
}

TEST_F(ClientWithServer, ServerQuitIsNotALostConnection)
{
    auto a = Login("alice");
    const uint64_t closed = Closed();
    server->Core().Stop();
    ASSERT_TRUE(a->sink.WaitFor(Kind<ServerQuit>));
    ASSERT_TRUE(WaitForClosed(closed + 1));
    EXPECT_EQ(a->sink.Count(Kind<ConnectionLost>), 0);
}

TEST_F(ClientWithServer, WrongServerPasswordIsError300)
{
    server->Core().SetServerInfo("Test server", "letmein");
    TestClient a;
    ASSERT_TRUE(a.Connect(server->Core().GetHostPort(), server->Core().GetSoundPort()));
    ASSERT_TRUE(a.sink.WaitFor(Kind<Connected>));
    a.client->Login("alice", "wrong");
    ASSERT_TRUE(a.sink.WaitFor(Notice{Kind<CommandError>, 300, 0}));
}

// --- Voice ---------------------------------------------------------------------------------------

TEST_F(ClientWithServer, VoiceReachesTheOtherThroughTheRelay)
{
    auto a = Login("alice");
    auto b = Login("bob");
    ASSERT_TRUE(WaitForUser(*a, b->MyId()));
    ASSERT_TRUE(WaitForUser(*b, a->MyId()));
    a->client->Voice().SendVoicePacket(Payload(128, 0x21));
    ASSERT_TRUE(WaitUntil([&] { return !b->playback.Packets().empty(); }));
    const StoredPacket packet = b->playback.Packets().front();
    EXPECT_EQ(packet.userId, a->MyId());
    EXPECT_EQ(packet.packetNumber, 0);
    EXPECT_EQ(packet.payload, Payload(128, 0x21));
    EXPECT_EQ(a->client->Voice().GetTxBytes(), 150u);
    EXPECT_EQ(b->client->Voice().GetRxBytes(), 150u);
    // A relay thread counts the datagram after its send, so the count may follow the arrival.
    EXPECT_TRUE(WaitUntil([&] { return Relayed() == 1u; }));
}

TEST_F(ClientWithServer, OpusGoesBetweenOpusUsersAndSpeexToAPlainOne)
{
    // alice and bob in the Opus band mode, carol a plain client of the protocol.
    const auto login = [&](const std::string& nick, int bandMode, bool plain) {
        auto c = std::make_unique<TestClient>([](ClientEnvironment&) {}, bandMode);
        if (plain)
            c->client->SetWantedExtensions({});
        c->client->SetOpusSettings(OpusEncoderSettings{64000, 10, OpusApplication::Music});
        EXPECT_TRUE(c->ConnectAndLogin(server->Core().GetHostPort(), server->Core().GetSoundPort(), nick));
        return c;
    };
    auto a = login("alice", BAND_OPUS, false);
    auto b = login("bob", BAND_OPUS, false);
    auto c = login("carol", BAND_OPUS, true);
    EXPECT_TRUE(a->client->UsesExtension(ext::Opus));
    EXPECT_FALSE(c->client->UsesExtension(ext::Opus));
    // Each takes the other Opus user as one, who plays through an Opus playback of 10 ms frames.
    const auto opusRoute = [](const TestClient& observer, int32_t id) {
        return WaitUntil([&] {
            const auto sound = observer.Sound(id);
            const auto created = observer.playback.Created();
            return sound && sound->playing && std::ranges::any_of(created, [id](const auto& made) {
                       return made.first == id && made.second.bandMode == -1 && made.second.frameSize == 10;
                   });
        });
    };
    ASSERT_TRUE(WaitForUser(*a, c->MyId()));
    ASSERT_TRUE(WaitForUser(*b, c->MyId()));
    ASSERT_TRUE(WaitForUser(*c, b->MyId()));
    ASSERT_TRUE(opusRoute(*a, b->MyId()));
    ASSERT_TRUE(opusRoute(*b, a->MyId()));
    EXPECT_EQ(a->client->Voice().Audience().opus, true);
    EXPECT_EQ(a->client->Voice().Audience().speex, true); // carol
    // carol is told alice's Speex figures, never her Opus.
    c->WithPicture([&](const ClientPicture& picture) {
        const CClientUser* alice = picture.FindUser(a->MyId());
        EXPECT_EQ(alice->GetBandMode(), BAND_WIDE);
        EXPECT_FALSE(alice->TakesOpus());
        return 0;
    });

    a->client->Voice().SendOpusPacket(Payload(300, 0x31));
    a->client->Voice().SendVoicePacket(Payload(70, 0x32));
    c->client->Voice().SendVoicePacket(Payload(70, 0x33));
    ASSERT_TRUE(
        WaitUntil([&] { return b->playback.Packets().size() == 2 && c->playback.Packets().size() == 1; }));
    const std::vector<StoredPacket> atBob = b->playback.Packets();
    const auto fromAlice = atBob[0].userId == a->MyId() ? atBob[0] : atBob[1];
    const auto fromCarol = atBob[0].userId == a->MyId() ? atBob[1] : atBob[0];
    EXPECT_TRUE(fromAlice.opus);
    EXPECT_EQ(fromAlice.payload, Payload(300, 0x31)); // relayed as Opus
    EXPECT_FALSE(fromCarol.opus);
    EXPECT_EQ(fromCarol.payload, Payload(70, 0x33));
    const StoredPacket atCarol = c->playback.Packets().front();
    EXPECT_EQ(atCarol.userId, a->MyId());
    EXPECT_FALSE(atCarol.opus);
    EXPECT_EQ(atCarol.payload, Payload(70, 0x32));
}

TEST_F(ClientWithServer, VoiceGoesDirectlyWhenForwardIsOff)
{
    auto a = Login("alice");
    auto b = Login("bob");
    auto c = Login("carol");
    ASSERT_TRUE(WaitForUser(*a, b->MyId()));
    ASSERT_TRUE(WaitForUser(*a, c->MyId()));
    ASSERT_TRUE(WaitForUser(*b, a->MyId()));
    ASSERT_TRUE(WaitForUser(*c, a->MyId()));
    a->client->SetUserForward(c->MyId(), false);

    a->client->Voice().SendVoicePacket(Payload(10, 1));
    a->client->Voice().SendVoicePacket(Payload(10, 2));
    ASSERT_TRUE(
        WaitUntil([&] { return b->playback.Packets().size() == 2 && c->playback.Packets().size() == 2; }));
    // Every copy of a packet carries the same number; only bob's went through the server.
    for (const auto* peer : {b.get(), c.get()}) {
        EXPECT_EQ(peer->playback.Packets()[0].packetNumber, 0);
        EXPECT_EQ(peer->playback.Packets()[1].packetNumber, 1);
        EXPECT_EQ(peer->playback.Packets()[1].payload, Payload(10, 2));
    }
    EXPECT_EQ(a->client->Voice().GetTxBytes(), 4u * 150u);
    EXPECT_EQ(Relayed(), 2u);
}

// A client behind a router whose mapping expires while the user is silent: the router gives
// the client's socket a new port, the server's keep-alives to the old one are lost, and the
// client registers again on its own; the server takes the new port (the old one has been
// silent), so voice flows both ways again.
TEST(ClientBehindARouter, RegistersAgainWhenItsPortChangesAndIsHeardAndHearsAgain)
{
    Timing serverTiming = ShortTiming();
    serverTiming.serverSoundMoveSilence = 100;
    auto server = StartTestServer("Test server", serverTiming);
    ASSERT_NE(server, nullptr);
    CUdpNat router(server->Core().GetSoundPort());
    ASSERT_TRUE(router.IsOpen());
    Timing clientTiming = ShortTiming();
    clientTiming.soundServerSilence = 500; // ten of the server's keep-alive periods
    TestClient behind(clientTiming);
    ASSERT_TRUE(behind.ConnectAndLogin(server->Core().GetHostPort(), router.InsidePort(), "behind"));
    TestClient other;
    ASSERT_TRUE(other.ConnectAndLogin(server->Core().GetHostPort(), server->Core().GetSoundPort(), "other"));
    ASSERT_TRUE(WaitUntil([&] { return behind.HasUser(other.MyId()) && other.HasUser(behind.MyId()); }));

    // Speaks until the listener has a packet of `fill` (voice datagrams may be lost).
    const auto heard = [](TestClient& speaker, const TestClient& listener, uint8_t fill) {
        return WaitUntil([&] {
            speaker.client->Voice().SendVoicePacket(Payload(10, fill));
            for (const StoredPacket& packet : listener.playback.Packets()) {
                if (packet.payload == Payload(10, fill))
                    return true;
            }
            return false;
        });
    };
    ASSERT_TRUE(heard(behind, other, 1));
    ASSERT_TRUE(heard(other, behind, 1));

    router.Remap();
    EXPECT_TRUE(heard(behind, other, 2));
    EXPECT_TRUE(heard(other, behind, 2));
    // The others learn the new port.
    EXPECT_TRUE(WaitUntil([&] {
        return other.WithPicture([&](const ClientPicture& c) {
            const CClientUser* user = c.FindUser(behind.MyId());
            return user != nullptr && user->GetSoundPort() == router.OutsidePort();
        });
    }));
}

TEST_F(ClientWithServer, PacketNumberWrapsAfter65536Packets)
{
    auto a = Login("alice");
    a->client->JoinChannel("/Solo/", "", "");
    ASSERT_TRUE(WaitUntil([&] { return a->MyChannelPath() == "/Solo/"; }));
    for (int i = 0; i < 65536; ++i) {
        a->client->Voice().SendVoicePacket(Payload(1, 0)); // nobody to send to; the counter still moves
    }
    auto b = Login("bob");
    b->client->JoinChannel("/Solo/", "", "");
    ASSERT_TRUE(WaitForUser(*a, b->MyId()));
    a->client->Voice().SendVoicePacket(Payload(3, 7));
    ASSERT_TRUE(WaitUntil([&] { return !b->playback.Packets().empty(); }));
    EXPECT_EQ(b->playback.Packets().front().packetNumber, 0);
    EXPECT_EQ(a->client->Voice().GetTxBytes(), 150u);
}

TEST_F(ClientWithServer, DisconnectEndsTheSessionAndResetsTheCounters)
{
    auto a = Login("alice");
    auto b = Login("bob");
    ASSERT_TRUE(WaitForUser(*a, b->MyId()));
    ASSERT_TRUE(WaitForUser(*b, a->MyId()));
    a->client->Voice().SendVoicePacket(Payload(5, 5));
    ASSERT_TRUE(WaitUntil([&] { return b->client->Voice().GetRxBytes() == 150u; }));

    // The window's order of tear-down.
    const int32_t bobId = b->MyId();
    b->client->DetachWindow();
    b->client->SendQuit();
    b->client->Disconnect();
    b->client->PostQuit();
    EXPECT_TRUE(b->client->WaitForExit(3000));
    EXPECT_EQ(b->client->Voice().GetRxBytes(), 0u);
    EXPECT_EQ(b->client->Voice().GetTxBytes(), 0u);
    EXPECT_EQ(b->playback.Live(), 0);
    ASSERT_TRUE(a->sink.WaitFor(Notice{Kind<UserRemoved>, bobId, 0}));
    EXPECT_EQ(b->sink.Count(Kind<ConnectionLost>), 0);
}

} // namespace
} // namespace parlavox::test
