// The client's channel tree: who owns each record, and what leaving a channel hands back.

#include <gtest/gtest.h>

#include "client/ClientChannel.h"

namespace parlavox {
namespace {

// Exercises the channel tree in memory, with no server or client thread. Each test builds a root
// with an empty name and a null parent, hangs channels and users below it, then checks what
// lookups find and what the take calls return. Users go in as unique_ptr, so the channel owns them
// until a take call or a replacement hands them back.
std::unique_ptr<CClientUser> User(int32_t id, const std::string& nick)
{
    auto user = std::make_unique<CClientUser>(id);
    user->SetNickname(nick);
    return user;
}

TEST(ClientChannel, PathsAndSubChannels)
{
    CClientChannel root("", nullptr);
    CClientChannel& a = root.AddChannel("A");
    CClientChannel& b = a.AddChannel("B");
    EXPECT_EQ(root.GetPath(), "/");
    EXPECT_EQ(b.GetPath(), "/A/B/");
    EXPECT_EQ(root.FindPath({"A", "B"}), &b);
    EXPECT_EQ(root.FindPath({"A", "C"}), nullptr);
    EXPECT_TRUE(b.IsWithin(&a));
    EXPECT_FALSE(a.IsWithin(&b));
    // The count includes the channel it is called on: root, A and B make 3.
    EXPECT_EQ(root.CountChannels(), 3);
    const std::unique_ptr<CClientChannel> taken = root.TakeChannel("A");
    // Taking moves the same object out with its subtree, so the reference `a` stays valid while
    // `taken` lives.
    ASSERT_EQ(taken.get(), &a);
    EXPECT_EQ(taken->GetParent(), nullptr);
    EXPECT_EQ(root.GetChannelsCount(), 0);
    EXPECT_EQ(root.TakeChannel("A"), nullptr);
}

TEST(ClientChannel, AUserListedAgainHandsTheOldRecordBack)
{
    CClientChannel root("", nullptr);
    EXPECT_EQ(root.AddUser(User(7, "first")), nullptr);
    EXPECT_EQ(root.FindUser(7, false)->GetChannel(), &root);
    // Id 7 is already listed, so the new record takes its place and the old one comes back
    // detached, with a null channel.
    const std::unique_ptr<CClientUser> old = root.AddUser(User(7, "second"));
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->GetNickname(), "first");
    EXPECT_EQ(old->GetChannel(), nullptr);
    EXPECT_EQ(root.FindUser(7, false)->GetNickname(), "second");
}

TEST(ClientChannel, TakingAUserEndsItsListingAndOperatorRight)
{
    CClientChannel root("", nullptr);
    CClientChannel& room = root.AddChannel("Room");
    room.AddUser(User(8, "ann"));
    room.AddUser(User(9, "bob"));
    room.SetOperators({8, 9});
    // With false the search stays in root's own list; with true it goes down into Room.
    EXPECT_EQ(root.FindUser(8, false), nullptr);
    EXPECT_NE(root.FindUser(8, true), nullptr);
    EXPECT_EQ(root.FindUserChannel(9), &room);

    const std::unique_ptr<CClientUser> ann = room.TakeUser(8);
    ASSERT_NE(ann, nullptr);
    EXPECT_EQ(ann->GetChannel(), nullptr);
    EXPECT_FALSE(room.IsOperator(8));
    EXPECT_EQ(room.TakeUser(8), nullptr);

    const std::vector<std::unique_ptr<CClientUser>> rest = room.TakeUsers();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0]->GetUserID(), 9);
    EXPECT_EQ(room.GetUsersCount(), 0);
    // Operator 9 was still set after ann left; emptying the channel clears that right too.
    EXPECT_TRUE(room.GetOperators().empty());
}

TEST(ClientChannel, ValueCarriesWhatTheLinesDescribe)
{
    CClientChannel root("", nullptr);
    CClientChannel& room = root.AddChannel("Room");
    room.SetTopic("talk");
    room.SetProtected(1);
    // Id 3 is not a listed user, yet the value still carries it as operator.
    room.SetOperators({3});
    room.AddUser(User(8, "ann"));
    EXPECT_EQ(room.GetValue(), (ChannelValue{"/Room/", "talk", true, {3}}));
    EXPECT_EQ(room.FindUser(8, false)->GetValue().channelPath, "/Room/");
}

} // namespace
} // namespace parlavox
