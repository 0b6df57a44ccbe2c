// The session's transport against a scripted server: greeting, sound registration, keep-alive,
// the ping watchdog, line cutting, closures, and the datagram filters.

#include <gtest/gtest.h>

#include <array>

#include "client/FakeServer.h"
#include "client/TestClient.h"
#include "client/VoiceRoutes.h"
#include "protocol/Commands.h"
#include "protocol/Datagram.h"
#include "protocol/LineDispatch.h"
#include "support/FailureText.h"

namespace parlavox::test {
namespace {

using Endpoint = asio::ip::udp::endpoint;

Endpoint LoopbackEndpoint(uint16_t port)
{
    return Endpoint(asio::ip::address_v4::loopback(), port);
}

// A UDP socket of the test's own, to send from an endpoint the client knows or does not know.
struct Peer {
    Peer() : socket(io, LoopbackEndpoint(0)) {}
    uint16_t Port() const { return socket.local_endpoint().port(); }
    void Send(const Endpoint& to, std::span<const uint8_t> bytes)
    {
        socket.send_to(asio::buffer(bytes.data(), bytes.size()), to);
    }
    asio::io_context io;
    asio::ip::udp::socket socket;
};

std::vector<uint8_t> Payload(std::size_t length, uint8_t fill = 0x5A)
{
    return std::vector<uint8_t>(length, fill);
}

// Waits until the server has `more` pings it did not have before the call. The pings come from
// the client thread's timers every ping period: by then its shorter-period timers have ticked
// and the reads it had waiting have run, and what those sent has come.
bool WaitForMorePings(const CFakeServer& server, int more = 3)
{
    const int before = server.CountLines("ping");
    return WaitUntil([&] { return server.CountLines("ping") >= before + more; });
}

// Hangs up on `c` and waits until it has read the end and closed its socket, and until the
// client thread has finished the work that found the end (Disconnect runs after it there).
bool HungUp(TestClient& c, CFakeServer& server)
{
    server.HangUp();
    const bool closed = WaitUntil([&] { return server.PeerClosed(); });
    c.client->Disconnect();
    return closed;
}

// Connects `c` to the fake server and waits until the link is up.
bool Linked(TestClient& c, CFakeServer& server)
{
    return c.Connect(server.HostPort(), server.SoundPort()) && c.sink.WaitFor(Kind<Connected>);
}

TEST(ClientLink, GreetsRegistersAndReportsTheLinkOnce)
{
    CFakeServer server;
    TestClient c;
    ASSERT_TRUE(Linked(c, server));
    EXPECT_EQ(server.Lines().front(), "protocol version=\"2.0\"");
    EXPECT_EQ(c.MyId(), 5);
    EXPECT_EQ(c.client->GetServerName(), "Fake");
    EXPECT_TRUE(c.client->IsSoundLinkUp());
    EXPECT_FALSE(c.client->IsConnecting());
    const auto endpoint = server.ClientSoundEndpoint();
    ASSERT_TRUE(endpoint.has_value());
    EXPECT_EQ(endpoint->port(), c.client->GetLocalSoundPort());

    // A second acknowledgement changes nothing; keep-alives carry my id.
    server.SendDatagram(*endpoint, BuildRegisterAckDatagram(5));
    ASSERT_TRUE(WaitUntil([&] { return server.CountDatagrams(SOUND_KEEPALIVE) >= 2; }));
    EXPECT_EQ(c.sink.Count(Kind<Connected>), 1);
    for (const auto& datagram : server.Datagrams()) {
        ASSERT_EQ(datagram.bytes.size(), DATAGRAM_SIZE);
        EXPECT_EQ(ReadDatagram(datagram.bytes)->userId, 5);
    }
}

TEST(ClientLink, AServerThatGreetsOnlyOnceItHasProtocolGetsItAfterTheGreetingWait)
{
    // A client that would switch to TLS waits for the welcome first; a server that waits for
    // protocol gets it in plain after the greeting wait, and the login goes on.
    CFakeServer server({.greetOnProtocol = true});
    Timing timing = ShortTiming();
    timing.greetingWait = 100;
    TestClient c(timing);
    ASSERT_TRUE(c.ConnectAndLogin(server.HostPort(), server.SoundPort(), "me"));
    // Pings of the watchdog may come first.
    std::vector<std::string> lines = server.Lines();
    std::erase(lines, "ping");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "protocol version=\"2.0\"");
    EXPECT_EQ(server.CountLines("protocol"), 1);
    EXPECT_FALSE(c.client->IsEncrypted());
}

TEST(ClientLink, CommandsGivenBeforeTheConnectAreDroppedAndProtocolComesFirst)
{
    // The commands run on the client thread before the connect's first step, while the window's
    // thread is still opening the sockets: they find no connection and send nothing.
    CFakeServer server;
    TestClient c;
    ASSERT_TRUE(c.client->Start());
    for (int i = 0; i < 50; ++i) {
        c.client->ChangeStatus(0, "early");
    }
    ASSERT_TRUE(c.client->ConnectToServer("127.0.0.1", server.HostPort(), server.SoundPort()));
    ASSERT_TRUE(c.sink.WaitFor(Kind<Connected>));
    c.client->ChangeStatus(0, "late");
    ASSERT_TRUE(WaitUntil([&] { return server.CountLines("changestatus") == 1; }));
    EXPECT_EQ(server.Lines().front(), "protocol version=\"2.0\"");
}

TEST(ClientLink, AnnouncesTheOfferedExtensionsItWantsBeforeTheLogin)
{
    struct Case {
        const char* offered;
        std::vector<std::string> wanted;
        const char* announced; // empty: no extensions line
    };
    const Case cases[] = {
        {"", {"opus"}, ""},
        {"admin,tls,opus,chat",
         {"admin", "chat", "opus"},
         "chat,opus"},          // tls and admin have lines of their own (ClientTlsTest)
        {"admin,opus", {}, ""}, // a plain client
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.offered);
        CFakeServer server({}, test.offered);
        TestClient c;
        c.client->SetWantedExtensions(test.wanted);
        ASSERT_TRUE(c.ConnectAndLogin(server.HostPort(), server.SoundPort(), "me"));
        // The lines up to the login (a ping may follow it).
        std::vector<std::string> words;
        for (const std::string& line : server.Lines()) {
            words.push_back(std::string(CommandWord(line)));
            if (words.back() == cmd::Connect) {
                break;
            }
        }
        const std::string announced = test.announced;
        const std::vector<std::string> expected =
            announced.empty() ? std::vector<std::string>{"protocol", "connect"}
                              : std::vector<std::string>{"protocol", "extensions", "connect"};
        EXPECT_EQ(words, expected);
        if (!announced.empty()) {
            EXPECT_EQ(server.Lines()[1], "extensions names=\"" + announced + "\"");
        }
        for (const char* name : {"opus", "chat", "tls", "admin"}) {
            EXPECT_EQ(c.client->UsesExtension(name), HasExtensionName(announced, name)) << name;
        }
    }
}

