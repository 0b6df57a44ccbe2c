// How long the relay lets datagrams gather, which thread serves the sound port, and the relay
// while one thread serves every socket: none gathers at the rates where the hop's latency is
// measured against its targets, nor for a trickle; a moderate rate gathers on one thread, and
// the voice still reaches exactly the speaker's channel, in order per sender.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <map>
#include <memory>

#include "server/RelayPace.h"
#include "server/ServerSoundSocket.h"
#include "support/PollUntil.h"
#include "support/RawClient.h"

namespace parlavox::test {
namespace {

struct PaceCase {
    const char* name;
    int perSecond; // datagrams arriving at the sound port, evenly
    int threads;   // relay threads serving the port
    int64_t gather;
};

// Feeds `pace` `perSecond` datagrams a second, one receive per tick, for three windows.
template <typename Receive> void FeedRate(int perSecond, uint32_t firstTick, Receive&& receive)
{
    double owed = 0;
    for (uint32_t tick = firstTick; tick != firstTick + 3 * CRelayPace::kWindowTicks; ++tick) {
        owed += perSecond / 1000.0;
        const auto count = static_cast<std::size_t>(owed);
        owed -= static_cast<double>(count);
        receive(count, tick);
    }
}

class RelayPaceTest : public ::testing::TestWithParam<PaceCase> {};

TEST_P(RelayPaceTest, GathersOnlyWhereAWakeUpPerDatagramCostsAndTheWaitIsShort)
{
    CRelayPace pace(GetParam().threads);
    EXPECT_EQ(pace.GatherMicroseconds(), 0) << "no rate measured yet";
    // The tick count wraps in the middle.
    FeedRate(GetParam().perSecond, 0xFFFFFFF0u,
             [&](std::size_t count, uint32_t tick) { pace.Received(count, tick); });
    EXPECT_EQ(pace.GatherMicroseconds(), GetParam().gather);
}

constexpr int64_t kFor(int perSecond)
{
    return static_cast<int64_t>(CRelayPace::kGatherDatagrams * 1e6 / perSecond);
}

TEST(RelayPaceClockTest, AReceiveThatReadTheClockBeforeTheWindowClosedKeepsTheRate)
{
    CRelayPace pace(4);
    pace.Received(0, 1000);
    pace.Received(300, 1000 + CRelayPace::kWindowTicks); // 15 000 a second
    ASSERT_EQ(pace.GatherMicroseconds(), kFor(15000));
    // Another relay thread read tick 1019 and took the lock after the window closed at 1020.
    pace.Received(5, 1000 + CRelayPace::kWindowTicks - 1);
    EXPECT_EQ(pace.GatherMicroseconds(), kFor(15000));
}

INSTANTIATE_TEST_SUITE_P(
    Rates, RelayPaceTest,
    ::testing::Values(PaceCase{"HalfOfOneThreadsLoad", 75000, 1, 0},
                      PaceCase{"HalfOfItOnABusyMachine", 40000, 1, 0}, PaceCase{"FullLoad", 500000, 1, 0},
                      PaceCase{"ModerateRate", 15000, 1, kFor(15000)},
                      PaceCase{"TenThousand", 10000, 1, CRelayPace::kMaxGatherMicroseconds},
                      PaceCase{"BelowTenThousand", 6000, 1, CRelayPace::kMaxGatherMicroseconds},
                      PaceCase{"AFewTalkers", 2500, 1, 0}, PaceCase{"ATrickle", 200, 1, 0},
                      // Four threads, each blocking in its own receive, would see a quarter each.
                      PaceCase{"TenThousandOnFourThreads", 10000, 4, CRelayPace::kMaxGatherMicroseconds},
                      PaceCase{"FiftyThousandOnFourThreads", 50000, 4, kFor(50000)},
                      PaceCase{"EightyThousandOnFourThreads", 79000, 4, kFor(79000)},
                      PaceCase{"HalfOfFourThreadsLoad", 300000, 4, 0},
                      PaceCase{"ATrickleOnFourThreads", 200, 4, 0}),
    [](const ::testing::TestParamInfo<PaceCase>& row) { return row.param.name; });

TEST(RelayShiftTest, OneThreadGathersForAllAtAModerateRateAndHandsOverOnAnEmptyLookOrAHighRate)
{
    CRelayShift shift;
    EXPECT_EQ(shift.Gatherer(), CRelayShift::kNobody);
    // At 10 000 a second, as thread 2 sees them: it gathers, the others serve their own socket
    // once more and then park.
    int64_t gather = 0;
    FeedRate(10000, 100,
             [&](std::size_t count, uint32_t tick) { gather = shift.AfterReceive(2, count, tick); });
    EXPECT_EQ(gather, CRelayPace::kMaxGatherMicroseconds);
    EXPECT_EQ(shift.Gatherer(), 2);
    EXPECT_EQ(shift.AfterReceive(0, 3, 161), 0);
    EXPECT_EQ(shift.Gatherer(), 2);
    // A look that found nothing: the next datagram is to go straight through, so every thread
    // waits on its own socket again.
    EXPECT_EQ(shift.AfterReceive(2, 0, 162), 0);
    EXPECT_EQ(shift.Gatherer(), CRelayShift::kNobody);
    EXPECT_TRUE(shift.WaitForOwnTurn(0));
    // The first to receive at that rate gathers again; at a high rate it hands over.
    EXPECT_GT(shift.AfterReceive(1, 10, 163), 0);
    EXPECT_EQ(shift.Gatherer(), 1);
    FeedRate(60000, 164,
             [&](std::size_t count, uint32_t tick) { gather = shift.AfterReceive(1, count, tick); });
    EXPECT_EQ(gather, 0);
    EXPECT_EQ(shift.Gatherer(), CRelayShift::kNobody);
    // Stopping wakes a parked thread for good; a restart forgets the rate, and for four threads
    // 60 000 a second is a rate to gather at (each of them would see 15 000).
    FeedRate(10000, 400, [&](std::size_t count, uint32_t tick) { shift.AfterReceive(3, count, tick); });
    EXPECT_EQ(shift.Gatherer(), 3);
    shift.Stop();
    EXPECT_FALSE(shift.WaitForOwnTurn(0));
    shift.Restart(4);
    EXPECT_EQ(shift.Gatherer(), CRelayShift::kNobody);
    EXPECT_TRUE(shift.WaitForOwnTurn(0));
    EXPECT_EQ(shift.AfterReceive(0, 10, 500), 0) << "no rate measured since the restart";
    FeedRate(60000, 501,
             [&](std::size_t count, uint32_t tick) { gather = shift.AfterReceive(0, count, tick); });
    EXPECT_GT(gather, 0);
    EXPECT_EQ(shift.Gatherer(), 0);
}

// Registrations are not part of this test.
class CNoRegistrar final : public ISoundRegistrar {
public:
    void OnSoundRegister(int32_t, int, const asio::ip::udp::endpoint&, const asio::ip::address_v4&) override
    {
    }
};

// The sound port on four threads with users on 127.0.0.1: `talkers` in channel 1 and one
// outsider in channel 2; the tick clock moves only when the test says.
class RelayGatheringTest : public ::testing::Test {
protected:
    static constexpr int kTalkers = 8;
    static constexpr uintptr_t kChannel = 1;

