// The sound port: registration, its sender check, keep-alives and the relay of voice.

#include <sys/socket.h>

#include "ServerFixture.h"
#include "protocol/ErrorNumbers.h"
#include "security/VoiceSeal.h"

namespace parlavox::test {
namespace {

using RelayTest = ServerTest;

// The sender id in the datagram comes from `from`, not from the socket that sends it, so a test
// can build a datagram in one client's name and send it through another. `to` is a plain number
// because some tests address an id that no client here holds. The payload includes 200 and 255, so
// bytes above 127 are covered too.
SoundDatagram Forward(const CRawClient& from, uint16_t to, uint16_t packetNumber)
{
    const std::vector<uint8_t> payload{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 200, 255};
    return BuildVoiceForwardDatagram(static_cast<uint16_t>(from.Id()), to, packetNumber, payload);
}

TEST_F(RelayTest, RelayChangesOnlyTheTypeByte)
{
    auto a = LoggedIn("a");
    auto b = LoggedIn("b");
    // Packet number 65535 is the largest a uint16_t holds, so both of its bytes are 255 and a
    // change to either would show in the comparison below.
    const SoundDatagram sent = Forward(*a, static_cast<uint16_t>(b->Id()), 65535);
    ASSERT_TRUE(a->SendDatagram(sent, soundPort));

    const auto received = b->ReceiveDatagramOfType(SOUND_VOICE);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->fromPort, soundPort);
    // The expected bytes are the sent ones with byte 0 replaced, so a change to any other byte, or
    // to the length, fails the test.
    SoundDatagram expected = sent;
    expected[0] = SOUND_VOICE;
    EXPECT_EQ(received->bytes, std::vector<uint8_t>(expected.begin(), expected.end()));
}

TEST_F(RelayTest, DatagramFromAnotherEndpointThanTheSendersIsDropped)
{
    auto a = LoggedIn("a");
    auto b = LoggedIn("b");
    // This client has a sound socket but no control connection. Its datagram carries a's id and is
    // well formed, so the endpoint it comes from is what sets it apart from a's own.
    CRawClient spoofer;
    ASSERT_TRUE(spoofer.OpenSound());
    ASSERT_TRUE(spoofer.SendDatagram(Forward(*a, static_cast<uint16_t>(b->Id()), 1), soundPort));
    // Sent after the spoofed one on the same path: when it arrives, the other was handled.
    ASSERT_TRUE(a->SendDatagram(Forward(*a, static_cast<uint16_t>(b->Id()), 2), soundPort));

    const auto received = b->ReceiveDatagramOfType(SOUND_VOICE);
    ASSERT_TRUE(received);
    const auto packet = ReadDatagram(received->bytes);
    ASSERT_TRUE(packet);
    // Had packet 1 been relayed, b would have read it first and the number here would be 1.
    EXPECT_EQ(packet->packetNumber, 2);
}

TEST_F(RelayTest, WrongSizesAndUnknownRecipientsAreDropped)
{
    auto a = LoggedIn("a");
    auto b = LoggedIn("b");
    const SoundDatagram voice = Forward(*a, static_cast<uint16_t>(b->Id()), 1);
    // One byte too long, then one byte too short, then the right size for an id nobody here has.
    // Packet 3 is valid and comes last from the same socket, so reading it first shows that the
    // three before it were dropped.
    std::vector<uint8_t> longer(voice.begin(), voice.end());
    longer.push_back(0);
    ASSERT_TRUE(a->SendDatagram(longer, soundPort));
    ASSERT_TRUE(a->SendDatagram(std::span<const uint8_t>(voice.data(), DATAGRAM_SIZE - 1), soundPort));
    ASSERT_TRUE(a->SendDatagram(Forward(*a, 31000, 2), soundPort));
    ASSERT_TRUE(a->SendDatagram(Forward(*a, static_cast<uint16_t>(b->Id()), 3), soundPort));

    const auto received = b->ReceiveDatagramOfType(SOUND_VOICE);
    ASSERT_TRUE(received);
    EXPECT_EQ(ReadDatagram(received->bytes)->packetNumber, 3);
}

TEST_F(RelayTest, VoiceIsRelayedOnlyWithinTheSpeakersChannel)
{
    // The outsider stays in the channel where its login left it while the other two move to
    // /Room/. Both senders address the listener directly, so knowing its id is not enough to reach
    // it.
    auto outsider = LoggedIn("outsider");
    auto listener = LoggedIn("listener");
    auto neighbour = LoggedIn("neighbour");
    Join(*listener, "/Room/");
    Join(*neighbour, "/Room/");
    ASSERT_TRUE(
        outsider->SendDatagram(Forward(*outsider, static_cast<uint16_t>(listener->Id()), 1), soundPort));
    ASSERT_TRUE(
        neighbour->SendDatagram(Forward(*neighbour, static_cast<uint16_t>(listener->Id()), 2), soundPort));

    const auto received = listener->ReceiveDatagramOfType(SOUND_VOICE);
    ASSERT_TRUE(received);
    EXPECT_EQ(ReadDatagram(received->bytes)->userId, neighbour->Id());
}

// The next datagram of voice (plain or sealed) that reaches `client`; keep-alives and
// acknowledgements are skipped.
std::optional<ReceivedDatagram> NextVoice(CRawClient& client)
{
    // The bound keeps a server that goes on sending keep-alives from holding the test here
    // forever; after 100 skipped datagrams the result is the same as when nothing came.
    for (int skipped = 0; skipped < 100; ++skipped) {
        std::optional<ReceivedDatagram> received = client.ReceiveDatagram();
        // The order of the conditions matters: byte 0 may be read only once a datagram is known to
        // exist and to have one. A missing or an empty datagram is returned as it is, for the
        // caller to judge.
        if (!received || received->bytes.empty() ||
            (received->bytes[0] != SOUND_KEEPALIVE && received->bytes[0] != SOUND_REGISTER_ACK))
            return received;
    }
    return std::nullopt;
}

// Sealed voice goes the way plain voice goes: within the speaker's channel, from its registered
// endpoint, with byte 0 alone changed (the server cannot open it, and must not need to); and
// only between encrypted users, so these plain ones get none.
TEST_F(RelayTest, SealedVoiceIsRelayedUnopenedOnlyWithinTheSpeakersChannel)
{
    auto outsider = LoggedIn("outsider");
    auto listener = LoggedIn("listener");
    auto neighbour = LoggedIn("neighbour");
    Join(*listener, "/Room/");
    Join(*neighbour, "/Room/");
    CVoiceSealer sealer(static_cast<uint16_t>(neighbour->Id()));
    const Result<VoiceKey> key = NewVoiceKey();
    ASSERT_TRUE(key);
    // The key is made in the test and given to this sealer alone; the server never receives it.
    sealer.SetKey(1, *key);
    const auto to = static_cast<uint16_t>(listener->Id());
    // Seals into a buffer of the largest size, then cuts it to the size SealAs reports. EXPECT is
    // used because a gtest ASSERT returns void and cannot stand in a lambda that returns a value.
    const auto sealedForward = [&](uint8_t type, std::size_t plaintext) {
        std::vector<uint8_t> datagram(MAX_SEALED_DATAGRAM_SIZE);
        const auto size = sealer.SealAs(type, to, std::vector<uint8_t>(plaintext, 0x5A), datagram);
        EXPECT_TRUE(size);
        datagram.resize(size.value_or(0));
        return datagram;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> datagram;
        std::optional<uint8_t> relayedAs; // nothing: not relayed
    };
    const SoundDatagram plain = Forward(*neighbour, to, 1);
    const std::vector<Case> cases{
        {"plain", std::vector<uint8_t>(plain.begin(), plain.end()), SOUND_VOICE},
        {"sealed, between plain users",
         sealedForward(SOUND_VOICE_SEALED_FORWARD, SEALED_DATAGRAM_SIZE - SEALED_OVERHEAD), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same datagram in the outsider's own name, so that its channel is what must stop it.
        // Only the low byte of the sender id is overwritten, which is enough as long as both ids
        // have the same high byte.
        std::vector<uint8_t> fromOutside = c.datagram;
        fromOutside[2] = static_cast<uint8_t>(outsider->Id());
        std::vector<uint8_t> cut(c.datagram.begin(), c.datagram.end() - 1);
        ASSERT_TRUE(outsider->SendDatagram(fromOutside, soundPort));
        ASSERT_TRUE(neighbour->SendDatagram(cut, soundPort));
        ASSERT_TRUE(neighbour->SendDatagram(c.datagram, soundPort));
        // One sender's datagrams are relayed in order: none of the above comes after this one.
        const SoundDatagram marker = Forward(*neighbour, to, 2);
        ASSERT_TRUE(neighbour->SendDatagram(marker, soundPort));

        auto received = NextVoice(*listener);
        ASSERT_TRUE(received);
        // For a relayed case the listener must get the datagram first and the marker second;
        // otherwise the marker must be the very first voice. A copy from the outsider or the cut
        // one arriving ahead of these would fail the comparison.
        if (c.relayedAs) {
            std::vector<uint8_t> expected = c.datagram;
            expected[0] = *c.relayedAs;
            EXPECT_EQ(received->bytes, expected);
            received = NextVoice(*listener);
            ASSERT_TRUE(received);
        }
        std::vector<uint8_t> expectedMarker(marker.begin(), marker.end());
        expectedMarker[0] = SOUND_VOICE;
        EXPECT_EQ(received->bytes, expectedMarker);
    }
}

TEST_F(RelayTest, RecipientIdAbove255)
{
    auto a = LoggedIn("a");
    // Each passing client takes one id and disconnects at the end of its turn. The loop stops
    // after 299 so that the next login gets 300, which relies on the server counting upwards
    // rather than reusing freed ids at once. A failed welcome gives 0 and ends the test.
    while (true) { // use up the ids below 300
        CRawClient passing;
        ASSERT_TRUE(passing.Connect(hostPort));
        const int32_t id = passing.ReadWelcome();
        ASSERT_NE(id, 0);
        if (id == 299)
            break;
    }
    auto target = LoggedIn("three hundred");
    ASSERT_EQ(target->Id(), 300);
    const SoundDatagram sent = Forward(*a, 300, 7);
    // The recipient id is stored low byte first: 300 = 1 * 256 + 44, so byte 4 is 44 and byte 5 is
    // 1. Code that kept only the low byte would look for user 44.
    EXPECT_EQ(sent[4], 44);
    EXPECT_EQ(sent[5], 1);
    ASSERT_TRUE(a->SendDatagram(sent, soundPort));
    const auto received = target->ReceiveDatagramOfType(SOUND_VOICE);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->bytes[4], 44);
    EXPECT_EQ(received->bytes[5], 1);
}

TEST_F(RelayTest, RegistrationFromAnotherHostThanTheControlConnectionIsRefused)
{
    CRawClient user;
    ASSERT_TRUE(user.Connect(hostPort));
    ASSERT_NE(user.ReadWelcome(), 0);
    ASSERT_TRUE(user.Send(BuildProtocol()));
    if (!user.OpenSound("127.0.0.2"))
        GTEST_SKIP() << "no second loop-back address here";
    ASSERT_TRUE(user.SendDatagram(BuildRegisterDatagram(static_cast<uint16_t>(user.Id())), soundPort));

    // A registration sent after it by another user is answered: the refused one was handled.
    CRawClient other;
    ASSERT_TRUE(other.Connect(hostPort));
    ASSERT_NE(other.ReadWelcome(), 0);
    ASSERT_TRUE(other.Register(soundPort));
    EXPECT_FALSE(user.ReceiveDatagram(0));

    // The missing acknowledgement alone would not prove that the registration was ignored; the
    // refused login does.
    ASSERT_TRUE(user.Send(BuildConnect("n", "", 1, 320, 20, 6)));
    EXPECT_EQ(user.ReadLine(), Wire(BuildError(ERR_NOT_REGISTERED)));
}

TEST_F(RelayTest, RegistrationForAnUnknownIdIsNotAcknowledged)
{
    auto a = Welcomed();
    ASSERT_TRUE(a->OpenSound());
    // Both registrations leave from one socket, the unknown id first. The single acknowledgement
    // must name a's own id, and nothing may be waiting after it.
    ASSERT_TRUE(a->SendDatagram(BuildRegisterDatagram(20000), soundPort));
    ASSERT_TRUE(a->SendDatagram(BuildRegisterDatagram(static_cast<uint16_t>(a->Id())), soundPort));
    const auto ack = a->ReceiveDatagram();
    ASSERT_TRUE(ack);
    const auto packet = ReadDatagram(ack->bytes);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->type, SOUND_REGISTER_ACK);
    EXPECT_EQ(packet->userId, a->Id());
    EXPECT_FALSE(a->ReceiveDatagram(0));
}

