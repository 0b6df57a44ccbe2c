// Peers that attack the server: password guessing, log floods, endpoint takeover, connection
// and channel hoarding. Each test shows the bound that holds.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>

#include "ServerFixture.h"
#include "protocol/Datagram.h"
#include "protocol/ErrorNumbers.h"
#include "server/AnnouncementBudget.h"
#include "server/RepeatedLogLines.h"
#include "server/ServerLogQueue.h"

namespace parlavox::test {
namespace {

using HostilePeerTest = ServerTest;

// A connection that has read its welcome, sent protocol and registered its sound socket.
std::unique_ptr<CRawClient> Prepared(uint16_t hostPort, uint16_t soundPort)
{
    auto client = std::make_unique<CRawClient>();
    EXPECT_TRUE(client->Prepare(hostPort, soundPort));
    return client;
}

std::size_t CountLines(const std::vector<std::string>& lines, std::string_view text)
{
    return static_cast<std::size_t>(std::ranges::count_if(
        lines, [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

TEST_F(HostilePeerTest, AGuessWaitsForTheDelayOfItsAddress)
{
    StartServer(FastTiming(), "right");
    auto guesser = Prepared(hostPort, soundPort);
    ASSERT_TRUE(guesser->Send(BuildConnect("g", "wrong", 1, 320, 20, 6)));
    ASSERT_EQ(guesser->ReadLine(), Wire(BuildError(ERR_WRONG_SERVER_PASSWORD)));

    // The next attempt, even the right one, is held for a second of the server's clock.
    ASSERT_TRUE(guesser->Send(BuildConnect("g", "right", 1, 320, 20, 6)));
    ASSERT_TRUE(guesser->Send(BuildPing()));
    EXPECT_EQ(guesser->ReadLine(), Wire(BuildPong()));
    clock.Advance(CPasswordGuard::kFirstDelayMs - 1);
    ASSERT_TRUE(guesser->Send(BuildPing()));
    EXPECT_EQ(guesser->ReadLine(), Wire(BuildPong()));
    clock.Advance(1);
    EXPECT_TRUE(guesser->ReadUntil(cmd::Accepted));
}

TEST_F(HostilePeerTest, TheDelayDoublesUpToItsBoundAndAConnectionIsClosedAfterFiveGuesses)
{
    StartServer(FastTiming(), "right");
    auto guesser = Prepared(hostPort, soundPort);
    for (int guess = 1; guess <= 5; ++guess) {
        SCOPED_TRACE(guess);
        ASSERT_TRUE(guesser->Send(BuildConnect("g", "wrong" + std::to_string(guess), 1, 320, 20, 6)));
        if (guess > 1) {
            // Held until the whole wait after the previous guess has passed: 1, 2, 4, 8 s.
            const uint32_t wait = CPasswordGuard::kFirstDelayMs << (guess - 2);
            ASSERT_TRUE(guesser->Send(BuildPing()));
            ASSERT_EQ(guesser->ReadLine(), Wire(BuildPong()));
            clock.Advance(wait - 1);
            ASSERT_TRUE(guesser->Send(BuildPing()));
            ASSERT_EQ(guesser->ReadLine(), Wire(BuildPong()));
            clock.Advance(1);
        }
        ASSERT_EQ(guesser->ReadLine(), Wire(BuildError(ERR_WRONG_SERVER_PASSWORD)));
    }
    EXPECT_TRUE(guesser->WaitForClose());
    EXPECT_TRUE(log.WaitFor("(too many wrong passwords)"));

    // The address is remembered after the connection has gone: a new one waits too.
    auto again = Prepared(hostPort, soundPort);
    ASSERT_TRUE(again->Send(BuildConnect("g", "right", 1, 320, 20, 6)));
    ASSERT_TRUE(again->Send(BuildPing()));
    EXPECT_EQ(again->ReadLine(), Wire(BuildPong()));
    PassPasswordWait(5);
    EXPECT_TRUE(again->ReadUntil(cmd::Accepted));
}

TEST_F(HostilePeerTest, WrongPasswordsAreLoggedOncePerAddressAndPeriodThenSummarised)
{
    StartServer(FastTiming(), "right");
    for (int connection = 0; connection < 3; ++connection) {
        auto guesser = Prepared(hostPort, soundPort);
        ASSERT_TRUE(guesser->Send(BuildConnect("g", "wrong", 1, 320, 20, 6)));
        ASSERT_EQ(guesser->ReadLine(), Wire(BuildError(ERR_WRONG_SERVER_PASSWORD)));
        PassPasswordWait(connection + 1);
    }
    clock.Advance(60000); // the period ends; the next tick writes the summary
    ASSERT_TRUE(log.WaitFor("\xE2\x80\xA6 2 more wrong passwords from 127.0.0.1"));
    EXPECT_EQ(CountLines(log.Lines(), "wrong server password from 127.0.0.1"), 1u);
    EXPECT_EQ(CountLines(log.Lines(), "wrong"), 2u); // no password, no line per guess
}

// A user that has just given a wrong password for the channel another user made.
class WrongChannelPasswordTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        owner = LoggedIn("owner");
        Join(*owner, "/Locked/", "key");
        guesser = LoggedIn("guesser");
        ASSERT_TRUE(guesser->Send(BuildJoin("/Locked/", "guess", "")));
        ASSERT_EQ(guesser->ReadUntil(cmd::Error), Wire(BuildError(ERR_WRONG_CHANNEL_PASSWORD)));
    }
    void TearDown() override
    {
        owner.reset();
        guesser.reset();
        ServerTest::TearDown();
    }
    std::unique_ptr<CRawClient> owner, guesser;
};

TEST_F(WrongChannelPasswordTest, TheNextJoinIsDelayed)
{
    ASSERT_TRUE(guesser->Send(BuildJoin("/Locked/", "key", "")));
    ASSERT_TRUE(guesser->Send(BuildPing()));
    ASSERT_TRUE(guesser->ReadUntil(cmd::Pong));
    EXPECT_TRUE(Pending(*guesser).empty());
    clock.Advance(CPasswordGuard::kFirstDelayMs);
    EXPECT_TRUE(guesser->ReadUntil(cmd::Joined));
}

TEST_F(HostilePeerTest, StatusChangesPastTheBudgetAreCoalescedAndReachAThrottledReader)
{
    auto changer = LoggedIn("changer");
    auto reader = LoggedIn("reader"); // reads nothing while the changer goes on
    Pending(*changer);
    const std::string filler(1000, 's');
    std::string changes;
    for (int i = 0; i < 2000; ++i)
        changes += BuildChangeStatus(1, filler + std::to_string(i));
    ASSERT_TRUE(changer->Send(changes)); // 2 MB of announcements if each went out
    ASSERT_TRUE(changer->Sync());

    const auto burst = Pending(*reader); // still connected: the server did not give up on it
    EXPECT_EQ(CountLines(burst, "updateuser"), CAnnouncementBudget::kBurst);
    // The rest is one announcement of the latest state, once the budget allows.
    clock.Advance(CAnnouncementBudget::kRefillMs);
    const auto latest = reader->ReadUntil(cmd::UpdateUser);
    ASSERT_TRUE(latest);
    EXPECT_EQ(StringField(*latest, "statusmessage"), filler + "1999");
    EXPECT_TRUE(Pending(*reader).empty());
}

TEST_F(HostilePeerTest, OpusAnnouncementsPastTheBudgetWait)
{
    const auto opusUser = [&](std::string_view nick) {
        auto client = Prepared(hostPort, soundPort);
        EXPECT_TRUE(client->Send(BuildExtensions(ext::Opus)));
        EXPECT_TRUE(client->Send(BuildConnect(nick, "", 1, 320, 20, 6)));
        EXPECT_TRUE(client->ReadUntil(cmd::Accepted));
        return client;
    };
    auto changer = opusUser("changer");
    auto reader = opusUser("reader");
    Pending(*changer);
    Pending(*reader);
    std::string changes;
    for (int i = 0; i < 1000; ++i)
        changes += BuildOpus(20, 16000 + i, kOpusVoice);
    ASSERT_TRUE(changer->Send(changes)); // an opususer line to each of the channel per line
    ASSERT_TRUE(changer->Sync());

    EXPECT_EQ(CountLines(Pending(*reader), "opususer"), CAnnouncementBudget::kBurst);
    // The rest waits for the budget, and what then comes is the latest.
    clock.Advance(CAnnouncementBudget::kRefillMs);
    const auto latest = reader->ReadUntil(cmd::OpusUser);
    ASSERT_TRUE(latest);
    EXPECT_EQ(IntField(*latest, "bitrate"), 16999);
    EXPECT_EQ(CountLines(Pending(*reader), "opususer"), 0u);
}

TEST_F(HostilePeerTest, JoinsPastTheBudgetWait)
{
    auto hopper = LoggedIn("hopper");
    for (uint32_t i = 0; i < CAnnouncementBudget::kBurst; ++i)
        Join(*hopper, "/Room" + std::to_string(i % 2) + "/");
    Pending(*hopper); // what the last join brought after its `joined`
    ASSERT_TRUE(hopper->Send(BuildJoin("/Late/", "", "")));
    ASSERT_TRUE(hopper->Send(BuildJoin("/Later/", "", ""))); // waits behind the first
    EXPECT_TRUE(Pending(*hopper).empty());
    clock.Advance(CAnnouncementBudget::kRefillMs);
    EXPECT_EQ(hopper->ReadUntil(cmd::Joined), Wire(BuildJoined("/Late/")));
    EXPECT_EQ(CountLines(Pending(*hopper), "joined "), 0u); // the second waits for the budget
    clock.Advance(CAnnouncementBudget::kRefillMs);
    EXPECT_EQ(hopper->ReadUntil(cmd::Joined), Wire(BuildJoined("/Later/")));
}

TEST_F(WrongChannelPasswordTest, JoinsSentDuringTheHoldWaitInOrderAndEachGetsItsOwnAnswer)
{
    ASSERT_TRUE(guesser->Send(BuildJoin("/Locked/", "guess again", "")) &&
                guesser->Send(BuildJoin("/Missing/Child/", "", "")) &&
                guesser->Send(BuildJoin("/Open/", "", "")) &&
                guesser->Send(BuildJoin("/Locked/", "key", "")));
    ASSERT_TRUE(guesser->Send(BuildJoin("/One/Too/Many/", "", ""))); // past the bound
    EXPECT_EQ(Pending(*guesser), (std::vector<std::string>{Wire(BuildError(ERR_TOO_MANY_WAITING))}));

    // The first wrong password's wait; the second one's wait holds the rest.
    PassPasswordWait(1);
    EXPECT_EQ(guesser->ReadLine(), Wire(BuildError(ERR_WRONG_CHANNEL_PASSWORD)));
    EXPECT_TRUE(Pending(*guesser).empty());
    PassPasswordWait(2);
    EXPECT_EQ(guesser->ReadLine(), Wire(BuildError(ERR_CHANNEL_NOT_FOUND)));
    EXPECT_EQ(guesser->ReadUntil(cmd::Joined), Wire(BuildJoined("/Open/")));
    EXPECT_EQ(guesser->ReadUntil(cmd::Joined), Wire(BuildJoined("/Locked/")));
}

TEST_F(HostilePeerTest, JunkBeforeLoginIsLoggedAFewTimesThenSummarised)
{
    auto junk = Welcomed();
    std::string lines;
    for (int i = 0; i < 1000; ++i)
        lines += "junk" + std::to_string(i) + "\r\n";
    ASSERT_TRUE(junk->Send(lines));
    ASSERT_TRUE(junk->Send(BuildPing()));
    ASSERT_TRUE(junk->ReadUntil(cmd::Pong));
    clock.Advance(60000);
    ASSERT_TRUE(log.WaitFor("\xE2\x80\xA6 995 more refused commands from 127.0.0.1"));
    EXPECT_EQ(CountLines(log.Lines(), "refused id="), 5u);
}

TEST(RepeatedLogLinesTest, SummariesGroupTheirDigits)
{
    EXPECT_EQ(CRepeatedLogLines::Summary("x", 7), "\xE2\x80\xA6 7 more x");
    EXPECT_EQ(CRepeatedLogLines::Summary("refused commands from 203.0.113.9", 1024),
              "\xE2\x80\xA6 1,024 more refused commands from 203.0.113.9");
    EXPECT_EQ(CRepeatedLogLines::Summary("x", 1234567), "\xE2\x80\xA6 1,234,567 more x");
}

// A log sink that holds its writer while closed, as a pipe nobody reads does.
class CStalledLog final : public IServerLog {
public:
    void Write(LogLevel, const std::string& line) override
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return m_open; });
        m_lines.push_back(line);
    }
    void Open()
    {
        {
            std::lock_guard lock(m_lock);
            m_open = true;
        }
        m_changed.notify_all();
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard lock(m_lock);
        return m_lines;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
    std::vector<std::string> m_lines;
};

TEST(ServerLogQueueTest, AStalledSinkLosesCountedLinesAndNeverHoldsTheCaller)
{
    CStalledLog sink;
    constexpr int kLines = 5000;
    {
        CServerLogQueue queue(sink, 100);
        for (int i = 0; i < kLines; ++i)
            queue.Log("line " + std::to_string(i)); // returns although nothing is written
        sink.Open();
    } // the queue writes what it holds before it goes
    const auto lines = sink.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(" log lines dropped"), std::string::npos) << lines.back();
    int written = 0;
    int dropped = 0;
    for (const std::string& line : lines) {
        if (line.find(" log lines dropped") != std::string::npos)
            dropped += std::stoi(line);
        else
            ++written;
    }
    EXPECT_EQ(written + dropped, kLines);
    EXPECT_LE(written, 200); // at most the writer's batch and the queue's 100
    EXPECT_EQ(lines.front(), "line 0");
}

TEST(ServerLogQueueTest, AServerWhoseLogIsNotReadStillAnswers)
{
    static CStalledLog sink; // outlives a writer still held when the server goes
    ServerOptions options;
    options.log = &sink;
    options.timing = FastTiming();
    CServerThread server(options);
    ASSERT_TRUE(server.Core().Start("Test server", "", 0, 0));
    std::vector<std::unique_ptr<CRawClient>> clients;
    for (int i = 0; i < 20; ++i) {
        auto client = std::make_unique<CRawClient>();
        ASSERT_TRUE(client->Login(server.Core().GetHostPort(), server.Core().GetSoundPort(),
                                  "n" + std::to_string(i)));
        ASSERT_TRUE(client->Send(BuildPing()));
        ASSERT_TRUE(client->ReadUntil(cmd::Pong));
        clients.push_back(std::move(client));
    }
    sink.Open();
}

TEST_F(HostilePeerTest, ASoundRegistrationAfterTheLoginIsTakenOnlyFromTheRegisteredEndpoint)
{
    auto victim = LoggedIn("victim");
    auto listener = LoggedIn("listener");
    Pending(*victim);

    // Another socket of the victim's address registers the victim's id: no acknowledgement,
    // and the victim's endpoint stays where it was.
    CRawClient attacker;
    ASSERT_TRUE(attacker.OpenSound());
    ASSERT_TRUE(attacker.SendDatagram(BuildRegisterDatagram(static_cast<uint16_t>(victim->Id())), soundPort));
    const uint8_t payload[4] = {1, 2, 3, 4};
    ASSERT_TRUE(
        listener->SendDatagram(BuildVoiceForwardDatagram(static_cast<uint16_t>(listener->Id()),
                                                         static_cast<uint16_t>(victim->Id()), 1, payload),
                               soundPort));
    EXPECT_TRUE(victim->ReceiveDatagramOfType(SOUND_VOICE));
    EXPECT_FALSE(attacker.ReceiveDatagram(50));

    // The attacker cannot speak as the victim either.
    ASSERT_TRUE(
        attacker.SendDatagram(BuildVoiceForwardDatagram(static_cast<uint16_t>(victim->Id()),
                                                        static_cast<uint16_t>(listener->Id()), 2, payload),
                              soundPort));
    // The victim's own endpoint still registers.
    ASSERT_TRUE(victim->Register(soundPort));
    EXPECT_FALSE(listener->ReceiveDatagramOfType(SOUND_VOICE, 50));
}

TEST_F(HostilePeerTest, OtherLoopbackAddressesAreCountedLikeAnyOther)
{
    limits.maxPendingPerAddress = 2;
    StartServer(FastTiming());
    std::vector<std::unique_ptr<CRawClient>> held;
    for (int i = 0; i < 2; ++i) {
        auto client = std::make_unique<CRawClient>();
        if (!client->Connect(hostPort, "127.0.0.1", "127.0.0.2"))
            GTEST_SKIP() << "no second loop-back address here";
        ASSERT_NE(client->ReadWelcome(), 0);
        held.push_back(std::move(client));
    }
    CRawClient refused;
    ASSERT_TRUE(refused.Connect(hostPort, "127.0.0.1", "127.0.0.2"));
    std::vector<std::string> lines;
    EXPECT_TRUE(refused.WaitForClose(&lines));
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(log.WaitFor("refused connection from 127.0.0.2:"));

    // 127.0.0.1 itself stays exempt unless asked otherwise.
    for (int i = 0; i < 3; ++i)
        held.push_back(Welcomed());
}

TEST_F(HostilePeerTest, AConnectionThatDoesNotLogInIsClosedAfterTheLoginLimitWhateverItSends)
{
    auto idler = Welcomed();
    auto member = LoggedIn("member");
    for (uint32_t passed = 0; passed + 10000 < Timing{}.serverLoginLimit; passed += 10000) {
        clock.Advance(10000);
        ASSERT_TRUE(idler->Send(BuildPing()));
        ASSERT_TRUE(idler->ReadUntil(cmd::Pong));
    }
    clock.Advance(10000);
    EXPECT_TRUE(idler->WaitForClose());
    EXPECT_TRUE(log.WaitFor("remove id=" + std::to_string(idler->Id()) + " (no login in time)"));
    ASSERT_TRUE(member->Send(BuildPing())); // a logged-in user is not touched
    EXPECT_TRUE(member->ReadUntil(cmd::Pong));
}

TEST_F(HostilePeerTest, ANewcomerFindingNoDescriptorGetsAnErrorLine)
{
    // One connection first: the sanitizer's first check of a virtual call site needs a
    // descriptor of its own (a pipe), which it would not find once this process has none left.
    auto first = Welcomed();
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Takes every descriptor but one, which the newcomer's own socket takes.
    std::vector<int> filler;
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        filler.push_back(fd);
        if (filler.size() > 100000)
            GTEST_SKIP() << "no descriptor limit to reach";
    }
    ::close(filler.back());
    filler.pop_back();

