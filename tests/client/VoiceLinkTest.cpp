// The voice link on its own: which users have a playback, and what reaches it.

#include <gtest/gtest.h>

#include "client/ClientTestSupport.h"
#include "client/VoiceLink.h"

#include <poll.h>

#include <set>

namespace parlavox::test {
namespace {

const asio::ip::udp::endpoint kUserEndpoint(asio::ip::make_address_v4("127.0.0.1"), 40004);

// Routes of my channel as the connection gives them: the users of the ids, no socket.
std::shared_ptr<const VoiceRoutes> RoutesOf(std::initializer_list<int32_t> ids)
{
    auto routes = std::make_shared<VoiceRoutes>();
    for (const int32_t id : ids) {
        routes->routes.push_back(VoiceRoute{id, kUserEndpoint, false, nullptr});
    }
    return routes;
}

SoundPacket VoiceOf(uint16_t userId)
{
    static const std::vector<uint8_t> payload(10, 1);
    SoundPacket packet;
    packet.userId = userId;
    packet.payload = payload;
    return packet;
}

struct VoiceLinkTest : ::testing::Test {
    CRecordingSink sink;
    CRecordingPlaybackFactory playback;
};

TEST_F(VoiceLinkTest, WithoutPlaybackThereIsNoSound)
{
    CVoiceLink link(sink, SteadyClock(), nullptr); // no factory and no audio
    link.Publish(RoutesOf({4}));
    link.StartPlayback(4, CodecFigures{1, 320, 20, 6});
    link.SetUserVolume(4, 100);
    link.SetUserMute(4, false);
    const std::optional<UserSound> sound = link.GetUserSound(4);
    ASSERT_TRUE(sound.has_value());
    EXPECT_FALSE(sound->playing);
    EXPECT_EQ(sound->volume, -1);
    EXPECT_TRUE(sound->muted);
    link.ReceiveVoice(VoiceOf(4), kUserEndpoint); // dropped
    EXPECT_EQ(link.GetRxBytes(), 0u);
    EXPECT_EQ(link.GetUserSound(4)->figures.received, 0);
}

TEST_F(VoiceLinkTest, PlaybacksFollowTheRoutes)
{
    CVoiceLink link(sink, SteadyClock(), &playback);
    link.Publish(RoutesOf({4, 5}));
    link.StartPlayback(4, CodecFigures{});
    link.StartPlayback(5, CodecFigures{});
    link.StartPlayback(9, CodecFigures{}); // not in my channel: made, but not kept
    EXPECT_EQ(playback.Live(), 2);
    link.ReceiveVoice(VoiceOf(4), kUserEndpoint);
    EXPECT_EQ(link.GetUserSound(4)->figures.received, 1);
    EXPECT_EQ(link.GetRxBytes(), 150u);

    link.Publish(RoutesOf({5})); // 4 left my channel
    EXPECT_EQ(playback.Live(), 1);
    EXPECT_FALSE(link.GetUserSound(4).has_value());
    link.EndPlayback(5); // a new record of 5 comes without sound until it gets its own
    EXPECT_EQ(playback.Live(), 0);
    EXPECT_FALSE(link.GetUserSound(5)->playing);
    link.StartPlayback(5, CodecFigures{});
    link.StopAllPlayback();
    EXPECT_EQ(playback.Live(), 0);
    EXPECT_TRUE(link.GetUserSound(5).has_value()); // still in my channel, without sound
    link.Publish(nullptr);
    EXPECT_FALSE(link.GetUserSound(5).has_value());
}

// A UDP socket on 127.0.0.1 that stands for a user's or the server's sound endpoint.
struct CPeerSocket {
    asio::io_context io;
    asio::ip::udp::socket socket{io, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};

