// The voice-activation gate on the stepped virtual device.

#include "SoundSystemSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace parlavox {
namespace {

using test::Notice;
using test::SoundRig;

constexpr std::size_t kBlock = 960; // narrowband: 120 ms blocks, a two-second mark every 16 blocks

// Silence but for one loud block (block `loud`, counting from 0).
std::vector<int16_t> OneLoudBlock(std::size_t loud, std::size_t blocks)
{
    std::vector<int16_t> samples(blocks * kBlock, 0);
    std::fill(samples.begin() + static_cast<std::ptrdiff_t>(loud * kBlock),
              samples.begin() + static_cast<std::ptrdiff_t>((loud + 1) * kBlock), int16_t{20000});
    return samples;
}

class RecorderGate : public testing::Test {
protected:
    RecorderGate() : rig({.sampleRate = 8000, .blockSize = static_cast<int>(kBlock)}) {}

    void Start(std::vector<int16_t> microphone)
    {
        rig.device->UseMicrophoneSamples(std::move(microphone), 8000);
        ASSERT_TRUE(rig.sound->Init());
        rig.sound->SetEncoderLink(&kept);
        EXPECT_TRUE(rig.sound->StartRecording());
        rig.Step(1); // so that each further 120 ms step completes exactly one block
    }

    // Records one more block; returns the gate notices it brought.
    std::vector<Notice> NextBlock()
    {
        rig.Step(120);
        rig.notices.TakeOf(test::Kind<VuLevel>);
        return rig.notices.Take();
    }

    test::CKeptBlocks kept; // outlives the rig, whose close hands on a final block
    SoundRig rig;
};

const Notice kStarted{test::Kind<VoiceStarted>, 0};
const Notice kStopped{test::Kind<VoiceStopped>, 0};

TEST_F(RecorderGate, OneLoudBlockOpensTheGateAndItClosesAtTheSecondMark)
{
    rig.sound->EnableVoiceActivation(true);
    rig.sound->SetVoiceLevel(5);
    Start(OneLoudBlock(3, 60));

    std::vector<unsigned> sentAt;
    std::vector<std::pair<unsigned, Notice>> gateNotices;
    for (int i = 0; i < 40; ++i) {
        const std::size_t before = kept.m_blocks.size();
        for (const Notice& n : NextBlock()) {
            gateNotices.emplace_back(rig.sound->GetBlockCount(), n);
        }
        if (kept.m_blocks.size() > before) {
            sentAt.push_back(rig.sound->GetBlockCount());
        }
    }
    // Opens on the loud block (the 4th), which is itself sent; the mark at 16 finds the loud
    // block in its window and keeps the gate open; the mark at 32 finds only silence.
    ASSERT_EQ(gateNotices.size(), 2u);
    EXPECT_EQ(gateNotices[0], (std::pair<unsigned, Notice>{4, kStarted}));
    EXPECT_EQ(gateNotices[1], (std::pair<unsigned, Notice>{32, kStopped}));
    ASSERT_FALSE(sentAt.empty());
    EXPECT_EQ(sentAt.front(), 4u);
    EXPECT_EQ(sentAt.back(), 31u);
    EXPECT_EQ(sentAt.size(), 28u);
    EXPECT_FALSE(rig.sound->IsVoiceActive());
    // The loud block is the first one sent.
    EXPECT_EQ(kept.m_blocks.front()[0], 20000);
}

TEST_F(RecorderGate, QuietBlocksDoNotOpenTheGate)
{
    rig.sound->EnableVoiceActivation(true);
    rig.sound->SetVoiceLevel(5);
    // Level ((800 x 960) / 1920) / 2 x 100 / 8000 = 2, below the threshold.
    Start(std::vector<int16_t>(30 * kBlock, 800));
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(NextBlock().empty());
    }
    EXPECT_TRUE(kept.m_blocks.empty());
}

TEST_F(RecorderGate, ThresholdZeroOpensAtTheFirstBlockAndNeverCloses)
{
    rig.sound->EnableVoiceActivation(true);
    rig.sound->SetVoiceLevel(0);
    Start({});
    EXPECT_EQ(NextBlock(), (std::vector<Notice>{kStarted}));
    for (int i = 0; i < 60; ++i) {
        EXPECT_TRUE(NextBlock().empty());
    }
    EXPECT_TRUE(rig.sound->IsVoiceActive());
    EXPECT_EQ(kept.m_blocks.size(), 61u);
}

