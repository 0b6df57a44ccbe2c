// Connections the server closes itself: each removes its user at once, announced to the others.

#include <algorithm>

#include "ServerFixture.h"
#include "server/ServerLimits.h"
#include "server/UserIdAllocator.h"

namespace parlavox::test {
namespace {

using ConnectionFaultTest = ServerTest;

TEST_F(ConnectionFaultTest, FullLineBufferClosesAndRemoves)
{
    auto flooder = LoggedIn("flooder");
    auto witness = LoggedIn("witness");
    ASSERT_TRUE(flooder->Send(std::string(CLineAssembler::kBufferSize, 'x')));
    EXPECT_TRUE(flooder->WaitForClose());
    EXPECT_EQ(witness->ReadUntil(cmd::RemoveUser), Wire(BuildRemoveUser(flooder->Id(), "/")));
    EXPECT_TRUE(log.WaitFor("(line too long)"));
}

TEST_F(ConnectionFaultTest, LongestLineIsStillTaken)
{
    auto client = Welcomed();
    // 4095 bytes with its LF: the longest line there can be.
    std::string line = "ping ";
    line += std::string(CLineAssembler::kMaxLineLength - line.size() - 2, 'p');
    line += "\r\n";
    ASSERT_TRUE(client->Send(line));
    EXPECT_EQ(client->ReadLine(), Wire(BuildPong()));
}

TEST_F(ConnectionFaultTest, PeerThatStopsReadingIsClosedAndRemoved)
{
    auto sender = LoggedIn("sender");
    auto stalled = std::make_unique<CRawClient>();
    ASSERT_TRUE(stalled->Login(hostPort, soundPort, "stalled"));
    ASSERT_TRUE(stalled->Sync());
    Pending(*sender);

    // `stalled` reads nothing from here on; the server must give up on it, not buffer forever.
    // It keeps asking who it is and never reads the answers. (Announcements to it cannot fill
    // it: each sender's are bounded by its budget.)
    std::string questions;
    for (int i = 0; i < 200; ++i)
        questions += BuildWhoAmI();
    std::optional<std::string> removal;
    for (int round = 0; round < 1200 && !removal; ++round) {
        if (!stalled->Send(questions))
            break; // closed already
        removal = sender->ReadUntil(cmd::RemoveUser, nullptr, 50);
    }
    if (!removal)
        removal = sender->ReadUntil(cmd::RemoveUser);
    EXPECT_EQ(removal, Wire(BuildRemoveUser(stalled->Id(), "/")));
    EXPECT_TRUE(log.WaitFor("remove id=" + std::to_string(stalled->Id()) + " (send queue full)"));
}

TEST_F(ConnectionFaultTest, MessageFloodDoesNotCutTheRecipientOff)
{
    // Any user can message any other; a flood faster than the recipient reads must not make
    // the server close the recipient's connection. Messages past the bound are dropped.
    auto flooder = LoggedIn("flooder");
    auto target = LoggedIn("target");
    Pending(*flooder);
    const std::string dropped = "dropped message from id=" + std::to_string(flooder->Id());
    const std::string chunk(4000, 'f');
    int sent = 0;
    for (int round = 0; round < 400 && !log.Contains(dropped); ++round) {
        for (int i = 0; i < 32; ++i, ++sent)
            ASSERT_TRUE(flooder->Send(BuildMessage(target->Id(), chunk)));
        ASSERT_TRUE(flooder->Sync()); // every message so far has been handled
    }
    ASSERT_TRUE(log.Contains(dropped));
    EXPECT_FALSE(log.Contains("(send queue full)"));

    // The target reads what was delivered, whole, and is still connected.
    const std::string delivered = Wire(BuildMessageDeliver(flooder->Id(), chunk));
    int received = 0;
    while (const auto line = target->ReadLine(1000)) {
        ASSERT_EQ(*line, delivered) << received;
        ++received;
    }
    const auto rest = target->Sync();
    ASSERT_TRUE(rest);
    for (const std::string& line : *rest) {
        ASSERT_EQ(line, delivered) << received;
        ++received;
    }
    EXPECT_GT(received, 0);
    EXPECT_LT(received, sent);
}

TEST_F(ConnectionFaultTest, ResetConnectionRemovesTheUser)
{
    auto witness = LoggedIn("witness");
    auto resetting = LoggedIn("resetting");
    Join(*witness, "/Here/");
    Join(*resetting, "/Here/");
    ASSERT_TRUE(witness->ReadUntil(cmd::AddUser));
    resetting->Abort(); // the server's read fails instead of seeing the end of the stream
    EXPECT_EQ(witness->ReadUntil(cmd::RemoveUser), Wire(BuildRemoveUser(resetting->Id(), "/Here/")));
}

TEST(UserIdAllocatorTest, CountsUpSkipsUsedIdsAndWraps)
{
    CUserIdAllocator ids;
    std::set<int32_t> used{2, 3};
    const auto inUse = [&](int32_t id) { return used.count(id) != 0; };
    EXPECT_EQ(ids.Allocate(inUse), 1);
    EXPECT_EQ(ids.Allocate(inUse), 4);

    ids.SetLastId(32765);
    EXPECT_EQ(ids.Allocate(inUse), 32766);
    used = {};
    EXPECT_EQ(ids.Allocate(inUse), 2); // after the wrap the counter starts over at 1

    const auto all = [](int32_t) { return true; };
    EXPECT_EQ(ids.Allocate(all), 0);
    EXPECT_EQ(ids.LastId(), 0);
}

} // namespace
} // namespace parlavox::test