TEST(ClientLink, UnansweredRegistrationSendsExactlyTenThenFails)
{
    CFakeServer server({.ackRegistration = false});
    TestClient c;
    ASSERT_TRUE(c.Connect(server.HostPort(), server.SoundPort()));
    ASSERT_TRUE(c.sink.WaitFor(Kind<ConnectFailed>));
    ASSERT_TRUE(WaitUntil([&] { return server.CountDatagrams(SOUND_REGISTER) >= 10; }));
    // The timer has stopped: nothing more goes out while the pings, of a longer period, go on.
    ASSERT_TRUE(WaitForMorePings(server));
    EXPECT_EQ(server.CountDatagrams(SOUND_REGISTER), 10);
    EXPECT_EQ(c.sink.Count(Kind<ConnectFailed>), 1);
    EXPECT_EQ(c.sink.Count(Kind<Connected>), 0);
}

TEST(ClientLink, AcknowledgementFromElsewhereIsIgnored)
{
    CFakeServer server({.ackRegistration = false});
    Timing timing = ShortTiming();
    timing.registrationPeriod = 1000; // room for both acknowledgements within the attempt
    TestClient c(timing);
    ASSERT_TRUE(c.Connect(server.HostPort(), server.SoundPort()));
    ASSERT_TRUE(WaitUntil([&] { return server.ClientSoundEndpoint().has_value(); }));
    const Endpoint client = *server.ClientSoundEndpoint();

    Peer stranger;
    stranger.Send(client, BuildRegisterAckDatagram(5));
    // Voice sent now would be dropped: the link is not up.
    c.client->Voice().SendVoicePacket(Payload(20));
    server.SendDatagram(client, BuildRegisterAckDatagram(5));
    ASSERT_TRUE(c.sink.WaitFor(Kind<Connected>));
    // The stranger's datagram came first on the same socket, and did nothing.
    EXPECT_EQ(c.sink.Count(Kind<Connected>), 1);
    EXPECT_EQ(c.client->Voice().GetTxBytes(), 0u);
    EXPECT_EQ(server.CountDatagrams(SOUND_VOICE_FORWARD), 0);
}