    CRawClient newcomer;
    const bool connected = newcomer.Connect(hostPort);
    std::vector<std::string> lines;
    const bool closed = connected && newcomer.WaitForClose(&lines);
    for (const int fd : filler)
        ::close(fd);
    ASSERT_TRUE(connected);
    EXPECT_TRUE(closed);
    EXPECT_EQ(lines, (std::vector<std::string>{Wire(BuildError(ERR_SERVER_FULL))}));
    EXPECT_TRUE(log.WaitFor("out of descriptors"));
    auto later = Welcomed(); // the reserve is back
    EXPECT_NE(later->Id(), 0);
}

TEST_F(HostilePeerTest, DeepBranchesOfAFewUsersLeaveTheChannelBoundToOthers)
{
    limits.maxChannels = 2 * kMaxJoinDepth + 1;
    StartServer(FastTiming());
    std::vector<std::unique_ptr<CRawClient>> hoarders;
    for (int user = 0; user < 2; ++user) {
        auto hoarder = LoggedIn("hoarder" + std::to_string(user));
        std::string path = "/";
        for (int depth = 1; depth <= kMaxJoinDepth; ++depth) {
            path += "h" + std::to_string(user) + "l" + std::to_string(depth) + "/";
            Join(*hoarder, path);
        }
        ASSERT_TRUE(hoarder->Send(BuildJoin(path + "deeper/", "", "")));
        EXPECT_EQ(hoarder->ReadUntil(cmd::Error), Wire(BuildError(ERR_CHANNEL_NOT_FOUND)));
        hoarders.push_back(std::move(hoarder));
    }
    auto other = LoggedIn("other");
    Join(*other, "/Mine/");
}

} // namespace
} // namespace parlavox::test
