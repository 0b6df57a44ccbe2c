// How the server writes to its connections (one write per connection and turn, shared lines,
// the bound on unsent lines) and how its listening socket takes a crowd.

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ServerFixture.h"
#include "protocol/Commands.h"
#include "protocol/ErrorNumbers.h"
#include "server/ListenSocket.h"
#include "server/ServerLimits.h"
#include "server/ServerUser.h"
#include "server/UserSocket.h"
#include "server/WelcomeWindow.h"
#include "server/WriteTurn.h"

namespace parlavox::test {
namespace {

// Checks over real loopback sockets how queued lines become writes and how accepted connections
// are handed on. The write tests queue lines with SendLine, end the turn by hand, and compare the
// Writes counter with what the client reads, so batching, holding and order show separately. This
// owner records the closes they cause. The listening tests run the io_context on the test's own
// thread, so not running it stands for a busy server. The crowd tests at the end go against a
// whole server from ServerTest.
class CClosedConnections final : public IUserSocketOwner {
public:
    void OnLineReceived(CServerUser&, std::string_view) override {}
    void OnConnectionClosed(CServerUser& user, DisconnectReason reason) override
    {
        // Keeps the id and not the user, so the record stays readable after the user is gone.
        closed.emplace_back(user.GetUserID(), reason);
    }
    std::vector<std::pair<int32_t, DisconnectReason>> closed;
};

// Server-side users over real connections on 127.0.0.1, written by turns that the test ends.
class WriteTurnTest : public ::testing::Test {
protected:
    struct Connection {
        std::unique_ptr<CRawClient> client;
        std::unique_ptr<CServerUser> user;
    };

    // `sendBuffer`: what the system buffers on the server's side at most (0: its default);
    // `writeTurn`: the turns that write it (null: `turn`).
    Connection Connect(int32_t id, int sendBuffer = 0, CWriteTurn* writeTurn = nullptr)
    {
        Connection connection{std::make_unique<CRawClient>(), nullptr};
        // The system completes the connection from the listen queue, so one thread can connect
        // first and accept afterwards. EXPECT is used because ASSERT needs a function that returns
        // void.
        EXPECT_TRUE(connection.client->Connect(acceptor.local_endpoint().port()));
        asio::ip::tcp::socket socket(io);
        acceptor.accept(socket);
        // Setting a size also stops Linux from growing the buffer by itself, which would put off
        // the moment the peer's queue fills.
        if (sendBuffer > 0)
            socket.set_option(asio::socket_base::send_buffer_size(sendBuffer));
        connection.user = std::make_unique<CServerUser>(
            id, CUserSocket::Create(std::move(socket), owner, writeTurn ? *writeTurn : turn));
        return connection;
    }