TEST(ClientLink, WelcomeWithoutServerNameStartsNothing)
{
    CFakeServer server({.welcome = false});
    TestClient c;
    // A plain client: one that may switch to TLS says nothing before the welcome.
    c.client->SetWantedExtensions({});
    ASSERT_TRUE(c.Connect(server.HostPort(), server.SoundPort()));
    ASSERT_TRUE(WaitUntil([&] { return server.CountLines("protocol") == 1; }));
    server.SendRaw("WELCOME id=9\r\n");
    ASSERT_TRUE(WaitUntil([&] { return c.MyId() == 9; }));
    ASSERT_TRUE(WaitForMorePings(server));   // a registration would have gone out before these
    EXPECT_TRUE(server.Datagrams().empty()); // no sound link (the ping watchdog runs from the connect)
    EXPECT_TRUE(c.client->IsConnecting());
}

// A client linked to a server that never answers a ping, on a clock the test moves.
class ClientWatchdog : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Linked(c, server)); }

    CFakeServer server{{.answerPing = false}};
    CManualClock clock{1000};
    TestClient c{ShortTiming(), &clock};
};

TEST_F(ClientWatchdog, ReportsAServerThatNeverAnswersFromTheConnect)
{
    // No pong ever: the time-out counts from the connect.
    clock.Advance(180000 - 1);
    ASSERT_TRUE(WaitUntil([&] { return server.CountLines("ping") >= 2; }));
    EXPECT_EQ(c.sink.Count(Kind<ConnectionLost>), 0);
    clock.Advance(1);
    EXPECT_TRUE(c.sink.WaitFor(Kind<ConnectionLost>));
}

TEST_F(ClientWatchdog, ReportsOnlyAfterTheTimeoutSinceTheLastPong)
{
    clock.Advance(100000);
    ASSERT_TRUE(WaitUntil([&] { return server.CountLines("ping") >= 3; }));
    server.SendRaw(BuildPong());
    ASSERT_TRUE(WaitUntil([&] { return server.CountLines("ping") >= 6; })); // the pong has been read
    clock.Advance(180000 - 1);
    const int pings = server.CountLines("ping");
    ASSERT_TRUE(WaitUntil([&] { return server.CountLines("ping") >= pings + 2; }));
    EXPECT_EQ(c.sink.Count(Kind<ConnectionLost>), 0);

    clock.Advance(1);
    ASSERT_TRUE(c.sink.WaitFor(Kind<ConnectionLost>, 2)); // again on every later tick
    // No ping on a tick that reports the loss.
    const int pingsAfterLoss = server.CountLines("ping");
    ASSERT_TRUE(c.sink.WaitFor(Kind<ConnectionLost>, 4));
    EXPECT_LE(server.CountLines("ping"), pingsAfterLoss + 1);
}