    asio::ip::udp::endpoint Endpoint() const { return socket.local_endpoint(); }
    // The datagrams that arrived until `count` came or 10 s passed.
    std::vector<std::vector<uint8_t>> Receive(std::size_t count)
    {
        std::vector<std::vector<uint8_t>> received;
        while (received.size() < count) {
            pollfd wait{socket.native_handle(), POLLIN, 0};
            if (::poll(&wait, 1, 10000) <= 0)
                break;
            std::vector<uint8_t> bytes(MAX_SOUND_DATAGRAM + 1);
            bytes.resize(socket.receive(asio::buffer(bytes)));
            received.push_back(std::move(bytes));
        }
        return received;
    }
    bool Empty() const { return const_cast<asio::ip::udp::socket&>(socket).available() == 0; }
};

// Routes as a linked-up connection of user 3 gives them, sending on `socket` to `server`.
std::shared_ptr<VoiceRoutes> LinkedRoutes(std::shared_ptr<CSoundSocket> socket, const CPeerSocket& server)
{
    auto routes = std::make_shared<VoiceRoutes>();
    routes->socket = std::move(socket);
    routes->server = server.Endpoint();
    routes->myId = 3;
    routes->linkUp = true;
    return routes;
}

TEST_F(VoiceLinkTest, EachRecipientGetsTheCodecItTakesDirectOrForwarded)
{
    asio::io_context io;
    auto socket = std::make_shared<CSoundSocket>(io, nullptr);
    ASSERT_TRUE(socket->Bind(0));
    CPeerSocket server, opusUser, speexUser;
    const std::vector<uint8_t> speex(20, 0x11);
    const std::vector<uint8_t> opus(300, 0x22);
    struct Case {
        bool sendOpus;
        VoiceAudience audience;
        std::vector<uint8_t> toOpusUser;  // types arriving at user 4 (takes Opus, direct)
        std::vector<uint8_t> toSpeexUser; // at user 5 (plain, direct)
        std::vector<uint8_t> toServer;    // forwards for 6 (takes Opus) and 7 (plain)
    };
    const Case cases[] = {
        {true, {true, true}, {SOUND_OPUS_VOICE}, {SOUND_VOICE}, {SOUND_VOICE_FORWARD, SOUND_OPUS_FORWARD}},
        {false, {true, false}, {SOUND_VOICE}, {SOUND_VOICE}, {SOUND_VOICE_FORWARD, SOUND_VOICE_FORWARD}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sendOpus);
        CVoiceLink link(sink, SteadyClock(), &playback);
        auto routes = LinkedRoutes(socket, server);
        routes->sendOpus = c.sendOpus;
        routes->routes = {VoiceRoute{4, opusUser.Endpoint(), false, nullptr, true, 20},
                          VoiceRoute{5, speexUser.Endpoint(), false, nullptr, false, 0},
                          VoiceRoute{6, std::nullopt, true, nullptr, true, 20},
                          VoiceRoute{7, std::nullopt, true, nullptr, false, 0}};
        link.Publish(routes);
        EXPECT_EQ(link.Audience().speex, c.audience.speex);
        EXPECT_EQ(link.Audience().opus, c.audience.opus);
        link.SendVoicePacket(speex);
        link.SendOpusPacket(opus);

        const auto types = [](const std::vector<std::vector<uint8_t>>& datagrams) {
            std::vector<uint8_t> seen;
            for (const auto& datagram : datagrams) {
                const auto packet = ReadSoundDatagram(datagram);
                EXPECT_TRUE(packet);
                if (packet)
                    seen.push_back(packet->type);
            }
            return seen;
        };
        EXPECT_EQ(types(opusUser.Receive(c.toOpusUser.size())), c.toOpusUser);
        EXPECT_EQ(types(speexUser.Receive(c.toSpeexUser.size())), c.toSpeexUser);
        const auto forwarded = server.Receive(c.toServer.size());
        EXPECT_EQ(types(forwarded), c.toServer);
        std::set<uint16_t> recipients;
        for (const auto& datagram : forwarded) {
            const auto packet = ReadSoundDatagram(datagram);
            ASSERT_TRUE(packet);
            recipients.insert(packet->recipientId);
            EXPECT_EQ(packet->payload.size(),
                      packet->type == SOUND_OPUS_FORWARD ? opus.size() : speex.size());
        }
        EXPECT_EQ(recipients, (std::set<uint16_t>{6, 7}));
        // Every datagram was sent before the first arrived: none is left behind the counted ones.
        EXPECT_TRUE(opusUser.Empty() && speexUser.Empty() && server.Empty());
    }
}

VoiceKey KeyOf(uint8_t fill)
{
    VoiceKey key{};
    key.fill(fill);
    return key;
}

// In a mixed channel one packet goes sealed to the encrypted members (once sealed; a forward
// differs in its type and recipient only) and plain to the others, with the same number; never
// in the clear to an encrypted member, also not before my key has come.
TEST_F(VoiceLinkTest, SealedRoutesGetThePacketSealedAndPlainOnesPlainWithTheSameNumber)
{
    asio::io_context io;
    auto socket = std::make_shared<CSoundSocket>(io, nullptr);
    ASSERT_TRUE(socket->Bind(0));
    CPeerSocket server, sealedUser, plainUser;
    CVoiceLink link(sink, SteadyClock(), &playback);
    auto routes = LinkedRoutes(socket, server);
    routes->routes = {VoiceRoute{4, sealedUser.Endpoint(), false, nullptr},
                      VoiceRoute{5, plainUser.Endpoint(), false, nullptr},
                      VoiceRoute{6, std::nullopt, true, nullptr}, VoiceRoute{7, std::nullopt, true, nullptr}};
    routes->routes[0].sealed = true;
    routes->routes[2].sealed = true;
    link.Publish(routes);
    const std::vector<uint8_t> payload(60, 0x3C);

    link.SendVoicePacket(payload); // no key yet: plain ones only
    ASSERT_EQ(plainUser.Receive(1).size(), 1u);
    ASSERT_EQ(server.Receive(1).size(), 1u);
    EXPECT_TRUE(sealedUser.Empty());

    link.SetOwnVoiceKey(3, 1, KeyOf(9));
    link.SendVoicePacket(payload);
    const auto plain = ReadSoundDatagram(plainUser.Receive(1).at(0));
    ASSERT_TRUE(plain);
    const std::vector<uint8_t> direct = sealedUser.Receive(1).at(0);
    std::vector<std::vector<uint8_t>> forwarded = server.Receive(2);
    ASSERT_EQ(forwarded.size(), 2u);
    std::ranges::sort(forwarded, {}, &std::vector<uint8_t>::size); // the plain forward (150) first
    EXPECT_EQ(ReadSoundDatagram(forwarded[0])->recipientId, 7);
    const std::vector<uint8_t>& sealedForward = forwarded[1];
    ASSERT_EQ(direct.size(), SEALED_DATAGRAM_SIZE);
    ASSERT_EQ(sealedForward.size(), SEALED_DATAGRAM_SIZE);
    EXPECT_EQ(direct[0], SOUND_VOICE_SEALED);
    EXPECT_EQ(sealedForward[0], SOUND_VOICE_SEALED_FORWARD);
    EXPECT_EQ(SealedDatagramRecipient(sealedForward), 6);
    EXPECT_EQ(std::ranges::search(direct, std::vector<uint8_t>(8, 0x3C)).size(), 0u) << "voice in the clear";

    CVoiceOpener opener(3);
    opener.SetKey(1, KeyOf(9));
    for (std::vector<uint8_t> datagram : {direct, sealedForward}) {
        MakeRelayedSealedVoice(datagram);
        OpenedVoice voice;
        ASSERT_EQ(opener.Open(datagram, voice),
                  datagram == direct ? OpenOutcome::Opened : OpenOutcome::Replayed);
        if (datagram == direct) {
            EXPECT_EQ(voice.packetNumber, plain->packetNumber);
            EXPECT_EQ(std::vector<uint8_t>(voice.Payload().begin(), voice.Payload().end()), payload);
        }
    }
}

// What arrives sealed is played only when it opens under the sender's current key; all else is
// counted by what it was.
TEST_F(VoiceLinkTest, SealedVoiceIsPlayedOnlyWhenItOpensAndTheRestIsCounted)
{
    CVoiceLink link(sink, SteadyClock(), &playback);
    auto routes = std::make_shared<VoiceRoutes>();
    routes->routes = {VoiceRoute{4, kUserEndpoint, false, nullptr}};
    routes->routes[0].sealed = true;
    link.Publish(routes);
    link.StartPlayback(4, CodecFigures{});
    CVoiceSealer sealer(4);
    sealer.SetKey(1, KeyOf(1));
    const std::vector<uint8_t> payload(30, 7);
    const auto seal = [&] { return *sealer.Seal(payload); };

    const SealedDatagram early = seal(); // before the receiver has the key
    EXPECT_FALSE(link.ReceiveSealedVoice(early, kUserEndpoint));
    link.SetPeerVoiceKey(VoiceKeyGrant{4, 1, KeyOf(1)});
    const SealedDatagram first = seal();
    link.ReceiveSealedVoice(first, kUserEndpoint);
    link.ReceiveSealedVoice(first, kUserEndpoint); // again
    // Byte 0 changed makes it no sealed datagram and byte 2 one of another sender: dropped
    // uncounted; the version: malformed; the rest: forged.
    for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{8}, std::size_t{40},
                           SEALED_DATAGRAM_SIZE - 1}) {
        SealedDatagram changed = seal();
        changed[at] ^= 0x80;
        link.ReceiveSealedVoice(changed, kUserEndpoint);
    }
    sealer.SkipTo(sealer.NextCounter() + 200);
    link.ReceiveSealedVoice(seal(), kUserEndpoint);
    link.ReceiveSealedVoice(early, kUserEndpoint); // below the window now
    const SealedDatagram beforeRekey = seal();
    link.SetPeerVoiceKey(VoiceKeyGrant{4, 2, KeyOf(2)});
    link.ReceiveSealedVoice(beforeRekey, kUserEndpoint);
    SoundPacket plain = VoiceOf(4); // plain voice in the name of a user whose voice is sealed
    link.ReceiveVoice(plain, kUserEndpoint);
    const asio::ip::udp::endpoint stranger(asio::ip::make_address_v4("127.0.0.1"), 40005);
    link.ReceiveSealedVoice(seal(), stranger); // not from where its voice comes: not even counted