TEST_F(RelayTest, LatestRegistrationWins)
{
    CRawClient a;
    ASSERT_TRUE(a.Prepare(hostPort, soundPort));
    ASSERT_TRUE(a.OpenSound()); // a new socket, another port
    ASSERT_TRUE(a.Register(soundPort));
    ASSERT_TRUE(a.Send(BuildConnect("a", "", 1, 320, 20, 6)));
    ASSERT_TRUE(a.ReadUntil(cmd::Accepted));

    ASSERT_TRUE(a.Sync());
    CRawClient c;
    // The endpoint the server holds for a is seen through a second user: the adduser line c gets
    // at login carries a's sound port, which must be that of the newer socket.
    ASSERT_TRUE(c.Login(hostPort, soundPort, "c"));
    const auto described = c.ReadUntil(cmd::AddUser);
    ASSERT_TRUE(described);
    EXPECT_EQ(IntField(*described, "id"), a.Id());
    EXPECT_EQ(IntField(*described, "soundport"), a.SoundPort());
}

TEST_F(RelayTest, RegistrationOfANewerVersionIsAcknowledgedButDoesNotCount)
{
    auto user = Welcomed();
    ASSERT_TRUE(user->Send(BuildProtocol()));
    SoundDatagram registration = BuildRegisterDatagram(static_cast<uint16_t>(user->Id()));
    // Byte 1 of a registration is the protocol version. The acknowledgement still comes, so a
    // client cannot take it as proof that it is registered; the login below is what tells.
    registration[1] = 3;
    ASSERT_TRUE(user->SendDatagram(registration, soundPort));
    ASSERT_TRUE(user->ReceiveDatagramOfType(SOUND_REGISTER_ACK));
    ASSERT_TRUE(user->Send(BuildConnect("n", "", 1, 320, 20, 6)));
    EXPECT_EQ(user->ReadLine(), Wire(BuildError(ERR_NOT_REGISTERED)));
}

