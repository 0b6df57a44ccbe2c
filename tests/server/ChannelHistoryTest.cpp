// The bounds of the kept chat: per channel by lines and bytes, and of all channels together,
// where the oldest line of any channel goes first.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/ChannelHistory.h"

namespace parlavox::test {
namespace {

// Each line is "channel:text", `size` bytes long with padding.
struct Added {
    const char* channel;
    const char* text;
    // Ten bytes a line make the bounds easy to count: a bound of 30 holds exactly three lines.
    std::size_t size = 10;
};

std::string LineOf(const Added& added)
{
    std::string line = added.text;
    line.resize(added.size, '.');
    return line;
}

// What a channel keeps, without the padding.
std::vector<std::string> Kept(const CChannelHistory& history, const char* channel)
{
    std::vector<std::string> kept;
    // The text ends at the first dot, so the texts used here must not contain one.
    for (const SharedLine& line : history.Lines(channel))
        kept.push_back(line->substr(0, line->find('.')));
    return kept;
}

TEST(ChannelHistory, BoundsDropTheOldestLines)
{
    struct Case {
        const char* what;
        // In the order lines per channel, bytes per channel, bytes of all channels.
        ChannelHistoryBounds bounds;
        std::vector<Added> added;
        std::vector<std::string> keptInA;
        std::vector<std::string> keptInB;
    };
    // A bound may be reached but not passed. With 25 bytes per channel, lines of 10, 10 and 15
    // make 35, so "1" goes and 25 remain. A line of 26 could never fit, so it is dropped without
    // pushing out "1". With 30 bytes in all, A1, Bx and A2 fill the bound, A3 then pushes out A1,
    // and By pushes out Bx.
    const Case cases[] = {
        {"within every bound", {3, 100, 1000}, {{"A", "1"}, {"B", "x"}, {"A", "2"}}, {"1", "2"}, {"x"}},
        {"lines per channel",
         {2, 100, 1000},
         {{"A", "1"}, {"A", "2"}, {"A", "3"}, {"B", "x"}},
         {"2", "3"},
         {"x"}},
        {"bytes per channel", {9, 25, 1000}, {{"A", "1"}, {"A", "2"}, {"A", "3", 15}}, {"2", "3"}, {}},
        {"a line past the channel's bound is not kept",
         {9, 25, 1000},
         {{"A", "1"}, {"A", "2", 26}},
         {"1"},
         {}},
        {"all channels: the oldest of any channel goes",
         {9, 100, 30},
         {{"A", "1"}, {"B", "x"}, {"A", "2"}, {"A", "3"}, {"B", "y"}},
         {"2", "3"},
         {"y"}},
        {"all channels: a busy channel empties a quiet one",
         {9, 100, 30},
         {{"B", "x"}, {"A", "1"}, {"A", "2"}, {"A", "3"}},
         {"1", "2", "3"},
         {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        CChannelHistory history(test.bounds);
        for (const Added& added : test.added)
            history.Add(added.channel, ShareLine(LineOf(added)));
        EXPECT_EQ(Kept(history, "A"), test.keptInA);
        EXPECT_EQ(Kept(history, "B"), test.keptInB);
        // Added up from the lines themselves, to show that the running total stays right when
        // lines are dropped.
        std::size_t bytes = 0;
        for (const char* channel : {"A", "B"})
            for (const SharedLine& line : history.Lines(channel))
                bytes += line->size();
        EXPECT_EQ(history.BytesInAll(), bytes);
    }
}

TEST(ChannelHistory, ClearAndRestoreKeepTheCountsAndTellWhatChanged)
{
    CChannelHistory history({3, 100, 30});
    // Four lines of 10 bytes pass both the bound of 3 lines and that of 30 bytes, so the bounds
    // hold for restored lines too and "1" goes.
    history.Restore("A", {"1.........", "2.........", "3.........", "4........."});
    EXPECT_EQ(Kept(history, "A"), (std::vector<std::string>{"2", "3", "4"}));
    EXPECT_TRUE(history.TakeChanged().empty()); // read back, not changed
    history.Add("B", ShareLine("x........."));
    EXPECT_EQ(Kept(history, "A"), (std::vector<std::string>{"3", "4"}));
    // The new line in B pushed "2" out of A, so both channels have changed. Taking the set also
    // empties it, which is why the next call names A alone.
    EXPECT_EQ(history.TakeChanged(), (std::set<std::string>{"A", "B"}));
    history.Clear("A");
    EXPECT_EQ(history.BytesInAll(), 10u);
    EXPECT_EQ(history.TakeChanged(), (std::set<std::string>{"A"}));
    // With x, y and z the total is exactly 30 again. Had Clear left A's 20 bytes in the count, x
    // would have been dropped here.
    history.Add("B", ShareLine("y........."));
    history.Add("B", ShareLine("z........."));
    EXPECT_EQ(Kept(history, "B"), (std::vector<std::string>{"x", "y", "z"}));
}

} // namespace
} // namespace parlavox::test