    // Declared first because the acceptor and the turn are built on it, and so destroyed last.
    // Users made in a test body are gone before the turn and the owner they refer to.
    asio::io_context io;
    // Port 0 lets the system choose a free one; Connect reads the chosen port back from the
    // acceptor.
    asio::ip::tcp::acceptor acceptor{io, {asio::ip::address_v4::loopback(), 0}};
    // Without a gap: every turn's lines leave at its end.
    CWriteTurn turn{io, CWriteTurn::Clock::duration::zero()};
    CClosedConnections owner;
};

TEST_F(WriteTurnTest, TheLinesOfOneTurnLeaveInOrderInOneWrite)
{
    auto connection = Connect(1);
    // About 17 KiB of own and shared lines, as a login into a busy root channel gets them.
    std::vector<std::string> lines;
    // Every third line is shared: i = 0, 3, ... 198 gives 67 shared and 133 own lines. Mixing them
    // shows that both kinds keep one common order.
    for (int i = 0; i < 200; ++i) {
        lines.push_back(BuildMessageDeliver(0, "line " + std::to_string(i) + " " + std::string(70, 'x')));
        if (i % 3 == 0)
            connection.user->SendLine(ShareLine(lines.back()));
        else
            connection.user->SendLine(lines.back());
    }
    EXPECT_EQ(turn.Writes(), 0u) << "nothing leaves before the turn ends";
    // The io_context is never run in this test, so the lines the client reads below must have left
    // within this call.
    turn.EndTurn();
    EXPECT_EQ(turn.Writes(), 1u);
    for (const std::string& line : lines)
        ASSERT_EQ(connection.client->ReadLine(), Wire(line));
}

TEST_F(WriteTurnTest, ASharedLineReachesEveryoneAndAPeerThatStopsReadingIsStillClosed)
{
    auto reader = Connect(1);
    // The small send buffer makes the unsent lines pile up in the server's own queue after few
    // rounds. This client never reads.
    auto stalled = Connect(2, 16 * 1024);
    const SharedLine line = ShareLine(BuildMessageDeliver(0, std::string(1000, 'a')));
    // Far more than the bound and what the system buffers for the stalled peer together.
    for (int round = 0; round < 8000 && owner.closed.empty(); ++round) {
        reader.user->SendLine(line);
        stalled.user->SendLine(line);
        turn.EndTurn();
        io.poll();
        // Reading in every round keeps this connection's queue short, so only the stalled one can
        // reach the bound.
        ASSERT_EQ(reader.client->ReadLine(), Wire(*line)) << round;
    }
    ASSERT_EQ(owner.closed.size(), 1u);
    EXPECT_EQ(owner.closed[0].first, 2);
    EXPECT_EQ(owner.closed[0].second, DisconnectReason::SendQueueFull);
    EXPECT_TRUE(reader.user->HasConnection());
    // One reference is the local variable itself. Any more would mean a queue still holds the
    // line.
    EXPECT_EQ(line.use_count(), 1) << "the closed queue let go of its references";
}

TEST_F(WriteTurnTest, AnnouncementsToAConnectionJustWrittenWaitForTheGapAndAnAnswerTakesThemAlong)
{
    // A gap the test never reaches: what is held goes with the answer.
    CWriteTurn slow(io, std::chrono::hours(1));
    auto client = std::make_unique<CRawClient>();
    ASSERT_TRUE(client->Connect(acceptor.local_endpoint().port()));
    CServerUser user(1, CUserSocket::Create(acceptor.accept(), owner, slow));
    std::vector<std::string> lines;
    const auto announce = [&](int32_t id) {
        lines.push_back(BuildRemoveUser(id, "/"));
        user.SendLine(ShareLine(lines.back()));
        slow.EndTurn();
    };
    announce(2); // two writes within the gap go at once (a user leaving and coming back)
    announce(3);
    EXPECT_EQ(slow.Writes(), 2u);
    // Five announcements, ids 4 to 8, each with its own end of turn, and none may raise the
    // counter.
    for (int32_t id = 4; id < 9; ++id)
        announce(id);
    EXPECT_EQ(slow.Writes(), 2u) << "announcements within the gap are held";
    lines.push_back(BuildPong());
    user.SendLine(lines.back());
    slow.EndTurn();
    // Two free writes plus one that carries the five held lines and the pong. Reading them back in
    // the order of `lines` shows that the answer did not overtake what was held.
    EXPECT_EQ(slow.Writes(), 3u);
    for (const std::string& line : lines)
        ASSERT_EQ(client->ReadLine(), Wire(line));

    // With a short gap, held announcements leave once it has passed, the loop quiet meanwhile.
    CWriteTurn quick(io, std::chrono::milliseconds(20));
    auto secondClient = std::make_unique<CRawClient>();
    ASSERT_TRUE(secondClient->Connect(acceptor.local_endpoint().port()));
    CServerUser second(2, CUserSocket::Create(acceptor.accept(), owner, quick));
    std::vector<std::string> quickLines;
    for (int32_t id = 10; id < 13; ++id) {
        quickLines.push_back(BuildRemoveUser(id, "/"));
        second.SendLine(ShareLine(quickLines.back()));
        quick.EndTurn();
    }
    // Ids 10 and 11 use the free writes and 12 waits for the gap. The loop only lets time and
    // handlers pass; the write is expected from an EndTurn after the gap. The bound of 1000 turns
    // makes a lost line fail the test instead of hanging it.
    for (int turns = 0; turns < 1000 && quick.Writes() < 3u; ++turns) {
        io.run_one_for(std::chrono::milliseconds(50));
        quick.EndTurn();
    }
    EXPECT_EQ(quick.Writes(), 3u);
    for (const std::string& line : quickLines)
        ASSERT_EQ(secondClient->ReadLine(), Wire(line));
}

TEST_F(WriteTurnTest, WhileACrowdWaitsAnnouncementsWaitForTheCrowdGapAfterEveryWrite)
{
    // No gap without a crowd, one the test never reaches with it.
    CWriteTurn crowded(io, CWriteTurn::Clock::duration::zero(), std::chrono::hours(1));
    auto connection = Connect(1, 0, &crowded);
    std::vector<std::string> lines;
    const auto announce = [&](int32_t id) {
        lines.push_back(BuildRemoveUser(id, "/"));
        connection.user->SendLine(ShareLine(lines.back()));
        crowded.EndTurn();
    };
    crowded.SetCrowd(true);
    announce(2); // a connection not written yet is written at once
    EXPECT_EQ(crowded.Writes(), 1u);
    // Six announcements, ids 3 to 8, are held. Outside a crowd the first of them would still have
    // been a free second write.
    for (int32_t id = 3; id < 9; ++id)
        announce(id);
    EXPECT_EQ(crowded.Writes(), 1u) << "no second write is free while a crowd waits";
    lines.push_back(BuildPong());
    connection.user->SendLine(lines.back());
    crowded.EndTurn();
    EXPECT_EQ(crowded.Writes(), 2u) << "an answer takes the held announcements along";
    crowded.SetCrowd(false);
    // The last write was a moment ago, yet with the usual gap of zero this line leaves at once.
    announce(9);
    EXPECT_EQ(crowded.Writes(), 3u) << "without a crowd the gap is the usual one";
    for (const std::string& line : lines)
        ASSERT_EQ(connection.client->ReadLine(), Wire(line));
}

TEST_F(WriteTurnTest, HoldsEndingTogetherAreWrittenAFewPerTurnAndEveryOneInOrder)
{
    constexpr auto kGap = std::chrono::seconds(1); // far longer than the writes before the holds take
    CWriteTurn held(io, kGap);
    // 22 more than one turn writes of the held connections, so exactly one further turn is needed.
    constexpr std::size_t kCrowd = CWriteTurn::kHeldWritesPerTurn + 22;
    std::vector<Connection> crowd;
    for (std::size_t i = 0; i < kCrowd; ++i)
        crowd.push_back(Connect(static_cast<int32_t>(i + 1), 0, &held));
    std::vector<std::string> lines;
    for (int32_t id = 1000; id < 1003; ++id) { // two free writes, then each connection holds
        lines.push_back(BuildRemoveUser(id, "/"));
        // One shared line is queued on all connections of the round, as an announcement to a full
        // channel would be.
        const SharedLine line = ShareLine(lines.back());
        for (Connection& connection : crowd)
            connection.user->SendLine(line);
        held.EndTurn();
    }
    const uint64_t free = held.Writes();
    EXPECT_EQ(free, 2 * kCrowd);
    // Taken after the last end of turn, so by then the gap is over for every connection, including
    // the one written last.
    const auto allDue = CWriteTurn::Clock::now() + kGap;
    // No turn ends while waiting. Otherwise part of the held lines could leave here and the count
    // after the next EndTurn would be off.
    while (CWriteTurn::Clock::now() < allDue)
        io.run_one_for(std::chrono::milliseconds(5));
    held.EndTurn();
    // Of the kHeldWritesPerTurn + 22 connections due, 22 are left for the following turn.
    EXPECT_EQ(held.Writes(), free + CWriteTurn::kHeldWritesPerTurn) << "a turn writes only so many held";
    held.EndTurn();
    EXPECT_EQ(held.Writes(), free + kCrowd) << "the next turn the rest";
    for (Connection& connection : crowd) {
        for (const std::string& line : lines)
            ASSERT_EQ(connection.client->ReadLine(), Wire(line));
    }
}

TEST(ListenSocketTest, ABurstIsHandedOverWholeInTheOrderItCameThroughABoundedQueue)
{
    asio::io_context io;
    // Without the guard, an io_context that runs out of work stops, and later run_one_for calls
    // return at once without waiting for a hand-over.
    const auto busy = asio::make_work_guard(io); // the loop waits for handlers, as the server's does
    std::vector<uint16_t> peers;                 // the clients' ports, as the server thread was given them
    constexpr std::size_t kBound = 8;
    // The callback takes the socket by value and drops it, which closes the server's side. The
    // test needs only the peer's port, which identifies the client.
    CListenSocket listening(
        io, [&](asio::ip::tcp::socket, const asio::ip::tcp::endpoint& peer) { peers.push_back(peer.port()); },
        {}, kBound);
    std::error_code error;
    ASSERT_TRUE(listening.Open(asio::ip::address_v4::loopback(), 0, error)) << error.message();
    ASSERT_TRUE(listening.Listen(1024, error)) << error.message();
    ASSERT_TRUE(listening.StartAccepting(error)) << error.message();
    // The server thread (this one) is busy meanwhile: nothing is handed over yet.
    constexpr std::size_t kCrowd = 200;
    std::vector<std::unique_ptr<CRawClient>> crowd;
    std::vector<uint16_t> ports;
    for (std::size_t i = 0; i < kCrowd; ++i) {
        crowd.push_back(std::make_unique<CRawClient>());
        ASSERT_TRUE(crowd.back()->Connect(listening.GetLocalPort()));
        // The client's local port is the peer port the server sees, so the two lists can be
        // compared directly.
        ports.push_back(crowd.back()->LocalControlPort());
    }
    std::size_t mostAtOnce = 0;
    for (int wakeUps = 0; wakeUps < 10000 && peers.size() < kCrowd; ++wakeUps) {
        const std::size_t before = peers.size();
        // Runs at most one handler, so the growth of `peers` is what a single wake-up handed over.
        // With a bound of 8, the 200 connections need at least 25 such wake-ups.
        io.run_one_for(std::chrono::milliseconds(100));
        mostAtOnce = std::max(mostAtOnce, peers.size() - before);
    }
    EXPECT_EQ(peers, ports) << "every connection, in the order it came";
    EXPECT_LE(mostAtOnce, kBound) << "at most the bound waits for the server thread";
}

TEST(ListenSocketTest, ACrowdOpensMoreQueuesOnThePortAndNoneIsLost)
{
    // The count of opened queues below can only be met where the system's limit is positive and
    // smaller than kMaxUsers.
    if (SystemListenLimit() <= 0 || SystemListenLimit() >= kMaxUsers)
        GTEST_SKIP() << "one queue of the system holds every user";
    asio::io_context io;
    const auto busy = asio::make_work_guard(io);
    std::vector<uint16_t> peers;
    int opened = 0;
    CListenSocket listening(
        io, [&](asio::ip::tcp::socket, const asio::ip::tcp::endpoint& peer) { peers.push_back(peer.port()); },
        {}, 8, [&](int count) { opened += count; });
    std::error_code error;
    ASSERT_TRUE(listening.Open(asio::ip::address_v4::loopback(), 0, error)) << error.message();
    ASSERT_TRUE(listening.Listen(kMaxUsers, error)) << error.message();
    ASSERT_TRUE(listening.StartAccepting(error)) << error.message();
    std::vector<std::unique_ptr<CRawClient>> crowd;
    std::vector<uint16_t> ports;
    const auto connect = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            crowd.push_back(std::make_unique<CRawClient>());
            ASSERT_TRUE(crowd.back()->Connect(listening.GetLocalPort()));
            ports.push_back(crowd.back()->LocalControlPort());
        }
    };
    const auto handOverAll = [&] {
        // Compares with the whole crowd so far, so the second call waits just for the connections
        // added since the first.
        for (int wakeUps = 0; wakeUps < 10000 && peers.size() < crowd.size(); ++wakeUps)
            io.run_one_for(std::chrono::milliseconds(100));
    };
    // The server thread (this one) takes none meanwhile: the crowd waits in the system's queue
    // and is accepted one after the other without that queue running empty.
    connect(CListenSocket::kCrowdBurst + 50);
    handOverAll();
    EXPECT_EQ(peers, ports) << "all of them, in the order they came (all came to the first queue)";
    // The first queue exists since Listen and is not reported; `opened` sums up the further ones.
    EXPECT_EQ(opened, CListenSocket::kMostQueues - 1);
    connect(100); // spread over every queue of the port now
    handOverAll();
    EXPECT_EQ(peers.size(), ports.size());
    // With several queues the system chooses one for each newcomer, so the order among them is
    // open. Sorting both lists checks only that the same ports arrived, none missing or doubled.
    std::sort(peers.begin(), peers.end());
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(peers, ports) << "none lost";
}

