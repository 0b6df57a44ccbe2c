/*
 * Checks a tree of named channel nodes: paths, depths and ancestry that follow from the parent
 * links, lookup by a split path, and the removal of a whole subtree. Tests of the fixture get a
 * fresh root with A, B and My room below it, and the nodes count their destruction into one shared
 * int. That count shows whether a removed subtree is still alive or has really been destroyed.
 */
#include "protocol/ChannelNode.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/ChannelPath.h"

namespace parlavox {
namespace {

// A channel that counts its own destruction, to see what a tree destroys.
class CCountedChannel final : public CChannelNode<CCountedChannel> {
public:
    // A child takes its parent's counter and ignores the argument, so only the root has to be
    // given one; A and B then count into the same int.
    CCountedChannel(std::string name, CCountedChannel* parent, int* destroyed = nullptr)
        : CChannelNode(std::move(name), parent),
          m_destroyed(parent != nullptr ? parent->m_destroyed : destroyed)
    {
    }
    ~CCountedChannel()
    {
        if (m_destroyed != nullptr) {
            ++*m_destroyed;
        }
    }

private:
    int* m_destroyed;
};

// root / A / B, and root / My room.
class ChannelNodeTree : public ::testing::Test {
protected:
    // Must stay above root: members are destroyed in reverse order, and the channels still write
    // to this counter while root goes down.
    int destroyed = 0;
    CCountedChannel root{"", nullptr, &destroyed};
    CCountedChannel& a = root.AddChannel("A");
    CCountedChannel& b = a.AddChannel("B");
    CCountedChannel& room = root.AddChannel("My room");
};

TEST_F(ChannelNodeTree, PathsAndDepthsRunFromTheRoot)
{
    EXPECT_EQ(root.GetPath(), "/");
    EXPECT_EQ(a.GetPath(), "/A/");
    EXPECT_EQ(b.GetPath(), "/A/B/");
    EXPECT_EQ(room.GetPath(), "/My room/");
    EXPECT_EQ(root.GetDepth(), 0);
    EXPECT_EQ(b.GetDepth(), 2);
    EXPECT_EQ(b.GetParent(), &a);
    EXPECT_EQ(root.GetParent(), nullptr);
    EXPECT_TRUE(b.IsWithin(&root));
    EXPECT_TRUE(b.IsWithin(&b));
    EXPECT_FALSE(a.IsWithin(&b));
    EXPECT_FALSE(b.IsWithin(&room));
    EXPECT_EQ(root.GetChannelsCount(), 2);
    EXPECT_EQ(root.GetChannels()[1].get(), &room); // in the order added
    // Counts the whole tree with the root itself, so 4, where GetChannelsCount gives just the 2
    // direct sub-channels.
    EXPECT_EQ(root.CountChannels(), 4);
}

TEST_F(ChannelNodeTree, FindPathStopsAtAMissingName)
{
    struct Case {
        std::string path;
        CCountedChannel* expected;
    };
    const std::vector<Case> cases = {
        {"/", &root},         {"", &root},        {"/A/", &a},        {"/A/B/", &b},    {"A/B", &b},
        {"/My room/", &room}, {"/X/B/", nullptr}, {"/A/X/", nullptr}, {"/B/", nullptr}, {"/a/", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(root.FindPath(SplitChannelPath(c.path)), c.expected);
    }
    EXPECT_EQ(root.FindChannel("B"), nullptr); // only direct sub-channels
    EXPECT_EQ(a.FindPath({"B"}), &b);
}

TEST_F(ChannelNodeTree, ANameWithAnEscapedSlashIsFoundByItsPath)
{
    CCountedChannel& odd = root.AddChannel("A\\/B");
    EXPECT_EQ(odd.GetPath(), "/A\\/B/");
    EXPECT_EQ(root.FindPath(SplitChannelPath(odd.GetPath())), &odd);
}

TEST_F(ChannelNodeTree, TakingAChannelTakesItsSubtreeOut)
{
    std::unique_ptr<CCountedChannel> taken = root.TakeChannel("A");
    ASSERT_EQ(taken.get(), &a);
    EXPECT_EQ(taken->GetParent(), nullptr);
    EXPECT_EQ(taken->GetDepth(), 0); // a tree of its own now
    EXPECT_EQ(taken->FindChannel("B"), &b);
    EXPECT_EQ(root.FindChannel("A"), nullptr);
    EXPECT_EQ(root.GetChannelsCount(), 1);
    EXPECT_EQ(root.TakeChannel("A"), nullptr);
    // Taking hands over ownership without destroying anything; the count moves only when the taken
    // pointer is reset.
    EXPECT_EQ(destroyed, 0);
    taken.reset();
    EXPECT_EQ(destroyed, 2); // A and B
}

} // namespace
} // namespace parlavox