TEST(ClientLink, PongOverdueRule)
{
    struct Case {
        uint32_t now, lastPong, timeout;
        bool overdue;
    };
    const Case cases[] = {
        {500000, 0, 180000, false},      // not connected yet
        {180000 + 10, 10, 180000, true}, // exactly the time-out
        {180000 + 9, 10, 180000, false}, // one short
        {5, 0xFFFFFF00u, 180000, false}, // the tick count wrapped below the pong
        {0xFFFFFF00u, 0xFFFFFF00u - 180000, 180000, true},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(CClientThread::IsPongOverdue(test.now, test.lastPong, test.timeout), test.overdue)
            << test.now << " " << test.lastPong;
    }
}

TEST(ClientLink, LinesInOneReadAndSplitAcrossReadsArriveWhole)
{
    CFakeServer server({.answerPing = false}); // a pong must not come between the two halves
    TestClient c;
    ASSERT_TRUE(Linked(c, server));
    server.SendRaw(BuildServerUpdate("one") + BuildServerUpdate("two"));
    ASSERT_TRUE(c.sink.WaitFor(Kind<ServerUpdated>, 2));
    const std::string split = BuildServerUpdate("three");
    server.SendRaw(split.substr(0, 9));
    ASSERT_TRUE(WaitForMorePings(server)); // the client has read the first half: two reads, not one
    server.SendRaw(split.substr(9));
    ASSERT_TRUE(c.sink.WaitFor(Kind<ServerUpdated>, 3));
    EXPECT_EQ(c.client->GetServerName(), "three");
}

TEST(ClientLink, ClosureWhileAttachedIsALostConnection)
{
    CFakeServer server;
    TestClient c;
    ASSERT_TRUE(Linked(c, server));
    server.CloseConnection();
    ASSERT_TRUE(c.sink.WaitFor(Kind<ConnectionLost>));
}

TEST(ClientLink, OverlongLineClosesTheConnection)
{
    CFakeServer server;
    TestClient c;
    ASSERT_TRUE(Linked(c, server));
    server.SendRaw(std::string(5000, 'x'));
    ASSERT_TRUE(c.sink.WaitFor(Kind<ConnectionLost>));
}

class ClientClosureByServer : public ::testing::TestWithParam<std::pair<const char*, std::size_t>> {};

TEST_P(ClientClosureByServer, IsNotReportedAsLost)
{
    CFakeServer server;
    TestClient c;
    ASSERT_TRUE(Linked(c, server));
    server.SendRaw(std::string(GetParam().first) + "\r\n");
    ASSERT_TRUE(c.sink.WaitFor(GetParam().second));
    // The end of the connection, which a socket still attached would report.
    ASSERT_TRUE(HungUp(c, server));
    EXPECT_EQ(c.sink.Count(Kind<ConnectionLost>), 0);
}

INSTANTIATE_TEST_SUITE_P(QuitAndKicked, ClientClosureByServer,
                         ::testing::Values(std::pair{"quit", Kind<ServerQuit>},
                                           std::pair{"kicked", Kind<Kicked>}),
                         [](const auto& param) { return std::string(param.param.first); });

TEST(ClientLink, ConnectFailureIsReported)
{
    uint16_t closedPort = 0;
    {
        asio::io_context io;
        asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        closedPort = acceptor.local_endpoint().port();
    }
    TestClient c;
    ASSERT_TRUE(c.Connect(closedPort, 1));
    ASSERT_TRUE(c.sink.WaitFor(Kind<ConnectFailed>));
}

TEST(ClientLink, UnresolvableHostIsReported)
{
    TestClient c;
    ASSERT_TRUE(c.client->Start());
    ASSERT_TRUE(c.client->ConnectToServer("no-such-host.invalid", 10300, 10301));
    ASSERT_TRUE(c.sink.WaitFor(Kind<ConnectFailed>));
}

