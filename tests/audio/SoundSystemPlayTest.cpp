// The recorder test: StartTest, StopTest and PlayTest through the virtual microphone and speaker.

#include "EncoderSupport.h"
#include "SoundSystemSupport.h"
#include "support/FailureText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace parlavox {
namespace {

using test::SoundRig;

// The page's set-up: 16000 Hz, blocks of 2000 samples.
SoundSystemConfig PageTest(int channels = 32)
{
    return {.sampleRate = 16000, .blockSize = 2000, .softwareChannels = channels};
}

// Records `ms` of test sound in 125 ms steps.
void RecordTest(SoundRig& rig, uint32_t ms)
{
    EXPECT_TRUE(rig.sound->StartTest());
    EXPECT_EQ(rig.timer->GetPeriodMs(), 125u);
    rig.Step(1);
    for (uint32_t t = 0; t < ms; t += 125) {
        rig.Step(125);
    }
    rig.sound->StopTest();
}

TEST(SoundSystemPlayTest, PlaysTheRecordingThroughTheSpeaker)
{
    SoundRig rig(PageTest());
    rig.device->UseMicrophoneGenerator(MakeToneGenerator(440.0, 12000));
    rig.device->UseMemorySpeaker();
    ASSERT_TRUE(rig.sound->Init());
    RecordTest(rig, 1000);
    // Eight polls of 125 ms, and the last poll at the stop takes what came after them.
    const std::size_t blocks = rig.sound->GetTestBlockCount();
    ASSERT_EQ(blocks, 9u);
    rig.device->TakeSpeakerSamples();

    // PlayTest waits until playback has ended; the test's thread is the sound card meanwhile.
    std::atomic<bool> done = false;
    std::atomic<bool> played = false;
    std::thread player([&] {
        const Result<bool> result = rig.sound->PlayTest();
        played = result && *result;
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        rig.device->Advance(20);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    player.join();
    ASSERT_TRUE(done);
    EXPECT_TRUE(played);
    EXPECT_EQ(rig.sound->GetTestBlockCount(), 0u);

    // Played at 16000 Hz into the 44100 Hz mix: 16000 samples become about 44100.
    const std::vector<int16_t> heard = rig.device->TakeSpeakerSamples();
    std::size_t first = heard.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < heard.size(); ++i) {
        if (std::abs(heard[i]) > 3000) {
            first = std::min(first, i);
            last = i;
        }
    }
    ASSERT_LT(first, last);
    // The 1001 ms recorded at 16000 Hz (the last block holds the 1 ms after the eighth poll).
    const double expected = 16016.0 * 44100.0 / 16000.0;
    EXPECT_NEAR(static_cast<double>(last - first), expected, expected * 0.03);
    const std::span<const int16_t> middle(heard.data() + first + 4000, 8192);
    EXPECT_NEAR(test::DominantFrequency(middle, 44100, 200.0, 2000.0), 440.0, 10.0);

    // Nothing left to play.
    const Result<bool> again = rig.sound->PlayTest();
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
}

TEST(SoundSystemPlayTest, NoFreeChannel)
{
    SoundRig rig(PageTest(1));
    ASSERT_TRUE(rig.sound->Init());
    RecordTest(rig, 500);
    ASSERT_GT(rig.sound->GetTestBlockCount(), 0u);
    const SampleId busy = rig.sound->Library().LoadSample(std::vector<int16_t>(441000, 0), 44100);
    ASSERT_NE(rig.sound->Library().PlaySample(busy), kNoChannel);

    EXPECT_EQ(test::MessageOf(rig.sound->PlayTest()), "Error playing recorded sample");
    EXPECT_EQ(rig.sound->GetTestBlockCount(), 0u);
}

TEST(SoundSystemPlayTest, TestModeKeepsEveryBlockWithoutTransmitting)
{
    test::CKeptBlocks encoder;
    SoundRig rig(PageTest());
    ASSERT_TRUE(rig.sound->Init());
    rig.sound->SetEncoderLink(&encoder);
    RecordTest(rig, 500);
    EXPECT_EQ(rig.sound->GetTestBlockCount(), 5u); // four polls and the last one at the stop
    EXPECT_TRUE(encoder.m_blocks.empty());
    // The page shows the position from the record buffer.
    EXPECT_EQ(rig.sound->GetRecordBufferLength(), 32000u);
    EXPECT_GT(rig.sound->GetRecordPosition(), 0u);
}

} // namespace
} // namespace parlavox
