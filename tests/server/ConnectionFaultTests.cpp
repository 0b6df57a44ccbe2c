// Connections the server closes itself: each removes its user at once, announced to the others.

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
    const std::string chunk(3000, 'z');
    std::optional<std::string> removal;
    for (int round = 0; round < 400 && !removal; ++round) {
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(sender->Send(BuildMessage(stalled->Id(), chunk)));
        removal = sender->ReadUntil(cmd::RemoveUser, nullptr, 50);
    }
    if (!removal)
        removal = sender->ReadUntil(cmd::RemoveUser);
    EXPECT_EQ(removal, Wire(BuildRemoveUser(stalled->Id(), "/")));
    EXPECT_TRUE(log.WaitFor("remove id=" + std::to_string(stalled->Id()) + " (send queue full)"));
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