TEST(ClientLink, BusyLocalPortIsShownAndReported)
{
    asio::io_context io;
    asio::ip::tcp::acceptor taken(io, asio::ip::tcp::endpoint(asio::ip::address_v4::any(), 0));
    const int port = taken.local_endpoint().port();
    CRecordingSink sink;
    CClientThread client(&sink, port, 0, 1, 4, -1, ClientEnvironment{});
    ASSERT_TRUE(client.Start());
    EXPECT_EQ(MessageOf(client.ConnectToServer("127.0.0.1", 10300, 10301)),
              "Error creating socket on port " + std::to_string(port));
    EXPECT_EQ(sink.Kinds(), std::vector<std::size_t>{Kind<ConnectFailed>});
    client.Disconnect(); // connecting was set: tears down what there is
    EXPECT_EQ(ReadPicture(client, [](const ClientPicture& p) { return p.GetRootChannel(); }), nullptr);
}

TEST(ClientLink, DisconnectWithoutConnectionDoesNothing)
{
    TestClient c;
    ASSERT_TRUE(c.client->Start());
    c.client->Disconnect();
    c.client->Disconnect();
    EXPECT_TRUE(c.sink.Notices().empty());
    EXPECT_EQ(c.WithPicture([](const ClientPicture& p) { return p.GetRootChannel(); }), nullptr);
}

TEST(ClientLink, DetachedWindowHearsNothing)
{
    CFakeServer server;
    TestClient c;
    ASSERT_TRUE(Linked(c, server));
    c.client->DetachWindow();
    const std::size_t before = c.sink.Notices().size();
    server.SendRaw(BuildServerUpdate("after"));
    ASSERT_TRUE(WaitUntil([&] { return c.client->GetServerName() == "after"; }));
    ASSERT_TRUE(HungUp(c, server)); // the end of the connection, which the window would hear
    EXPECT_EQ(c.sink.Notices().size(), before);
}

// --- Datagram filters ------------------------------------------------------------------------------

// A client logged in at the fake server, with user 7 in its channel, announced at a peer socket.
class ClientReceive : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Linked(c, server));
        clientEndpoint = LoopbackEndpoint(c.client->GetLocalSoundPort());
        server.SendRaw(BuildAddUser(UserAtAnnounced(7, "seven"), "/", 0));
        ASSERT_TRUE(c.sink.WaitFor(Notice{Kind<UserAdded>, 7, 0}));
    }
    // A wideband user whose sound endpoint is the announced peer's.
    CUserRecord UserAtAnnounced(int32_t id, const std::string& nick) const
    {
        CUserRecord user(id);
        user.SetNickname(nick);
        user.SetAddress("127.0.0.1");
        user.SetSoundPort(announced.Port());
        user.SetBandMode(1);
        user.SetFrameSize(320);
        user.SetEncodedFrameSize(20);
        user.SetFramesPerPacket(6);
        return user;
    }
    // Sends from `from`, then a marker packet from the announced endpoint, and waits for the
    // marker: whatever `from` sent has been handled by then.
    void SendAndSettle(Peer& from, std::span<const uint8_t> datagram)
    {
        from.Send(clientEndpoint, datagram);
        const std::size_t before = c.playback.Packets().size();
        announced.Send(clientEndpoint, BuildVoiceDatagram(7, 999, Payload(1)));
        ASSERT_TRUE(WaitUntil([&] {
            const auto packets = c.playback.Packets();
            return packets.size() > before && packets.back().packetNumber == 999;
        }));
    }
    std::size_t Stored(uint16_t number) const
    {
        std::size_t count = 0;
        for (const StoredPacket& packet : c.playback.Packets()) {
            count += packet.packetNumber == number ? 1 : 0;
        }
        return count;
    }

    CFakeServer server;
    TestClient c;
    Peer announced;
    Peer stranger;
    Endpoint clientEndpoint;
};

