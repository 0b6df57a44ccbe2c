// A logged-in user's sound endpoint moving to another port (a router whose mapping expired while
// the user was silent): taken from the same address once the endpoint has been silent long
// enough, never from another address, and never while the old endpoint still speaks.

#include "ServerFixture.h"

namespace parlavox::test {
namespace {

constexpr uint32_t kMoveSilence = Timing{}.serverSoundMoveSilence;

struct MoveCase {
    const char* name;
    const char* source;   // the address of the socket that registers the user's id
    uint32_t keepAliveAt; // ms after the registration the old endpoint sends a keep-alive; 0: never
    uint32_t attemptAt;   // ms after the registration the other socket registers
    bool moved;
};

class SoundMoveTest : public ServerTest, public ::testing::WithParamInterface<MoveCase> {
protected:
    void SetUp() override
    {
        Timing timing = FastTiming();
        timing.serverLoginLimit = 3600000; // the witnesses stay connected while the clock moves
        StartServer(timing);
    }

    // A connection from `source` that never logs in. Before a login the server takes a
    // registration of its id from any port of its address and answers there, so a socket
    // that registers the witness after other datagrams learns, from the answer, that the
    // server has handled those before it (one socket's datagrams stay in order).
    std::unique_ptr<CRawClient> Witness(const char* source)
    {
        auto witness = std::make_unique<CRawClient>();
        if (!witness->Connect(hostPort, "127.0.0.1", source) || witness->ReadWelcome() == 0)
            return nullptr;
        return witness;
    }

    // Registers the witness from `socket` and returns the ids of the acknowledgements that
    // reach `socket` up to the witness's own.
    std::vector<int32_t> AcknowledgedBefore(CRawClient& socket, const CRawClient& witness)
    {
        std::vector<int32_t> ids;
        EXPECT_TRUE(
            socket.SendDatagram(BuildRegisterDatagram(static_cast<uint16_t>(witness.Id())), soundPort));
        while (const auto ack = socket.ReceiveDatagramOfType(SOUND_REGISTER_ACK)) {
            const int32_t id = ReadDatagram(ack->bytes)->userId;
            if (id == witness.Id())
                return ids;
            ids.push_back(id);
        }
        ADD_FAILURE() << "no answer to the witness's registration";
        return ids;
    }
};

TEST_P(SoundMoveTest, AnotherPortOfTheAddressTakesOverOnlyASilentEndpoint)
{
    const MoveCase& move = GetParam();
    auto mover = LoggedIn("mover");
    auto listener = LoggedIn("listener");
    auto localWitness = Witness("127.0.0.1");
    ASSERT_NE(localWitness, nullptr);
    CRawClient newSocket;
    newSocket.SetId(mover->Id());
    std::unique_ptr<CRawClient> otherWitness;
    if (std::string_view(move.source) != "127.0.0.1") {
        otherWitness = Witness(move.source);
        if (otherWitness == nullptr || !newSocket.OpenSound(move.source))
            GTEST_SKIP() << "no second loop-back address here";
    } else {
        ASSERT_TRUE(newSocket.OpenSound(move.source));
    }
    const CRawClient& sourceWitness = otherWitness ? *otherWitness : *localWitness;
    Pending(*listener);

    if (move.keepAliveAt != 0) {
        clock.Advance(move.keepAliveAt);
        ASSERT_TRUE(
            mover->SendDatagram(BuildKeepAliveDatagram(static_cast<uint16_t>(mover->Id())), soundPort));
        EXPECT_TRUE(AcknowledgedBefore(*mover, *localWitness).empty());
    }
    clock.Advance(move.attemptAt - move.keepAliveAt);
    ASSERT_TRUE(newSocket.SendDatagram(BuildRegisterDatagram(static_cast<uint16_t>(mover->Id())), soundPort));
    const auto acknowledged = AcknowledgedBefore(newSocket, sourceWitness);
    EXPECT_EQ(acknowledged, move.moved ? std::vector<int32_t>{mover->Id()} : std::vector<int32_t>{});

    // Voice for the mover goes where its endpoint is now, and only there.
    CRawClient& endpoint = move.moved ? newSocket : *mover;
    CRawClient& elsewhere = move.moved ? *mover : newSocket;
    const uint8_t payload[4] = {1, 2, 3, 4};
    ASSERT_TRUE(
        listener->SendDatagram(BuildVoiceForwardDatagram(static_cast<uint16_t>(listener->Id()),
                                                         static_cast<uint16_t>(mover->Id()), 1, payload),
                               soundPort));
    EXPECT_TRUE(endpoint.ReceiveDatagramOfType(SOUND_VOICE));
    EXPECT_FALSE(elsewhere.ReceiveDatagramOfType(SOUND_VOICE, 0));

    // The move is logged, and the others of the channel learn the new port.
    const std::string logged = "sound of id=" + std::to_string(mover->Id()) +
                               " moved from 127.0.0.1:" + std::to_string(mover->SoundPort()) + " to port " +
                               std::to_string(newSocket.SoundPort());
    if (move.moved)
        EXPECT_TRUE(log.WaitFor(logged)) << logged; // the log is written on a thread of its own
    else
        EXPECT_FALSE(log.Contains(logged)) << logged;
    std::vector<std::string> updates;
    for (const auto& line : Pending(*listener)) {
        if (WordOf(line) == cmd::UpdateUser)
            updates.push_back(line);
    }
    if (move.moved) {
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(IntField(updates[0], "id"), mover->Id());
        EXPECT_EQ(IntField(updates[0], "soundport"), newSocket.SoundPort());
    } else {
        EXPECT_TRUE(updates.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Registrations, SoundMoveTest,
    ::testing::Values(MoveCase{"SameAddressBeforeTheSilence", "127.0.0.1", 0, kMoveSilence - 1, false},
                      MoveCase{"SameAddressAfterTheSilence", "127.0.0.1", 0, kMoveSilence, true},
                      MoveCase{"SameAddressWhileKeepAlivesStillCome", "127.0.0.1", kMoveSilence / 2,
                               kMoveSilence * 3 / 2 - 1, false},
                      MoveCase{"SameAddressAfterTheLastKeepAlivesSilence", "127.0.0.1", kMoveSilence / 2,
                               kMoveSilence * 3 / 2, true},
                      MoveCase{"AnotherAddressNever", "127.0.0.2", 0, kMoveSilence * 3, false}),
    [](const ::testing::TestParamInfo<MoveCase>& row) { return row.param.name; });

} // namespace
} // namespace parlavox::test
