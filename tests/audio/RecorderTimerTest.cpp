// The recorder's own timer thread, and the recorder running on it in real time.

#include "SoundSystemSupport.h"
#include "audio/PeriodicTimerThread.h"
#include "audio/SoundSystem.h"
#include "audio/soundlib/VirtualDevice.h"
#include "support/PollUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace parlavox {
namespace {

using test::PollUntil;

// Waits until a timer of `periodMs`, started now, has ticked `count` times: by then a timer of
// that period that still ran would have ticked too.
bool WaitForPeriods(std::uint32_t periodMs, int count)
{
    CPeriodicTimerThread witness;
    std::atomic<int> ticks = 0;
    return witness.Start(periodMs, [&] { ++ticks; }) && PollUntil([&] { return ticks >= count; });
}

TEST(RecorderTimer, TicksUntilStoppedAndNeverAfter)
{
    CPeriodicTimerThread timer;
    std::atomic<int> ticks = 0;
    ASSERT_TRUE(timer.Start(1, [&] { ++ticks; }));
    EXPECT_FALSE(timer.Start(1, [] {})); // already running
    ASSERT_TRUE(PollUntil([&] { return ticks >= 3; }));
    timer.Stop();
    const int stopped = ticks;
    ASSERT_TRUE(WaitForPeriods(1, 20));
    EXPECT_EQ(ticks, stopped);

    // It may be started again.
    ASSERT_TRUE(timer.Start(1, [&] { ++ticks; }));
    ASSERT_TRUE(PollUntil([&] { return ticks > stopped; }));
}

TEST(RecorderTimer, WakeRunsATickBetweenThePeriodicOnes)
{
    CPeriodicTimerThread timer;
    timer.Wake(); // not running: nothing to wake, and nothing left pending
    std::atomic<int> ticks = 0;
    ASSERT_TRUE(timer.Start(3'600'000, [&] { ++ticks; })); // the first periodic tick in half an hour
    for (int wakes = 1; wakes <= 3; ++wakes) {
        timer.Wake();
        ASSERT_TRUE(PollUntil([&] { return ticks >= wakes; }));
    }
    timer.Stop();
    timer.Wake();
    // A running timer woken now answers with a tick; the stopped one must not.
    CPeriodicTimerThread witness;
    std::atomic<int> witnessed = 0;
    ASSERT_TRUE(witness.Start(3'600'000, [&] { ++witnessed; }));
    witness.Wake();
    ASSERT_TRUE(PollUntil([&] { return witnessed >= 1; }));
    EXPECT_EQ(ticks, 3);
}

// Keeps blocks from the timer thread.
class CCountingBlocks final : public IRecordedBlockSink {
public:
    void QueueBlock(std::vector<int16_t> block) override
    {
        if (block.size() == 320) {
            ++m_blocks;
        }
    }
    std::atomic<int> m_blocks = 0;
};

TEST(RecorderTimer, RecorderRunsOnItsTimerThreadInRealTime)
{
    auto device = std::make_shared<CVirtualDevice>(CVirtualDevice::Clock::RealTime);
    device->UseMicrophoneGenerator(MakeToneGenerator(300.0, 8000));
    test::CRecordingNotices notices;
    CCountingBlocks blocks;
    {
        CSoundSystem sound({.sampleRate = 16000, .blockSize = 320}, device);
        sound.SetNoticeWindow(&notices);
        ASSERT_TRUE(sound.Init());
        sound.SetEncoderLink(&blocks);
        sound.StartTransmit();
        ASSERT_TRUE(sound.StartRecording());
        ASSERT_TRUE(sound.IsRecording());
        ASSERT_TRUE(PollUntil([&] { return blocks.m_blocks >= 10; }));
        sound.StopRecording();
        EXPECT_FALSE(sound.IsRecording());
        const int afterStop = blocks.m_blocks;
        ASSERT_TRUE(WaitForPeriods(20, 3)); // three block times (320 samples at 16 kHz)
        EXPECT_EQ(blocks.m_blocks, afterStop);
        sound.SetEncoderLink(nullptr);
    }
    EXPECT_FALSE(notices.TakeOf(test::Kind<VuLevel>).empty());
}

} // namespace
} // namespace parlavox
