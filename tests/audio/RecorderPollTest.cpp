// The recorder's poll on the stepped virtual device: blocks, the wrap, the final flush, the
// meter cadence and what is passed on.

#include "SoundSystemSupport.h"
#include "support/FailureText.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace parlavox {
namespace {

using test::SoundRig;

// Narrowband quality 4: 8000 Hz, blocks of 960 samples (120 ms), record buffer 16000 samples.
SoundSystemConfig Narrowband()
{
    return {.sampleRate = 8000,
            .blockSize = 960,
            .outputSystem = 1,
            .inputDriver = 0,
            .outputDriver = 0,
            .softwareChannels = 32};
}

// A microphone whose sample k is k (as a 16-bit value), so every sample says where it came from.
std::vector<int16_t> Ramp(std::size_t count)
{
    std::vector<int16_t> samples(count);
    for (std::size_t k = 0; k < count; ++k) {
        samples[k] = static_cast<int16_t>(static_cast<uint16_t>(k));
    }
    return samples;
}

// Checks that `block` holds samples first, first + 1, ... of the ramp.
void ExpectRamp(const std::vector<int16_t>& block, std::size_t first, std::size_t count)
{
    ASSERT_GE(block.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(block[i], static_cast<int16_t>(static_cast<uint16_t>(first + i))) << "sample " << i;
    }
}

class RecorderPoll : public testing::Test {
protected:
    explicit RecorderPoll(SoundSystemConfig config = Narrowband()) : rig(config) {}

    void SetUp() override
    {
        rig.device->UseMicrophoneSamples(Ramp(60000), 8000);
        const Result<void> opened = rig.sound->Init();
        ASSERT_TRUE(opened) << test::MessageOf(opened);
        rig.sound->SetEncoderLink(&kept);
        rig.sound->StartTransmit();
        EXPECT_TRUE(rig.sound->StartRecording());
        ASSERT_TRUE(rig.sound->IsRecording());
    }

