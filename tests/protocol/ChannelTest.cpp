/*
 * Checks the channel tree that holds users: paths, operator rights, lookups and, above all, which
 * call deletes a user record. A channel owns the users added to it until RemoveUser lets one go,
 * so the fixture's users count their own deletion into a shared int. Tests make a user with
 * NewUser, hand the raw pointer to a channel, change the tree and then read that count. Path
 * splitting and the defaults of a new user record are checked without the fixture.
 */
#include "protocol/Channel.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace parlavox {
namespace {

// A user that counts its own destruction, to see what a channel deletes.
class CCountedUser : public CUser {
public:
    CCountedUser(int32_t id, int& deleted) : CUser(id), m_deleted(deleted) {}
    // Overrides a virtual destructor of CUser, so a delete through a CUser pointer is counted too.
    ~CCountedUser() override { ++m_deleted; }

private:
    int& m_deleted;
};

// root / A / B, and root / My room.
class ChannelTree : public ::testing::Test {
protected:
    // The channels are made with a null parent and get their real one from AddChannel. Ownership
    // moves into the tree, so the raw pointers are fetched afterwards and dangle once their
    // channel is removed or root is cleared.
    ChannelTree()
    {
        root.AddChannel(std::make_unique<CChannel>("A", nullptr));
        a = root.FindChannel("A");
        a->AddChannel(std::make_unique<CChannel>("B", nullptr));
        b = a->FindChannel("B");
        root.AddChannel(std::make_unique<CChannel>("My room", nullptr));
        room = root.FindChannel("My room");
    }

    // Gives up the unique_ptr because AddUser takes a raw pointer and the channel becomes the
    // owner. A user made here has to be added to a channel, or nothing deletes it.
    CUser* NewUser(int32_t id) { return std::make_unique<CCountedUser>(id, deleted).release(); }