TEST_F(RelayTest, KeepAlivesGoOnlyToRegisteredUsers)
{
    Timing timing = FastTiming();
    // A short period lets three keep-alives arrive quickly. It has to be set before the server
    // starts, so this test starts its own.
    timing.serverKeepAlivePeriod = 20;
    StartServer(timing);

    CRawClient registered; // registered, not logged in: still kept alive
    ASSERT_TRUE(registered.Connect(hostPort));
    ASSERT_NE(registered.ReadWelcome(), 0);
    ASSERT_TRUE(registered.Register(soundPort));

    auto unregistered = Welcomed(); // endpoint known, registration refused for its version
    SoundDatagram registration = BuildRegisterDatagram(static_cast<uint16_t>(unregistered->Id()));
    registration[1] = 3;
    ASSERT_TRUE(unregistered->SendDatagram(registration, soundPort));
    ASSERT_TRUE(unregistered->ReceiveDatagramOfType(SOUND_REGISTER_ACK));

    // The third keep-alive belongs to the third round at the earliest, so the first two rounds are
    // complete by then. Keep-alives carry id 0 rather than the recipient's.
    for (int i = 0; i < 3; ++i) {
        const auto keepAlive = registered.ReceiveDatagramOfType(SOUND_KEEPALIVE);
        ASSERT_TRUE(keepAlive);
        EXPECT_EQ(keepAlive->bytes, [] {
            const SoundDatagram expected = BuildKeepAliveDatagram(0);
            return std::vector<uint8_t>(expected.begin(), expected.end());
        }());
    }
    // Each round sends to every user before the next starts: two whole rounds have passed.
    EXPECT_FALSE(unregistered->ReceiveDatagram(0));
}

} // namespace
} // namespace parlavox::test