TEST_F(RecorderGate, SwitchingVoiceActivationOffWhileOpenStopsAtTheNextBlock)
{
    rig.sound->EnableVoiceActivation(true);
    rig.sound->SetVoiceLevel(0);
    Start({});
    EXPECT_EQ(NextBlock(), (std::vector<Notice>{kStarted}));
    EXPECT_EQ(NextBlock(), (std::vector<Notice>{}));
    ASSERT_EQ(kept.m_blocks.size(), 2u);

    rig.sound->EnableVoiceActivation(false);
    EXPECT_EQ(NextBlock(), (std::vector<Notice>{kStopped}));
    EXPECT_EQ(kept.m_blocks.size(), 2u); // the block that closed it is not sent
    EXPECT_TRUE(NextBlock().empty());
    EXPECT_FALSE(rig.sound->IsVoiceActive());
}

TEST_F(RecorderGate, PushToTalkIsIndependentOfTheGate)
{
    rig.sound->EnableVoiceActivation(true);
    rig.sound->SetVoiceLevel(20);
    Start({});
    rig.sound->StartTransmit();
    EXPECT_TRUE(NextBlock().empty());
    EXPECT_EQ(kept.m_blocks.size(), 1u);
    rig.sound->StopTransmit();
    NextBlock();
    EXPECT_EQ(kept.m_blocks.size(), 1u);
}

TEST_F(RecorderGate, NoNoticesWithoutNoticeWindow)
{
    rig.sound->SetNoticeWindow(nullptr);
    rig.sound->EnableVoiceActivation(true);
    rig.sound->SetVoiceLevel(0);
    Start({});
    NextBlock();
    EXPECT_TRUE(rig.sound->IsVoiceActive());
    EXPECT_TRUE(rig.notices.Take().empty());
}

} // namespace
} // namespace parlavox

namespace parlavox {
namespace {

TEST(VoiceGateLevel, OfBlocks)
{
    EXPECT_EQ(CVoiceGate::LevelOf({}), 0u);
    EXPECT_EQ(CVoiceGate::LevelOf(std::vector<int16_t>(960, 0)), 0u);
    EXPECT_EQ(CVoiceGate::LevelOf(std::vector<int16_t>(960, 32767)), 102u);
    EXPECT_EQ(CVoiceGate::LevelOf(std::vector<int16_t>(960, -32768)), 102u);
    EXPECT_EQ(CVoiceGate::LevelOf(std::vector<int16_t>(960, 800)), 2u);
    EXPECT_EQ(CVoiceGate::LevelOf(std::vector<int16_t>(960, -16000)), 50u);
    // Two seconds of full scale at 32000 Hz do not overflow the sum.
    EXPECT_EQ(CVoiceGate::LevelOf(std::vector<int16_t>(64000, -32768)), 102u);
}

TEST(VoiceGateLevel, VeryShortAndVeryLongBlocks)
{
    test::CRecordingNotices notices;
    CVoiceGate gate;
    gate.SetEnabled(true);
    gate.SetThreshold(0);
    // Under a millisecond (a short final block): counted as one millisecond, meter every 50th.
    EXPECT_EQ(gate.Measure(std::vector<int16_t>(5, 8000), 8000, &notices), 25u);
    EXPECT_EQ(gate.GetBlockCount(), 1u);
    EXPECT_TRUE(notices.TakeOf(test::Kind<VuLevel>).empty());
    EXPECT_TRUE(gate.IsVoiceActive());
    EXPECT_EQ(notices.Take(), (std::vector<test::Notice>{{test::Kind<VoiceStarted>, 0}}));
    // Longer than a second: every block is a two-second mark. The first still finds the peak
    // of the block that opened the gate, the second closes it.
    gate.SetThreshold(10);
    gate.Measure(std::vector<int16_t>(40000, 0), 32000, &notices);
    EXPECT_TRUE(gate.IsVoiceActive());
    gate.Measure(std::vector<int16_t>(40000, 0), 32000, &notices);
    EXPECT_FALSE(gate.IsVoiceActive());
    EXPECT_EQ(notices.TakeOf(test::Kind<VuLevel>), (std::vector<int64_t>{0, 0}));
    EXPECT_EQ(notices.Take(), (std::vector<test::Notice>{{test::Kind<VoiceStopped>, 0}}));
    // An empty block changes nothing.
    EXPECT_EQ(gate.Measure({}, 8000, &notices), 0u);
    EXPECT_EQ(gate.GetBlockCount(), 3u);
}

} // namespace
} // namespace parlavox
