/*
 * Checks that a byte stream cut at arbitrary read boundaries comes out as whole lines that still
 * carry their terminators. Feed stands in for the reading side: it copies bytes into FreeSpace,
 * reports them with Commit and drains NextLine before the next read, since taking lines out is
 * what makes room again. Each test owns its assembler, so it can look at Buffered and Overflowed
 * afterwards or feed it once more.
 */
#include "protocol/LineAssembler.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/Commands.h"

namespace parlavox {
namespace {

// Feeds `bytes` in reads of the given sizes (the rest in one read) and collects every line.
std::vector<std::string> Feed(CLineAssembler& assembler, std::string_view bytes,
                              std::vector<std::size_t> reads)
{
    std::vector<std::string> lines;
    // One more read, as large as the whole input, picks up whatever the given sizes leave over.
    reads.push_back(bytes.size());
    for (std::size_t size : reads) {
        if (bytes.empty()) {
            break;
        }
        const auto space = assembler.FreeSpace();
        // When a line is too long, the offered space shrinks to nothing and the count to 0, so the
        // rest of the input stays unfed instead of running past the buffer.
        const std::size_t count = std::min({size, bytes.size(), space.size()});
        std::copy_n(bytes.begin(), count, space.begin());
        assembler.Commit(count);
        bytes.remove_prefix(count);
        std::string line;
        // One read can complete several lines, so this goes on until only an unfinished line is
        // left.
        while (assembler.NextLine(line)) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST(LineAssembler, CutsLinesAtEveryReadBoundary)
{
    const std::string stream = "ping\r\nmessage to=3 message=\"a b\"\r\n\nquit\n";
    const std::vector<std::string> expected = {"ping\r\n", "message to=3 message=\"a b\"\r\n", "\n",
                                               "quit\n"};
    // Two cuts make up to three reads. The pairs include empty reads, where Commit gets 0, and
    // cuts between a CR and its LF.
    for (std::size_t first = 0; first <= stream.size(); ++first) {
        for (std::size_t second = 0; second <= stream.size() - first; ++second) {
            SCOPED_TRACE(std::to_string(first) + "+" + std::to_string(second));
            CLineAssembler assembler;
            EXPECT_EQ(Feed(assembler, stream, {first, second}), expected);
            EXPECT_EQ(assembler.Buffered(), 0u);
        }
    }
}

TEST(LineAssembler, OneByteAtATime)
{
    const std::string stream = "a\r\nbc\r\n";
    CLineAssembler assembler;
    EXPECT_EQ(Feed(assembler, stream, std::vector<std::size_t>(stream.size(), 1)),
              (std::vector<std::string>{"a\r\n", "bc\r\n"}));
}

TEST(LineAssembler, KeepsAnUnfinishedLineForTheNextRead)
{
    CLineAssembler assembler;
    EXPECT_EQ(Feed(assembler, "ping\r\npar", {}), std::vector<std::string>{"ping\r\n"});
    EXPECT_EQ(assembler.Buffered(), 3u);
    EXPECT_EQ(Feed(assembler, "tial\r\n", {}), std::vector<std::string>{"partial\r\n"});
    EXPECT_EQ(assembler.Buffered(), 0u);
}

TEST(LineAssembler, CarriesNulBytesThrough)
{
    CLineAssembler assembler;
    // The length is given because a plain literal would end at the NUL and leave just "a".
    const std::string line("a\0b\r\n", 5);
    EXPECT_EQ(Feed(assembler, line, {}), std::vector<std::string>{line});
}

TEST(LineAssembler, TakesTheLongestLineAndOverflowsBeyondIt)
{
    struct Case {
        std::size_t length; // bytes before the LF
        bool overflows;
    };
    const std::vector<Case> cases = {
        {CLineAssembler::kMaxLineLength - 1, false}, // 4095 bytes with the LF
        {CLineAssembler::kMaxLineLength, true},      // 4096 bytes: no room for its LF
        {CLineAssembler::kMaxLineLength + 500, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        CLineAssembler assembler;
        const std::string line = std::string(c.length, 'x') + "\n";
        // The fourth read takes the rest. With 4095 bytes before the LF it gets 1095 of them into
        // the buffer, which is then full while the LF is still waiting.
        const auto lines = Feed(assembler, line, {1000, 1000, 1000});
        EXPECT_EQ(assembler.Overflowed(), c.overflows);
        if (c.overflows) {
            EXPECT_TRUE(lines.empty());
            EXPECT_TRUE(assembler.FreeSpace().empty());
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{line});
        }
    }
}

TEST(LineAssembler, MakesRoomForALongLineAfterShortOnes)
{
    // Lines handed out free their space: a long line after many short ones still fits.
    CLineAssembler assembler;
    const std::string shortLines(3000, '\n');
    const std::string longLine = std::string(CLineAssembler::kMaxLineLength - 1, 'y') + "\n";
    // The first read brings 3000 short lines and 500 bytes of the long one. The other 3595 bytes
    // fit beside those 500 only if the space of the short lines has been given back.
    const auto lines = Feed(assembler, shortLines + longLine, {3500});
    ASSERT_EQ(lines.size(), 3001u);
    EXPECT_EQ(lines.back(), longLine);
    EXPECT_FALSE(assembler.Overflowed());
}

TEST(LineAssembler, ALoneLfInsideAValueEndsTheLine)
{
    // EscapeText leaves a lone LF as it is, so the receiver gets the rest as another line.
    CLineAssembler assembler;
    EXPECT_EQ(Feed(assembler, BuildMessage(3, "one\ntwo"), {}),
              (std::vector<std::string>{"message to=3 message=\"one\n", "two\"\r\n"}));
}

TEST(LineAssembler, ResetDropsWhatIsBuffered)
{
    CLineAssembler assembler;
    Feed(assembler, "part", {});
    assembler.Reset();
    EXPECT_EQ(assembler.Buffered(), 0u);
    // Without the reset the leftover would come out in front, as "partx\n".
    EXPECT_EQ(Feed(assembler, "x\n", {}), std::vector<std::string>{"x\n"});
}

TEST(LineAssembler, CommitNeverCountsMoreThanTheFreeSpace)
{
    CLineAssembler assembler;
    // Nothing is written here, only claimed: the count is cut to the free space of an empty
    // assembler, and being full without a line counts as overflow.
    assembler.Commit(CLineAssembler::kBufferSize * 2);
    EXPECT_EQ(assembler.Buffered(), CLineAssembler::kMaxLineLength);
    EXPECT_TRUE(assembler.Overflowed());
}

} // namespace
} // namespace parlavox