    void SetUp() override
    {
        for (int i = 0; i <= kTalkers; ++i) {
            users.push_back(std::make_unique<CRawClient>());
            ASSERT_TRUE(users.back()->OpenSound());
            users.back()->SetId(i + 1);
            SoundRoute route;
            route.id = i + 1;
            route.endpoint.sin_family = AF_INET;
            route.endpoint.sin_port = htons(users.back()->SoundPort());
            route.endpoint.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            route.controlAddress = INADDR_LOOPBACK;
            route.channel = i < kTalkers ? kChannel : kChannel + 1;
            route.connected = true;
            route.loggedIn = true;
            ASSERT_TRUE(routes.Set(route));
        }
        routes.Publish();
        std::error_code error;
        ASSERT_TRUE(socket.Open(asio::ip::address_v4::loopback(), 0, 4, error)) << error.message();
        socket.StartReceiving();
    }

    CRawClient& Outsider() { return *users.back(); }

    CSoundRoutes routes;
    CSoundActivity activity;
    CManualClock clock{1000};
    CNoRegistrar registrar;
    CServerSoundSocket socket{routes, activity, clock, 20000, registrar};
    std::vector<std::unique_ptr<CRawClient>> users;
};

TEST_F(RelayGatheringTest, OneThreadServesEverySocketAtAModerateRateAndTheVoiceStaysExactAndInOrder)
{
    // Ten datagrams a tick (10 000 a second by the server's clock), from the talkers in turn to
    // others of their channel; every other round the first goes to the outsider of another
    // channel, who must get none.
    constexpr int kRounds = 120;
    std::map<std::pair<int32_t, int32_t>, std::vector<int>> received; // (from, to) -> packets
    std::map<std::pair<int32_t, int32_t>, std::vector<int>> expected;
    const uint8_t payload[4] = {1, 2, 3, 4};
    for (int round = 0; round < kRounds; ++round) {
        int sent = 0;
        for (int from = 0; sent < 10; from = (from + 1) % kTalkers) {
            const bool toOutsider = round % 2 == 1 && sent == 0;
            CRawClient& to = toOutsider ? Outsider() : *users[(from + 1 + round % (kTalkers - 1)) % kTalkers];
            const auto number = static_cast<uint16_t>(round * 16 + sent);
            ASSERT_TRUE(users[from]->SendDatagram(
                BuildVoiceForwardDatagram(static_cast<uint16_t>(users[from]->Id()),
                                          static_cast<uint16_t>(to.Id()), number, payload),
                socket.GetLocalPort()));
            if (!toOutsider)
                expected[{users[from]->Id(), to.Id()}].push_back(number);
            ++sent;
        }
        // What this round relays arrives before the clock moves on.
        for (int i = 0; i < kTalkers; ++i) {
            std::size_t due = 0;
            for (const auto& [pair, numbers] : expected)
                due += pair.second == users[i]->Id() ? numbers.size() : 0;
            std::size_t have = 0;
            for (const auto& [pair, numbers] : received)
                have += pair.second == users[i]->Id() ? numbers.size() : 0;
            for (; have < due; ++have) {
                const auto datagram = users[i]->ReceiveDatagramOfType(SOUND_VOICE);
                ASSERT_TRUE(datagram) << "round " << round << ", user " << users[i]->Id();
                const auto packet = ReadDatagram(datagram->bytes);
                ASSERT_TRUE(packet);
                received[{packet->userId, users[i]->Id()}].push_back(packet->packetNumber);
            }
        }
        clock.Advance(1);
    }
    EXPECT_EQ(received, expected);
    EXPECT_GT(socket.GetGatherRounds(), 0u) << "one thread served every socket";
    // Each datagram to the outsider was handled before the same talker's next one, which came.
    EXPECT_FALSE(Outsider().ReceiveDatagramOfType(SOUND_VOICE, 0));
    // A batch is counted once its send returned, which can be after its datagrams arrived.
    const auto relayed = static_cast<uint64_t>(kRounds * 10 - kRounds / 2);
    EXPECT_TRUE(PollUntil([&] { return socket.GetSentRelays() >= relayed; }));
    EXPECT_EQ(socket.GetSentRelays(), relayed);
}

} // namespace
} // namespace parlavox::test