    const std::vector<StoredPacket> stored = playback.Packets();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].payload, payload);
    EXPECT_EQ(stored[0].packetNumber, 1);
    const SealFigures figures = link.GetUserSound(4)->seal;
    EXPECT_EQ(figures.opened, 2u);
    EXPECT_EQ(figures.replayed, 1u);
    EXPECT_EQ(figures.unknownKey, 2u); // the early one before the key, the old key after the rekey
    EXPECT_EQ(figures.tooOld, 1u);
    EXPECT_EQ(figures.malformed, 2u); // the version, and the plain voice

    EXPECT_EQ(figures.forged, 3u);
    EXPECT_TRUE(link.GetUserSound(4)->sealed);
}

// Opus to an encrypted member goes sealed (11, forwarded 12) with its own packet number inside,
// never in the clear, and the receiver's Opus playback plays what opens.
TEST_F(VoiceLinkTest, OpusToAnEncryptedMemberIsSealedAndPlaysOnceOpened)
{
    asio::io_context io;
    auto socket = std::make_shared<CSoundSocket>(io, nullptr);
    ASSERT_TRUE(socket->Bind(0));
    CPeerSocket server, sealedUser;
    CVoiceLink sender(sink, SteadyClock(), &playback);
    auto routes = LinkedRoutes(socket, server);
    routes->sendOpus = true;
    routes->routes = {VoiceRoute{4, sealedUser.Endpoint(), false, nullptr, true, 20},
                      VoiceRoute{6, std::nullopt, true, nullptr, true, 20}};
    routes->routes[0].sealed = true;
    routes->routes[1].sealed = true;
    sender.Publish(routes);
    const std::vector<uint8_t> packet(300, 0x5A);
    sender.SendOpusPacket(packet); // no key yet: nothing at all
    EXPECT_TRUE(sealedUser.Empty() && server.Empty());
    sender.SetOwnVoiceKey(3, 1, KeyOf(9));
    sender.SendOpusPacket(packet);
    const std::vector<uint8_t> direct = sealedUser.Receive(1).at(0);
    std::vector<uint8_t> forwarded = server.Receive(1).at(0);
    ASSERT_EQ(direct.size(), SEALED_OVERHEAD + 2 + packet.size());
    EXPECT_EQ(direct[0], SOUND_VARIABLE_SEALED);
    EXPECT_EQ(forwarded[0], SOUND_VARIABLE_SEALED_FORWARD);
    EXPECT_EQ(SealedDatagramRecipient(forwarded), 6);
    EXPECT_EQ(std::ranges::search(direct, std::vector<uint8_t>(8, 0x5A)).size(), 0u) << "voice in the clear";

    CRecordingPlaybackFactory heard;
    CVoiceLink receiver(sink, SteadyClock(), &heard);
    auto mine = std::make_shared<VoiceRoutes>();
    mine->server = server.Endpoint();
    mine->routes = {VoiceRoute{3, kUserEndpoint, false, nullptr, true, 20}};
    mine->routes[0].sealed = true;
    receiver.Publish(mine);
    receiver.StartPlayback(3, CodecFigures{}, 20);
    receiver.SetPeerVoiceKey(VoiceKeyGrant{3, 1, KeyOf(9)});
    MakeRelayedSealedVoice(forwarded);
    receiver.ReceiveSealedVoice(direct, kUserEndpoint);
    receiver.ReceiveSealedVoice(forwarded, server.Endpoint()); // the same packet again: a replay
    const std::vector<StoredPacket> stored = heard.Packets();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].opus);
    EXPECT_EQ(stored[0].packetNumber, 1); // the Opus stream's second packet (the first found no key)
    EXPECT_EQ(stored[0].payload, packet);
    EXPECT_EQ(receiver.GetUserSound(3)->seal.replayed, 1u);
}

TEST_F(VoiceLinkTest, APlaybackTakesOnlyItsOwnCodec)
{
    CVoiceLink link(sink, SteadyClock(), &playback);
    link.Publish(RoutesOf({4, 5}));
    link.StartPlayback(4, CodecFigures{}, 10); // sends me Opus
    link.StartPlayback(5, CodecFigures{});
    ASSERT_EQ(playback.Created().at(0).second.frameSize, 10);
    for (const uint16_t user : {4, 5}) {
        SoundPacket speex = VoiceOf(user);
        SoundPacket opus = speex;
        speex.type = SOUND_VOICE;
        opus.type = SOUND_OPUS_VOICE;
        link.ReceiveVoice(speex, kUserEndpoint);
        link.ReceiveVoice(opus, kUserEndpoint);
    }
    const std::vector<StoredPacket> stored = playback.Packets();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(stored[0].userId == 4 && stored[0].opus);
    EXPECT_TRUE(stored[1].userId == 5 && !stored[1].opus);
    EXPECT_EQ(link.GetRxBytes(), OPUS_DATAGRAM_HEADER + 10 + DATAGRAM_SIZE);
}

} // namespace
} // namespace parlavox::test