TEST(ListenSocketTest, OutOfDescriptorsANewcomerInAnyQueueOfACrowdIsTurnedAway)
{
    if (SystemListenLimit() <= 0 || SystemListenLimit() >= kMaxUsers)
        GTEST_SKIP() << "one queue of the system holds every user";
    asio::io_context io;
    const auto busy = asio::make_work_guard(io);
    std::size_t handed = 0;
    int opened = 0;
    CListenSocket listening(
        io, [&](asio::ip::tcp::socket, const asio::ip::tcp::endpoint&) { ++handed; }, {}, 8,
        [&](int count) { opened += count; });
    std::error_code error;
    ASSERT_TRUE(listening.Open(asio::ip::address_v4::loopback(), 0, error)) << error.message();
    ASSERT_TRUE(listening.Listen(kMaxUsers, error)) << error.message();
    ASSERT_TRUE(listening.StartAccepting(error)) << error.message();
    {
        // The block closes the crowd's descriptors at its end, before the newcomers' sockets are
        // made.
        std::vector<std::unique_ptr<CRawClient>> crowd; // opens the crowd's queues
        for (std::size_t i = 0; i < CListenSocket::kCrowdBurst + 50; ++i) {
            crowd.push_back(std::make_unique<CRawClient>());
            ASSERT_TRUE(crowd.back()->Connect(listening.GetLocalPort()));
        }
        // Also waits for `opened`, since the report of the new queues may come after the last
        // connection was handed over.
        for (int wakeUps = 0; wakeUps < 10000 && (handed < crowd.size() || opened == 0); ++wakeUps)
            io.run_one_for(std::chrono::milliseconds(100));
        ASSERT_EQ(handed, crowd.size());
        ASSERT_GT(opened, 0);
    }
    // Newcomers spread over the queues by the system; their sockets exist before the process
    // runs out of descriptors.
    constexpr std::size_t kNewcomers = 16;
    std::vector<int> newcomers;
    for (std::size_t i = 0; i < kNewcomers; ++i)
        newcomers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    std::vector<int> filler;
    // Takes descriptors until open fails. Where no limit is met, the loop stops with 100001
    // entries, which the check for at most 100000 below then reports.
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0 && filler.size() <= 100000;
         fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC))
        filler.push_back(fd);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(listening.GetLocalPort());
    std::vector<std::string> replies(kNewcomers);
    std::vector<bool> ended(kNewcomers, false);
    // The system completes these connections by itself; accepting them is what needs a descriptor
    // the process no longer has.
    for (const int fd : newcomers)
        ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::count(ended.begin(), ended.end(), false) > 0 && std::chrono::steady_clock::now() < deadline) {
        std::vector<pollfd> waits;
        for (const int fd : newcomers)
            waits.push_back(pollfd{fd, POLLIN, 0});
        if (::poll(waits.data(), waits.size(), 100) <= 0)
            continue;
        // Index i means the same newcomer in `newcomers`, `waits`, `replies` and `ended`.
        for (std::size_t i = 0; i < kNewcomers; ++i) {
            if (ended[i] || (waits[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            std::array<char, 256> bytes{};
            const ssize_t got = ::recv(newcomers[i], bytes.data(), bytes.size(), 0);
            // A reply may come in pieces, so it is appended. Zero is an orderly close and a
            // negative result an error; both end this newcomer.
            if (got > 0)
                replies[i].append(bytes.data(), static_cast<std::size_t>(got));
            else
                ended[i] = true;
        }
    }
    // Descriptors are given back before the first assertion, so a failure does not leave the
    // process at its limit for the tests that follow.
    for (const int fd : filler)
        ::close(fd);
    for (const int fd : newcomers)
        ::close(fd);
    ASSERT_GT(filler.size(), 0u);
    ASSERT_LE(filler.size(), 100000u) << "no descriptor limit to reach";
    for (std::size_t i = 0; i < kNewcomers; ++i) {
        EXPECT_TRUE(ended[i]) << "newcomer " << i << " was not closed";
        // These are raw bytes from recv, so they are compared with the built line itself and not
        // with its Wire form.
        EXPECT_EQ(replies[i], BuildError(ERR_SERVER_FULL)) << "newcomer " << i;
    }
}

TEST(WelcomeWindowTest, OnlySoManyAreOnTheirWayAndEachForAtMostTheLimit)
{
    asio::io_context io;
    CWelcomeWindow window(io, 2, std::chrono::hours(1));
    window.Welcomed(1);
    EXPECT_TRUE(window.HasRoom());
    window.Welcomed(2);
    EXPECT_FALSE(window.HasRoom()) << "two on their way";
    window.Arrived(1);
    EXPECT_TRUE(window.HasRoom()) << "one joined its channel";
    window.Arrived(7); // not on its way: nothing changes
    // Places are held by 2 and now 3. Had the arrival of 7 freed one, there would still be room
    // here.
    window.Welcomed(3);
    EXPECT_FALSE(window.HasRoom());

    // With a limit of zero the place has run out by the time HasRoom asks. The io_context is never
    // run here, so this needs no handler.
    CWelcomeWindow passing(io, 1, CWelcomeWindow::Clock::duration::zero());
    passing.Welcomed(1);
    EXPECT_TRUE(passing.HasRoom()) << "past the limit it holds no place";
}

using CrowdTest = ServerTest;

// A crowd of `count` connecting at once, none logging in: each gets its welcome, in the order
// it came.
void ExpectWelcomedInTheOrderItCame(uint16_t hostPort, std::size_t count)
{
    // Keeps the clients connected until the last welcome is read, so nobody makes room by leaving.
    std::vector<std::unique_ptr<CRawClient>> crowd;
    for (std::size_t i = 0; i < count; ++i) {
        crowd.push_back(std::make_unique<CRawClient>());
        ASSERT_TRUE(crowd.back()->Connect(hostPort));
    }
    int32_t previous = 0;
    for (auto& client : crowd) {
        const int32_t id = client->ReadWelcome();
        // Ids must rise strictly in the order of connecting, starting above 0; gaps between them
        // are allowed.
        ASSERT_GT(id, previous);
        previous = id;
    }
}

TEST_F(CrowdTest, ACrowdConnectingAtOnceIsWelcomedInTheOrderItCame)
{
    ExpectWelcomedInTheOrderItCame(hostPort, 60);
}

TEST_F(CrowdTest, ACrowdLargerThanTheWelcomeWindowThatNeverLogsInIsStillWelcomedWhole)
{
    // Nobody joins a channel, so no place is freed by an arrival. The 40 beyond the window get
    // their welcome only if places also run out with time.
    ExpectWelcomedInTheOrderItCame(hostPort, CWelcomeWindow::kSize + 40);
}

TEST_F(CrowdTest, TheBacklogAskedHoldsEveryUserAndTheLogSaysWhenTheSystemHoldsFewer)
{
    EXPECT_GE(ServerOptions{}.listenBacklog, kMaxUsers);
    const int limit = SystemListenLimit();
    // The log line is expected only where the system's limit is known and below kMaxUsers, so the
    // test checks it on such systems and skips on others.
    if (limit <= 0 || limit >= kMaxUsers)
        GTEST_SKIP() << "the system holds every connection asked for";
    EXPECT_TRUE(log.WaitFor("the system holds at most " + std::to_string(limit) +
                            " connections waiting to be accepted (net.core.somaxconn), of the " +
                            std::to_string(kMaxUsers) + " asked"));
}

} // namespace
} // namespace parlavox::test