TEST_F(ClientReceive, VoiceFromTheAnnouncedEndpointAndFromTheServerIsPlayed)
{
    announced.Send(clientEndpoint, BuildVoiceDatagram(7, 1, Payload(139)));
    server.SendDatagram(clientEndpoint, BuildVoiceDatagram(7, 2, Payload(60)));
    ASSERT_TRUE(WaitUntil([&] { return Stored(1) == 1 && Stored(2) == 1; }));
    EXPECT_EQ(c.playback.Packets().front().payload, Payload(139));
    EXPECT_EQ(c.client->Voice().GetRxBytes(), 300u);
}

TEST_F(ClientReceive, WrongSizesAndLongPayloadsAreDroppedUncounted)
{
    SoundDatagram tooLong = BuildVoiceDatagram(7, 3, Payload(20));
    tooLong[10] = 140;
    const SoundDatagram good = BuildVoiceDatagram(7, 4, Payload(20));
    const std::vector<uint8_t> short149(good.begin(), good.end() - 1);
    std::vector<uint8_t> long151(good.begin(), good.end());
    long151.push_back(0);
    SendAndSettle(announced, tooLong);
    SendAndSettle(announced, short149);
    SendAndSettle(announced, long151);
    EXPECT_EQ(Stored(3), 0u);
    EXPECT_EQ(Stored(4), 0u);
    EXPECT_EQ(c.client->Voice().GetRxBytes(), 3u * 150u); // the three markers only
}

TEST_F(ClientReceive, UnknownSenderAndThirdEndpointAreNeitherPlayedNorCounted)
{
    SendAndSettle(announced, BuildVoiceDatagram(8, 5, Payload(20)));
    SendAndSettle(stranger, BuildVoiceDatagram(7, 6, Payload(20)));
    EXPECT_EQ(Stored(5), 0u);
    EXPECT_EQ(Stored(6), 0u);
    EXPECT_EQ(c.client->Voice().GetRxBytes(), 2u * 150u); // the two markers only
}

TEST_F(ClientReceive, OtherTypesAreIgnored)
{
    SendAndSettle(announced, BuildVoiceForwardDatagram(7, 5, 8, Payload(20)));
    SendAndSettle(announced, BuildRegisterDatagram(7));
    SendAndSettle(announced, BuildKeepAliveDatagram(7));
    SoundDatagram unknown = BuildVoiceDatagram(7, 9, Payload(20));
    unknown[0] = 77;
    SendAndSettle(announced, unknown);
    EXPECT_EQ(Stored(8), 0u);
    EXPECT_EQ(Stored(9), 0u);
    EXPECT_EQ(c.client->Voice().GetRxBytes(), 4u * 150u);
}

TEST_F(ClientReceive, AServerAnnouncingManyUsersAtOneAddressGetsTheRestForwarded)
{
    // A hostile server names 60 more users at the announced peer's endpoint, none forwarded.
    for (int32_t id = 100; id < 160; ++id) {
        server.SendRaw(BuildAddUser(UserAtAnnounced(id, "n" + std::to_string(id)), "/", 0));
    }
    ASSERT_TRUE(c.sink.WaitFor(Notice{Kind<UserAdded>, 159, 0}));
    const int forwardedBefore = server.CountDatagrams(SOUND_VOICE_FORWARD);
    c.client->Voice().SendVoicePacket(Payload(20));
    // 61 users in all: four straight to that address, the other 57 through the server.
    ASSERT_TRUE(
        WaitUntil([&] { return server.CountDatagrams(SOUND_VOICE_FORWARD) == forwardedBefore + 57; }));
    std::size_t direct = 0;
    announced.socket.non_blocking(true);
    std::array<uint8_t, 200> buffer{};
    asio::error_code error;
    EXPECT_TRUE(WaitUntil([&] {
        if (announced.socket.receive(asio::buffer(buffer), 0, error) == DATAGRAM_SIZE &&
            buffer[0] == SOUND_VOICE) {
            ++direct;
        }
        return direct >= kMaxDirectVoicePerAddress;
    }));
    EXPECT_EQ(announced.socket.receive(asio::buffer(buffer), 0, error), 0u); // nothing more
}