    int deleted = 0;
    CChannel root{"", nullptr};
    CChannel* a = nullptr;
    CChannel* b = nullptr;
    CChannel* room = nullptr;
};

TEST_F(ChannelTree, PathsRunFromTheRoot)
{
    EXPECT_EQ(root.GetPath(), "/");
    EXPECT_EQ(a->GetPath(), "/A/");
    EXPECT_EQ(b->GetPath(), "/A/B/");
    EXPECT_EQ(room->GetPath(), "/My room/");
    EXPECT_EQ(b->GetParent(), a);
    EXPECT_EQ(a->GetChannelsCount(), 1);
    EXPECT_EQ(root.GetChannelsCount(), 2);
    EXPECT_EQ(root.GetChannels()[1].get(), room); // in the order added
}

TEST_F(ChannelTree, AddAndRemoveUsers)
{
    CUser* user = NewUser(5);
    a->AddUser(user);
    a->AddOperator(5);
    EXPECT_EQ(user->GetChannel(), a);
    EXPECT_EQ(a->GetUsersCount(), 1);
    EXPECT_TRUE(a->IsOperator(5));

    a->RemoveUser(user);
    EXPECT_EQ(user->GetChannel(), nullptr);
    EXPECT_EQ(a->GetUsersCount(), 0);
    EXPECT_FALSE(a->IsOperator(5)); // the operator right goes with the user
    // Also gives the record an owner again: after RemoveUser no channel would delete it.
    a->AddUser(user);
    EXPECT_FALSE(a->IsOperator(5)); // and does not come back on a new join
    EXPECT_EQ(deleted, 0);
}

TEST_F(ChannelTree, AddingAnIdAgainReplacesTheOldRecord)
{
    CUser* first = NewUser(5);
    CUser* second = NewUser(5);
    a->AddUser(first);
    // The id is the key, not the pointer. Both records have id 5, so the second pushes out the
    // first, and first must not be used after this line.
    a->AddUser(second);
    EXPECT_EQ(a->GetUsersCount(), 1);
    EXPECT_EQ(a->FindUser(5, false), second);
    EXPECT_EQ(deleted, 1); // the channel owned the replaced record
    a->AddUser(second);    // the same record again changes nothing
    EXPECT_EQ(deleted, 1);
}

TEST_F(ChannelTree, FindsUsersAndTheirChannels)
{
    CUser* inB = NewUser(7);
    b->AddUser(inB);
    CUser* inRoom = NewUser(8);
    room->AddUser(inRoom);
    const CUser stranger(9);

    // The second argument decides whether sub-channels are searched: user 7 sits in /A/B/, so root
    // finds it only with true.
    EXPECT_EQ(root.FindUser(7, false), nullptr);
    EXPECT_EQ(root.FindUser(7, true), inB);
    EXPECT_EQ(root.FindUser(8, true), inRoom);
    EXPECT_EQ(root.FindUser(9, true), nullptr);
    EXPECT_EQ(root.FindUserChannel(inB), b);
    EXPECT_EQ(root.FindUserChannel(inRoom), room);
    EXPECT_EQ(root.FindUserChannel(&stranger), nullptr);
    // The search goes down from the channel it starts at, and My room lies beside A, not below it.
    EXPECT_EQ(a->FindUserChannel(inRoom), nullptr);
}

TEST_F(ChannelTree, FindChannelComparesNamesExactly)
{
    EXPECT_EQ(root.FindChannel("A"), a);
    EXPECT_EQ(root.FindChannel("a"), nullptr);
    EXPECT_EQ(root.FindChannel("B"), nullptr); // only direct sub-channels
    root.RemoveChannel("a");
    EXPECT_EQ(root.GetChannelsCount(), 2);
}

TEST_F(ChannelTree, RemovingAChannelDestroysItsSubtreeAndUsers)
{
    b->AddUser(NewUser(1));
    a->AddUser(NewUser(2));
    root.RemoveChannel("A");
    // One user from A and one from B; a and b are dangling pointers by now.
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(root.GetChannelsCount(), 1);
    EXPECT_EQ(root.FindChannel("A"), nullptr);
}

TEST_F(ChannelTree, ClearEmptiesEverythingBelow)
{
    root.AddUser(NewUser(1));
    b->AddUser(NewUser(2));
    root.AddOperator(1);
    root.SetTopic("kept");
    // Takes user 1 out of root and user 2 with the channel B, hence the count of 2. The operators
    // go as well, while the topic stays.
    root.Clear();
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(root.GetUsersCount(), 0);
    EXPECT_EQ(root.GetChannelsCount(), 0);
    EXPECT_TRUE(root.GetOperators().empty());
    EXPECT_EQ(root.GetTopic(), "kept");
}

TEST_F(ChannelTree, DestroyingATreeDeletesItsUsers)
{
    {
        // The inner block ends the life of this tree before the count is read.
        CChannel other("", nullptr);
        other.AddChannel(std::make_unique<CChannel>("X", nullptr));
        other.FindChannel("X")->AddUser(NewUser(3));
        other.AddUser(NewUser(4));
    }
    EXPECT_EQ(deleted, 2);
}

TEST_F(ChannelTree, SameChannelMeansSamePath)
{
    CChannel otherRoot("", nullptr);
    otherRoot.AddChannel(std::make_unique<CChannel>("A", nullptr));
    // Two separate objects in two trees are equal here because both have the path /A/; a null
    // argument compares as false.
    EXPECT_TRUE(a->IsSameChannel(otherRoot.FindChannel("A")));
    EXPECT_TRUE(root.IsSameChannel(&otherRoot));
    EXPECT_FALSE(a->IsSameChannel(b));
    EXPECT_FALSE(a->IsSameChannel(nullptr));
}

TEST_F(ChannelTree, FindChannelByPathStopsAtAMissingName)
{
    struct Case {
        std::string path;
        CChannel* expected;
    };
    const std::vector<Case> cases = {
        {"/", &root},        {"", &root},        {"/A/", a},         {"/A/B/", b},     {"A/B", b},
        {"/My room/", room}, {"/X/B/", nullptr}, {"/A/X/", nullptr}, {"/B/", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // An empty list of names leads to the starting channel, which is why both "/" and "" give
        // root.
        EXPECT_EQ(FindChannelByPath(&root, SplitChannelPath(c.path)), c.expected);
    }
    // With no starting channel even the empty path gives null.
    EXPECT_EQ(FindChannelByPath(nullptr, {}), nullptr);
}

TEST(SplitChannelPath, GivesTheNamesInOrder)
{
    using Names = std::vector<std::string>;
    const std::vector<std::pair<std::string, Names>> cases = {
        {"/", {}},
        {"", {}},
        {"//", {}},
        {"A/B", {"A", "B"}},
        {"/A/B", {"A", "B"}},
        {"/A/B/", {"A", "B"}},
        {"/A//B/", {"A", "B"}},
        {"/My room/", {"My room"}},
        {"/A\\/B/C/", {"A\\/B", "C"}}, // an escaped slash belongs to the name, backslash kept
        {"/A\\/", {}},                 // a path ending in an escaped slash ends no name
    };
    for (const auto& [path, names] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(SplitChannelPath(path), names);
    }
}

TEST(Channel, ANameWithAnEscapedSlashKeepsItInThePath)
{
    CChannel root("", nullptr);
    root.AddChannel(std::make_unique<CChannel>("A\\/B", nullptr));
    CChannel* child = root.FindChannel("A\\/B");
    EXPECT_EQ(child->GetPath(), "/A\\/B/");
    EXPECT_EQ(FindChannelByPath(&root, SplitChannelPath(child->GetPath())), child);
}

TEST(User, ANewRecordHasTheDefaults)
{
    const CUser user(3);
    EXPECT_EQ(user.GetUserID(), 3);
    EXPECT_EQ(user.GetBandMode(), -1);
    EXPECT_EQ(user.GetEncodedFrameSize(), -1);
    EXPECT_EQ(user.GetFrameSize(), -1);
    EXPECT_EQ(user.GetFramesPerPacket(), -1);
    EXPECT_EQ(user.GetSoundPort(), -1);
    EXPECT_EQ(user.GetForward(), 0);
    EXPECT_EQ(user.GetStatusMode(), 0);
    EXPECT_EQ(user.GetChannel(), nullptr);
    EXPECT_TRUE(user.GetNickname().empty());
    EXPECT_TRUE(user.GetAddress().empty());
    EXPECT_TRUE(user.GetStatusMessage().empty());
}

} // namespace
} // namespace parlavox
