// How the recorder cuts the looping record buffer into blocks, as a table of cases.

#include "audio/RecordCursor.h"

#include <gtest/gtest.h>

namespace parlavox {
namespace {

// These cases check how a cursor splits a looping buffer into fixed-size blocks. NextBlock
// compares the cursor with the write position and yields a range only when a whole block is
// waiting: a run at the cursor, then a run from the buffer's start. Advance takes that range and
// moves the cursor, so the tests pair the two calls. Remaining gives what is waiting even when it
// is less than a block.
struct CutCase {
    const char* name;
    std::size_t cursor;
    std::size_t position;
    bool block; // a whole block is there
    RecordRange range;
    std::size_t cursorAfter;
};

// Record buffer of 16000 samples (two seconds at 8000 Hz), blocks of 960 samples.
constexpr std::size_t kLength = 16000;
// 16000 is not a multiple of 960, so block boundaries shift on each lap: the second lap starts at
// 320, not 0.
constexpr std::size_t kBlock = 960;

class RecordCursorCut : public testing::TestWithParam<CutCase> {};

TEST_P(RecordCursorCut, NextBlock)
{
    const CutCase& c = GetParam();
    CRecordCursor cursor(kLength, kBlock);
    // Walk the cursor to its place in whole blocks, as the recorder does.
    while (cursor.GetCursor() != c.cursor) {
        const std::size_t next = cursor.GetCursor() + kBlock;
        // Without this stop, a start that is no multiple of 960 would be stepped over and the loop
        // would miss its exit.
        ASSERT_LE(next, c.cursor) << "cursor not on a block boundary";
        cursor.Advance({cursor.GetCursor(), kBlock, 0});
    }
    const std::optional<RecordRange> range = cursor.NextBlock(c.position);
    ASSERT_EQ(range.has_value(), c.block);
    if (range) {
        EXPECT_EQ(range->start, c.range.start);
        EXPECT_EQ(range->count, c.range.count);
        EXPECT_EQ(range->wrapCount, c.range.wrapCount);
        EXPECT_EQ(range->Total(), kBlock);
        // A wrapped range leaves the cursor at its wrapCount: {15360, 640, 320} ends at 320.
        cursor.Advance(*range);
        EXPECT_EQ(cursor.GetCursor(), c.cursorAfter);
    }
}

// A position below the cursor means the writer has wrapped, so 16000 - cursor + position samples
// wait: from 15360, position 319 gives 959 and 320 gives 960.
INSTANTIATE_TEST_SUITE_P(
    Cuts, RecordCursorCut,
    testing::Values(
        CutCase{"nothing_recorded", 0, 0, false, {}, 0},
        CutCase{"one_block_less_one_sample", 0, 959, false, {}, 0},
        CutCase{"exactly_one_block", 0, 960, true, {0, 960, 0}, 960},
        CutCase{"one_block", 0, 961, true, {0, 960, 0}, 960},
        CutCase{"second_block", 960, 2000, true, {960, 960, 0}, 1920},
        // 15360 is the last block boundary: 640 samples are left before the end.
        CutCase{"wrapped_just_past_the_end_fewer_than_a_block_in_total", 15360, 0, false, {}, 15360},
        CutCase{"wrapped_fewer_than_a_block_in_total", 15360, 319, false, {}, 15360},
        CutCase{"wrapped_tail_then_head", 15360, 320, true, {15360, 640, 320}, 320},
        CutCase{"wrapped_far", 15360, 5000, true, {15360, 640, 320}, 320},
        CutCase{"wrapped_with_a_whole_block_left_before_the_end", 14400, 10, true, {14400, 960, 0}, 15360},
        CutCase{"wrapped_to_just_below_the_cursor", 14400, 14399, true, {14400, 960, 0}, 15360}),
    [](const testing::TestParamInfo<CutCase>& row) { return std::string(row.param.name); });

TEST(RecordCursor, CursorAtTheVeryEndTakesTheWholeBlockFromTheStart)
{
    // Two blocks fill this buffer exactly, so the cursor rests on the length itself, and the next
    // block has an empty tail.
    CRecordCursor cursor(1920, 960);
    cursor.Advance({0, 960, 0});
    cursor.Advance({960, 960, 0});
    ASSERT_EQ(cursor.GetCursor(), 1920u);
    EXPECT_FALSE(cursor.NextBlock(959).has_value());
    const std::optional<RecordRange> range = cursor.NextBlock(960);
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(range->count, 0u);
    EXPECT_EQ(range->wrapCount, 960u);
    cursor.Advance(*range);
    EXPECT_EQ(cursor.GetCursor(), 960u);
}

TEST(RecordCursor, ReadingEveryBlockOfSeveralLapsLosesAndRepeatsNothing)
{
    CRecordCursor cursor(kLength, kBlock);
    std::size_t consumed = 0;
    std::size_t written = 0;
    for (int step = 0; step < 400; ++step) {
        // A position equal to the cursor reads as nothing recorded, so the writer must stay less
        // than a lap ahead; the largest step is 883 samples.
        written += 97 + static_cast<std::size_t>(step % 7) * 131; // uneven steps, under a lap
        const std::size_t position = written % kLength;
        while (const std::optional<RecordRange> range = cursor.NextBlock(position)) {
            // The block starts where the last one ended, in the endless stream of samples.
            ASSERT_EQ(range->start % kLength, consumed % kLength);
            consumed += range->Total();
            cursor.Advance(*range);
        }
        ASSERT_LE(written - consumed, kBlock) << "a whole block was left behind";
    }
    // 195607 samples are written in all: 203 whole blocks take 194880 and the last 727 must turn
    // up here.
    const RecordRange rest = cursor.Remaining(written % kLength);
    EXPECT_EQ(consumed + rest.Total(), written);
}

TEST(RecordCursor, RemainingAcrossTheEnd)
{
    CRecordCursor cursor(kLength, kBlock);
    for (std::size_t c = 0; c < 15360; c += kBlock) {
        cursor.Advance({c, kBlock, 0});
    }
    // 640 + 100 samples are under a block, yet they are still reported.
    const RecordRange rest = cursor.Remaining(100);
    EXPECT_EQ(rest.start, 15360u);
    EXPECT_EQ(rest.count, 640u);
    EXPECT_EQ(rest.wrapCount, 100u);
    const RecordRange plain = CRecordCursor(kLength, kBlock).Remaining(500);
    EXPECT_EQ(plain.start, 0u);
    EXPECT_EQ(plain.count, 500u);
    EXPECT_EQ(plain.wrapCount, 0u);
}

TEST(RecordCursor, BlockSizeZeroNeverGivesABlock)
{
    // Any amount waiting would satisfy a size of zero, and a loop that reads until no block is
    // left would not end.
    EXPECT_FALSE(CRecordCursor(kLength, 0).NextBlock(5000).has_value());
}

} // namespace
} // namespace parlavox