TEST(VoiceRoutesTest, DirectRoutesAreCappedPerAddressAndInAll)
{
    const auto route = [](int32_t id, const char* address, bool forward = false) {
        return VoiceRoute{id, asio::ip::udp::endpoint(asio::ip::make_address(address), 4000), forward,
                          nullptr};
    };
    std::vector<VoiceRoute> routes = {route(1, "10.0.0.1"), route(2, "10.0.0.1"), route(3, "10.0.0.1", true),
                                      route(4, "10.0.0.1"), route(5, "10.0.0.2"), route(6, "10.0.0.3"),
                                      route(7, "10.0.0.1")};
    routes.push_back(VoiceRoute{8, std::nullopt, false, nullptr});
    CapDirectRoutes(routes, 2, 4);
    std::vector<bool> forwarded;
    for (const VoiceRoute& r : routes)
        forwarded.push_back(r.forward);
    // Two of 10.0.0.1 (ids 1 and 2; 3 was forwarded already), 10.0.0.2, 10.0.0.3; then the
    // bound of all is reached. A route without an endpoint stays as it is.
    EXPECT_EQ(forwarded, (std::vector<bool>{false, false, true, true, false, false, true, false}));
}

TEST_F(ClientReceive, DisconnectResetsTheCountersAndTheTree)
{
    SendAndSettle(announced, BuildVoiceDatagram(7, 1, Payload(20)));
    c.client->Voice().SendVoicePacket(Payload(20));
    ASSERT_TRUE(WaitUntil([&] { return c.client->Voice().GetTxBytes() == 150u; }));
    EXPECT_GT(c.client->Voice().GetRxBytes(), 0u);
    c.client->Disconnect();
    EXPECT_EQ(c.client->Voice().GetRxBytes(), 0u);
    EXPECT_EQ(c.client->Voice().GetTxBytes(), 0u);
    EXPECT_FALSE(c.client->IsSoundLinkUp());
    EXPECT_EQ(c.WithPicture([](const ClientPicture& p) { return p.GetRootChannel(); }), nullptr);
    EXPECT_EQ(c.playback.Live(), 0);
    // Nothing is sent any more.
    c.client->Voice().SendVoicePacket(Payload(20));
    EXPECT_EQ(c.client->Voice().GetTxBytes(), 0u);
}

TEST_F(ClientReceive, VoiceGoesDirectToTheAnnouncedEndpointInOnePacket)
{
    c.client->Voice().SendVoicePacket(Payload(42, 0x11));
    std::array<uint8_t, 512> buffer{};
    Endpoint from;
    const std::size_t size = announced.socket.receive_from(asio::buffer(buffer), from);
    ASSERT_EQ(size, DATAGRAM_SIZE);
    const auto packet = ReadDatagram(std::span<const uint8_t>(buffer.data(), size));
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->type, SOUND_VOICE);
    EXPECT_EQ(packet->userId, 5);
    EXPECT_EQ(packet->recipientId, 0);
    EXPECT_EQ(packet->packetNumber, 0);
    EXPECT_EQ(std::vector<uint8_t>(packet->payload.begin(), packet->payload.end()), Payload(42, 0x11));
    EXPECT_EQ(from.port(), c.client->GetLocalSoundPort());
    EXPECT_EQ(c.client->Voice().GetTxBytes(), 150u);
    // A payload longer than a datagram holds is not sent.
    c.client->Voice().SendVoicePacket(Payload(140));
    EXPECT_EQ(c.client->Voice().GetTxBytes(), 150u);
}

} // namespace
} // namespace parlavox::test
