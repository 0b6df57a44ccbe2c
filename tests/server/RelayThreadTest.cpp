// The sound port served by several relay threads: who gets the voice, in which order, and the
// sender and registration rules on every thread.

#include <map>

#include "ServerFixture.h"

namespace parlavox::test {
namespace {

constexpr int kRelayThreads = 4;

class RelayThreadTest : public ServerTest {
protected:
    void SetUp() override
    {
        limits.relayThreads = kRelayThreads;
        StartServer(FastTiming());
    }

    static SoundDatagram Voice(const CRawClient& from, const CRawClient& to, uint16_t packetNumber)
    {
        const uint8_t payload[4] = {9, 8, 7, 6};
        return BuildVoiceForwardDatagram(static_cast<uint16_t>(from.Id()), static_cast<uint16_t>(to.Id()),
                                         packetNumber, payload);
    }

    // The relayed voice that reaches `client` until `count` have come or none comes for a while:
    // sender id -> packet numbers in the order they arrived.
    static std::map<int32_t, std::vector<int>> ReceiveVoice(CRawClient& client, std::size_t count)
    {
        std::map<int32_t, std::vector<int>> bySender;
        std::size_t received = 0;
        while (received < count) {
            const auto datagram = client.ReceiveDatagramOfType(SOUND_VOICE);
            if (!datagram)
                break;
            const auto packet = ReadDatagram(datagram->bytes);
            if (!packet)
                break;
            bySender[packet->userId].push_back(packet->packetNumber);
            ++received;
        }
        return bySender;
    }
};

TEST_F(RelayThreadTest, VoiceReachesExactlyTheSpeakersChannelInOrderPerSenderAndRecipient)
{
    constexpr int kRounds = 30;
    std::vector<std::unique_ptr<CRawClient>> room;
    std::vector<std::unique_ptr<CRawClient>> root;
    for (int i = 0; i < 4; ++i) {
        room.push_back(LoggedIn("room" + std::to_string(i)));
        Join(*room.back(), "/Room/");
        root.push_back(LoggedIn("root" + std::to_string(i)));
    }
    std::vector<CRawClient*> everybody;
    for (auto& client : room)
        everybody.push_back(client.get());
    for (auto& client : root)
        everybody.push_back(client.get());
    for (CRawClient* client : everybody)
        Pending(*client);

    // Every user speaks to every other, round after round; the senders' sockets spread over the
    // relay threads.
    for (int round = 0; round < kRounds; ++round) {
        for (CRawClient* from : everybody) {
            for (CRawClient* to : everybody) {
                if (from != to) {
                    ASSERT_TRUE(
                        from->SendDatagram(Voice(*from, *to, static_cast<uint16_t>(round)), soundPort));
                }
            }
        }
        if (round % 5 == 4) { // keeps the listeners' receive queues short
            for (CRawClient* client : everybody)
                ASSERT_TRUE(client->Send(BuildPing()));
            for (CRawClient* client : everybody)
                ASSERT_TRUE(client->ReadUntil(cmd::Pong));
        }
    }

    const auto check = [&](std::vector<std::unique_ptr<CRawClient>>& channel,
                           std::vector<std::unique_ptr<CRawClient>>& other) {
        for (auto& listener : channel) {
            const auto heard = ReceiveVoice(*listener, (channel.size() - 1) * kRounds);
            for (auto& speaker : channel) {
                if (speaker == listener)
                    continue;
                const auto it = heard.find(speaker->Id());
                ASSERT_NE(it, heard.end()) << listener->Id() << " heard nothing from " << speaker->Id();
                std::vector<int> expected(kRounds);
                for (int round = 0; round < kRounds; ++round)
                    expected[static_cast<std::size_t>(round)] = round;
                EXPECT_EQ(it->second, expected) << "from " << speaker->Id() << " to " << listener->Id();
            }
            for (auto& stranger : other)
                EXPECT_EQ(heard.count(stranger->Id()), 0u) << stranger->Id() << " reached " << listener->Id();
            EXPECT_FALSE(listener->ReceiveDatagramOfType(SOUND_VOICE, 50));
        }
    };
    check(room, root);
    check(root, room);
}

TEST_F(RelayThreadTest, AUserWhoMovesOrLeavesStopsReceivingOnceTheServerHasAnswered)
{
    auto speaker = LoggedIn("speaker");
    auto mover = LoggedIn("mover");
    auto leaver = LoggedIn("leaver");
    auto witness = LoggedIn("witness");
    ASSERT_TRUE(speaker->SendDatagram(Voice(*speaker, *mover, 1), soundPort));
    ASSERT_TRUE(speaker->SendDatagram(Voice(*speaker, *leaver, 1), soundPort));
    ASSERT_TRUE(mover->ReceiveDatagramOfType(SOUND_VOICE));
    ASSERT_TRUE(leaver->ReceiveDatagramOfType(SOUND_VOICE));

    Join(*mover, "/Elsewhere/");
    ASSERT_TRUE(leaver->Send(BuildQuit()));
    ASSERT_TRUE(speaker->ReadUntil(cmd::RemoveUser)); // the mover's
    ASSERT_TRUE(speaker->ReadUntil(cmd::RemoveUser)); // the leaver's

    ASSERT_TRUE(speaker->SendDatagram(Voice(*speaker, *mover, 2), soundPort));
    ASSERT_TRUE(speaker->SendDatagram(Voice(*speaker, *leaver, 2), soundPort));
    // One sender's datagrams are handled in order: once the witness has this one, the two
    // before it were handled.
    ASSERT_TRUE(speaker->SendDatagram(Voice(*speaker, *witness, 3), soundPort));
    ASSERT_TRUE(witness->ReceiveDatagramOfType(SOUND_VOICE));
    EXPECT_FALSE(mover->ReceiveDatagramOfType(SOUND_VOICE, 0));
    EXPECT_FALSE(leaver->ReceiveDatagramOfType(SOUND_VOICE, 0));
}

TEST_F(RelayThreadTest, NoOtherSocketTakesOverOrSpeaksForARegisteredUserOnAnyThread)
{
    auto victim = LoggedIn("victim");
    auto listener = LoggedIn("listener");
    Pending(*victim);
    // Enough sockets of the victim's address that every relay thread gets some of them.
    std::vector<std::unique_ptr<CRawClient>> attackers;
    for (int i = 0; i < 4 * kRelayThreads; ++i) {
        attackers.push_back(std::make_unique<CRawClient>());
        ASSERT_TRUE(attackers.back()->OpenSound());
        ASSERT_TRUE(attackers.back()->SendDatagram(BuildRegisterDatagram(static_cast<uint16_t>(victim->Id())),
                                                   soundPort));
        ASSERT_TRUE(
            attackers.back()->SendDatagram(Voice(*victim, *listener, static_cast<uint16_t>(i)), soundPort));
    }
    // The victim's own endpoint still registers and its voice and what is sent to it still go
    // to it; nothing reaches an attacker and nothing reaches the listener in the victim's name.
    ASSERT_TRUE(victim->Register(soundPort));
    ASSERT_TRUE(listener->SendDatagram(Voice(*listener, *victim, 1), soundPort));
    EXPECT_TRUE(victim->ReceiveDatagramOfType(SOUND_VOICE));
    ASSERT_TRUE(victim->SendDatagram(Voice(*victim, *listener, 1000), soundPort));
    const auto heard = listener->ReceiveDatagramOfType(SOUND_VOICE);
    ASSERT_TRUE(heard);
    EXPECT_EQ(ReadDatagram(heard->bytes)->packetNumber, 1000);
    for (auto& attacker : attackers)
        EXPECT_FALSE(attacker->ReceiveDatagram(0));
}

} // namespace
} // namespace parlavox::test