    test::CKeptBlocks kept; // outlives the rig, whose close hands on a final block
    SoundRig rig;
};

TEST_F(RecorderPoll, TimerRunsAtTheBlockPeriod)
{
    EXPECT_TRUE(rig.timer->IsRunning());
    EXPECT_EQ(rig.timer->GetPeriodMs(), 120u);
    EXPECT_EQ(rig.sound->GetRecordBufferLength(), 16000u);
    rig.sound->StopRecording();
    EXPECT_FALSE(rig.timer->IsRunning());
    EXPECT_FALSE(rig.sound->IsRecording());
}

TEST_F(RecorderPoll, CaptureWakesThePollOnceAWholeBlockIsRecorded)
{
    // The device captures 5 ms (40 samples) at a time; a block is 960 samples.
    rig.device->Advance(110); // 880 samples
    EXPECT_EQ(rig.timer->TakeWakes(), 0);
    rig.device->Advance(10); // 960: the block is complete
    EXPECT_EQ(rig.timer->TakeWakes(), 1);
    rig.timer->Tick();
    ASSERT_EQ(kept.m_blocks.size(), 1u);
    rig.device->Advance(110); // the next block is not complete yet: no wake
    EXPECT_EQ(rig.timer->TakeWakes(), 0);

    // A block that the poll has not taken yet wakes it with every capture until it has.
    rig.device->Advance(30);
    EXPECT_EQ(rig.timer->TakeWakes(), 5);
    rig.timer->Tick();
    ASSERT_EQ(kept.m_blocks.size(), 2u);
    ExpectRamp(kept.m_blocks[1], 960, 960);

    // Across the end of the record buffer (16000 samples) too.
    rig.Step(1680); // 15840 samples read up to 15360
    EXPECT_EQ(kept.m_blocks.size(), 16u);
    rig.timer->TakeWakes();
    rig.device->Advance(100); // 16640 = 640 samples past the wrap: 1280 behind the cursor
    EXPECT_GT(rig.timer->TakeWakes(), 0);
    rig.timer->Tick();
    ASSERT_EQ(kept.m_blocks.size(), 17u);
    ExpectRamp(kept.m_blocks[16], 15360, 960);
    rig.device->Advance(10);
    EXPECT_EQ(rig.timer->TakeWakes(), 0);
}

TEST_F(RecorderPoll, LateTickReadsEveryWholeBlockInOrder)
{
    rig.Step(1000); // 8000 samples: 8 whole blocks, and 320 samples waiting
    ASSERT_EQ(kept.m_blocks.size(), 8u);
    for (std::size_t i = 0; i < kept.m_blocks.size(); ++i) {
        ASSERT_EQ(kept.m_blocks[i].size(), 960u);
        ExpectRamp(kept.m_blocks[i], i * 960, 960);
    }
    EXPECT_EQ(rig.sound->GetBlockCount(), 8u);
}

TEST_F(RecorderPoll, WrapJustPastTheEndWaitsForAWholeBlockThenReadsTailThenHead)
{
    rig.Step(1900); // 15200 samples: blocks up to 14400
    ASSERT_EQ(kept.m_blocks.size(), 15u);
    rig.Step(100); // 16000: the position wraps to 0; the block at 14400 is read
    ASSERT_EQ(kept.m_blocks.size(), 16u);
    ASSERT_EQ(rig.sound->GetRecordPosition(), 0u);

    // 640 samples before the end and 240 behind it: less than a block in all.
    rig.Step(30);
    EXPECT_EQ(rig.sound->GetRecordPosition(), 240u);
    EXPECT_EQ(kept.m_blocks.size(), 16u);

    rig.Step(10); // 640 + 320 = one whole block across the end
    ASSERT_EQ(kept.m_blocks.size(), 17u);
    ExpectRamp(kept.m_blocks[16], 15360, 960);

    // And on, with nothing lost or repeated across the wrap.
    for (int i = 0; i < 20; ++i) {
        rig.Step(120);
    }
    for (std::size_t i = 0; i < kept.m_blocks.size(); ++i) {
        ExpectRamp(kept.m_blocks[i], i * 960, 960);
    }
}

TEST_F(RecorderPoll, StopInTheMiddleOfABlockHandsOnOneZeroPaddedBlock)
{
    rig.Step(60); // 480 samples: no whole block yet
    EXPECT_TRUE(kept.m_blocks.empty());
    rig.Step(120); // 1440 samples: one block read, 480 waiting
    ASSERT_EQ(kept.m_blocks.size(), 1u);
    rig.notices.Take();

    rig.sound->StopRecording();
    ASSERT_EQ(kept.m_blocks.size(), 2u);
    const std::vector<int16_t>& last = kept.m_blocks[1];
    ASSERT_EQ(last.size(), 960u);
    ExpectRamp(last, 960, 480);
    EXPECT_TRUE(std::all_of(last.begin() + 480, last.end(), [](int16_t s) { return s == 0; }));
    EXPECT_EQ(rig.sound->GetBlockCount(), 2u);
}

TEST_F(RecorderPoll, StopOnABlockBoundaryHandsOnNothingMore)
{
    rig.Step(240); // exactly two blocks
    ASSERT_EQ(kept.m_blocks.size(), 2u);
    rig.sound->StopRecording();
    EXPECT_EQ(kept.m_blocks.size(), 2u);
    EXPECT_EQ(rig.sound->GetBlockCount(), 2u);
}

TEST_F(RecorderPoll, StopJustPastTheWrapFlushesTailAndHead)
{
    rig.Step(1900);
    rig.Step(100);
    rig.Step(30); // 640 samples before the end, 240 behind it
    ASSERT_EQ(kept.m_blocks.size(), 16u);
    rig.sound->StopRecording();
    ASSERT_EQ(kept.m_blocks.size(), 17u);
    const std::vector<int16_t>& last = kept.m_blocks[16];
    ExpectRamp(last, 15360, 880);
    EXPECT_TRUE(std::all_of(last.begin() + 880, last.end(), [](int16_t s) { return s == 0; }));
}

// A steady microphone: the level of the final block counts only its real samples.
TEST(RecorderFlush, LevelOfThePaddedBlockReflectsOnlyTheRealSamples)
{
    test::CKeptBlocks kept;
    SoundRig rig(Narrowband());
    rig.device->UseMicrophoneSamples(std::vector<int16_t>(20000, 16000), 8000);
    ASSERT_TRUE(rig.sound->Init());
    rig.sound->SetEncoderLink(&kept);
    rig.sound->StartTransmit();
    EXPECT_TRUE(rig.sound->StartRecording());
    rig.Step(180); // one block and 480 samples
    // (16000 x 960 / 1920) / 2 x 100 / 8000 = 50 for every block of this microphone.
    EXPECT_EQ(rig.notices.TakeOf(test::Kind<VuLevel>), (std::vector<int64_t>{50}));
    rig.sound->StopRecording();
    // Over the whole padded block it would be 25.
    EXPECT_EQ(rig.notices.TakeOf(test::Kind<VuLevel>), (std::vector<int64_t>{50}));
    ASSERT_EQ(kept.m_blocks.size(), 2u);
    EXPECT_EQ(rig.sound->GetPeakLevel(), 50u);
}

TEST_F(RecorderPoll, NothingPassesWithoutPushToTalkOrVoice)
{
    rig.sound->StopTransmit();
    rig.Step(500);
    EXPECT_TRUE(kept.m_blocks.empty());
    EXPECT_EQ(rig.sound->GetBlockCount(), 4u); // measured all the same
    rig.sound->StartTransmit();
    rig.Step(120);
    EXPECT_EQ(kept.m_blocks.size(), 1u);
}

TEST_F(RecorderPoll, WithoutEncoderLinkBlocksAreDropped)
{
    rig.sound->SetEncoderLink(nullptr);
    rig.Step(500);
    EXPECT_TRUE(kept.m_blocks.empty());
    EXPECT_EQ(rig.sound->GetBlockCount(), 4u);
}

TEST_F(RecorderPoll, StartRecordingTwiceDoesNothingAndRestartBeginsAtZero)
{
    EXPECT_TRUE(rig.sound->StartRecording());
    EXPECT_EQ(rig.timer->GetStarts(), 1);
    rig.Step(300);
    rig.sound->StopRecording();
    kept.m_blocks.clear();
    rig.device->UseMicrophoneSamples(Ramp(20000), 8000);
    EXPECT_TRUE(rig.sound->StartRecording());
    rig.Step(250);
    ASSERT_EQ(kept.m_blocks.size(), 2u);
    ExpectRamp(kept.m_blocks[0], 0, 960);
}

struct MeterCase {
    int sampleRate;
    int blockSize;
    int blockMs;
    int every; // test::Kind<VuLevel> on every n-th block
};

class RecorderMeter : public testing::TestWithParam<MeterCase> {};

TEST_P(RecorderMeter, LevelNoticeCadence)
{
    const MeterCase& c = GetParam();
    SoundRig rig({.sampleRate = c.sampleRate, .blockSize = c.blockSize});
    ASSERT_TRUE(rig.sound->Init());
    EXPECT_TRUE(rig.sound->StartRecording());
    const int blocks = 12;
    std::vector<unsigned> noticedAt;
    for (int i = 1; i <= blocks; ++i) {
        // Advance so that block i is complete (and one more sample is there).
        rig.Step(static_cast<uint32_t>(c.blockMs));
        if (i == 1) {
            rig.Step(1);
        }
        if (!rig.notices.TakeOf(test::Kind<VuLevel>).empty()) {
            noticedAt.push_back(rig.sound->GetBlockCount());
        }
    }
    ASSERT_EQ(rig.sound->GetBlockCount(), static_cast<unsigned>(blocks));
    std::vector<unsigned> expected;
    for (int i = c.every; i <= blocks; i += c.every) {
        expected.push_back(static_cast<unsigned>(i));
    }
    EXPECT_EQ(noticedAt, expected);
}

INSTANTIATE_TEST_SUITE_P(Blocks, RecorderMeter,
                         testing::Values(MeterCase{16000, 320, 20, 3},  // wideband quality 8
                                         MeterCase{8000, 960, 120, 1},  // narrowband quality 4
                                         MeterCase{32000, 640, 20, 3},  // ultra-wideband quality 10
                                         MeterCase{16000, 1280, 80, 1}, // wideband quality 4
                                         MeterCase{8000, 320, 40, 1})); // narrowband quality 10

TEST(RecorderStart, FailureGivesItsMessageAndStaysStopped)
{
    SoundRig rig(Narrowband());
    ASSERT_TRUE(rig.sound->Init());
    rig.device->FailNextInputStart(SoundError::Record);
    const Result<void> started = rig.sound->StartRecording();
    EXPECT_FALSE(rig.sound->IsRecording());
    EXPECT_FALSE(rig.timer->IsRunning());
    EXPECT_EQ(test::MessageOf(started),
              "Error while trying to start recording. Error: Recording not supported on this device");
}

TEST(RecorderStart, PollPeriods)
{
    SoundRig rig({.sampleRate = 16000, .blockSize = 2000});
    EXPECT_EQ(rig.sound->GetPollPeriodMs(), 125u);
    rig.sound->SetBlockSize(1280);
    EXPECT_EQ(rig.sound->GetPollPeriodMs(), 80u);
    rig.sound->SetSampleRate(8000);
    rig.sound->SetBlockSize(960);
    EXPECT_EQ(rig.sound->GetPollPeriodMs(), 120u);
}

} // namespace
} // namespace parlavox
