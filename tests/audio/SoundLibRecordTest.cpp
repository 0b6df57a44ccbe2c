// Recording into the looping record buffer: the write position while it fills and wraps, the
// recorded samples, recording without loop, and a device that records at another rate.

#include "SoundLibSupport.h"

namespace parlavox::test {
namespace {

// A microphone whose samples count up 0, 1, 2, ... (wrapping at 16 bits), so every recorded
// sample tells where it came from.
MicrophoneGenerator Counter()
{
    // Unsigned, so that counting past 65535 wraps to 0. The lambda holds its own copy, so each
    // call of Counter gives a microphone that starts at 0.
    std::uint16_t next = 0;
    return [next](std::span<std::int16_t> out, int) mutable {
        for (std::int16_t& s : out) {
            s = static_cast<std::int16_t>(next++);
        }
    };
}

class SoundLibRecord : public SoundLibTest {
protected:
    static constexpr int kRate = 16000;
    // Two seconds, 32000 samples. This is below 32768, so on the first pass the sample at index i
    // has the value i, with no negative numbers.
    static constexpr std::size_t kLength = 2 * kRate;

    void SetUp() override
    {
        // The base class goes first, as the lines below already use the device and the library.
        SoundLibTest::SetUp();
        m_device->UseMicrophoneGenerator(Counter());
        m_buffer = m_lib.CreateSample(kLength, kRate);
        ASSERT_NE(m_buffer, kNoSample);
    }
    std::int16_t At(std::size_t index)
    {
        // Stays 0 if the copy fails; the expectation then marks the test as failed, but the test
        // goes on.
        std::int16_t value = 0;
        EXPECT_TRUE(m_lib.CopySampleRange(m_buffer, index, std::span<std::int16_t>(&value, 1)));
        return value;
    }

    SampleId m_buffer = kNoSample;
};

TEST_F(SoundLibRecord, PositionFollowsTheClockExactlyAndWraps)
{
    ASSERT_TRUE(m_lib.StartRecording(m_buffer, true));
    EXPECT_TRUE(m_lib.IsRecording());
    EXPECT_EQ(m_lib.GetRecordPosition(), 0u);
    // The positions are running totals: 336 + 1979 * 16 is 32000, which the modulo below turns
    // into 0. The last step is one full round and ends where it began.
    struct Step {
        std::uint32_t ms;
        std::size_t position;
    };
    // 1 ms is 16 samples; the buffer holds 2000 ms.
    for (const Step& step :
         {Step{20, 320}, Step{1, 336}, Step{1979, 31999 + 1}, Step{10, 160}, Step{2000, 160}}) {
        m_device->Advance(step.ms);
        EXPECT_EQ(m_lib.GetRecordPosition(), step.position % kLength) << step.ms;
    }
    // The device counts on without wrapping: the steps add up to 4010 ms.
    EXPECT_EQ(m_device->InputFrames(), 4010u * 16u);
}

TEST_F(SoundLibRecord, RecordedSamplesAreTheMicrophonesInOrderAcrossTheWrap)
{
    ASSERT_TRUE(m_lib.StartRecording(m_buffer, true));
    m_device->Advance(2010); // 32160 samples: the last 160 have wrapped to the start
    EXPECT_EQ(m_lib.GetRecordPosition(), 160u);
    // Sample 32000 has replaced sample 0, and index 160 is the first that still holds the first
    // pass.
    EXPECT_EQ(At(0), static_cast<std::int16_t>(32000));
    EXPECT_EQ(At(159), static_cast<std::int16_t>(32159));
    EXPECT_EQ(At(160), static_cast<std::int16_t>(160));
    EXPECT_EQ(At(kLength - 1), static_cast<std::int16_t>(kLength - 1));

    std::vector<std::int16_t> block(2000);
    ASSERT_TRUE(m_lib.CopySampleRange(m_buffer, 10000, block));
    for (std::size_t i = 0; i < block.size(); ++i) {
        ASSERT_EQ(block[i], static_cast<std::int16_t>(10000 + i)) << i;
    }
}

TEST_F(SoundLibRecord, WithoutLoopRecordingStopsAtTheEnd)
{
    ASSERT_TRUE(m_lib.StartRecording(m_buffer, false));
    // Time for 40000 samples, 8000 more than fit.
    m_device->Advance(2500);
    // A full buffer reports its length, not 0, so it can be told from a recording that has just
    // begun.
    EXPECT_EQ(m_lib.GetRecordPosition(), kLength);
    // Still the first sample, so nothing was written over the start.
    EXPECT_EQ(At(0), 0);
    EXPECT_EQ(At(kLength - 1), static_cast<std::int16_t>(kLength - 1));
}

TEST_F(SoundLibRecord, StopKeepsThePositionAndAStartBeginsAtZero)
{
    ASSERT_TRUE(m_lib.StartRecording(m_buffer, true));
    m_device->Advance(100);
    ASSERT_TRUE(m_lib.StopRecording());
    EXPECT_FALSE(m_lib.IsRecording());
    EXPECT_FALSE(m_device->InputRunning());
    // Time goes on after the stop, but the position must stay at the 1600 samples of the first 100
    // ms.
    m_device->Advance(100);
    EXPECT_EQ(m_lib.GetRecordPosition(), 1600u);

    EXPECT_FALSE(m_lib.StartRecording(m_buffer + 99, true));
    EXPECT_EQ(m_lib.GetError(), SoundError::InvalidParam);
    ASSERT_TRUE(m_lib.StartRecording(m_buffer, true));
    EXPECT_EQ(m_lib.GetRecordPosition(), 0u);
    EXPECT_FALSE(m_lib.StartRecording(m_buffer, true)); // already recording
    EXPECT_EQ(m_lib.GetError(), SoundError::Record);
}

TEST_F(SoundLibRecord, BufferBeingRecordedIsNotPlayedNorFreedUnderTheRecorder)
{
    ASSERT_TRUE(m_lib.StartRecording(m_buffer, true));
    EXPECT_EQ(m_lib.PlaySample(m_buffer), kNoChannel);
    EXPECT_EQ(m_lib.GetError(), SoundError::InvalidParam);
    m_device->Advance(20);
    ASSERT_TRUE(m_lib.FreeSample(m_buffer)); // stops the recording first
    EXPECT_FALSE(m_lib.IsRecording());
    // Runs the device on after the buffer is gone: a recording still active would now write into
    // freed memory.
    m_device->Advance(20);
}

TEST_F(SoundLibRecord, NoRecordingDriverOrAFailingDeviceIsARecordError)
{
    // An error from the device is passed on as it is, whereas the empty second list of driver
    // names below gives the library's own Record error.
    m_device->FailNextInputStart(SoundError::DeviceBusy);
    EXPECT_FALSE(m_lib.StartRecording(m_buffer, true));
    EXPECT_EQ(m_lib.GetError(), SoundError::DeviceBusy);
    EXPECT_FALSE(m_lib.IsRecording());

    m_device->SetDriverNames({"Virtual speaker"}, {});
    EXPECT_FALSE(m_lib.StartRecording(m_buffer, true));
    EXPECT_EQ(m_lib.GetError(), SoundError::Record);
    EXPECT_FALSE(m_lib.IsRecording());
}

TEST_F(SoundLibRecord, DeviceAtAnotherRateIsResampledToTheBuffersRate)
{
    m_device->SetCaptureRate(48000);
    m_device->UseMicrophoneGenerator(MakeToneGenerator(440.0, 10000));
    ASSERT_TRUE(m_lib.StartRecording(m_buffer, true));
    m_device->Advance(1000);
    // The device counts frames at its own 48000 Hz, the position counts samples at the buffer's
    // 16000 Hz: three frames make one sample.
    EXPECT_EQ(m_device->InputFrames(), 48000u);
    const std::size_t position = m_lib.GetRecordPosition();
    // The small tolerance leaves room for samples the resampler rounds off or holds back.
    EXPECT_NEAR(static_cast<double>(position), 16000.0, 2.0);

    std::vector<std::int16_t> recorded(8000);
    // Skips the first 250 ms, where the resampler starts up, and ends at 12000, well inside the
    // 16000 samples recorded.
    ASSERT_TRUE(m_lib.CopySampleRange(m_buffer, 4000, recorded));
    EXPECT_NEAR(MeasureFrequency(recorded, kRate), 440.0, 1.0);
    // The RMS value of a sine is its amplitude divided by the square root of 2, here about 7071.
    EXPECT_NEAR(Rms(recorded), 10000.0 / std::sqrt(2.0), 150.0);
}

// The copy-out is safe while the device's own thread writes.
TEST(SoundLibRecordRealTime, PositionMovesWithTheRealClock)
{
    auto device = std::make_shared<CVirtualDevice>(CVirtualDevice::Clock::RealTime);
    device->UseNoSpeaker();
    device->UseMicrophoneGenerator(MakeToneGenerator(300.0, 8000));
    CSoundLib lib(device);
    ASSERT_TRUE(lib.Init(44100, 2, kInitKeepPlaying));
    // Two seconds at 8000 Hz.
    const SampleId buffer = lib.CreateSample(16000, 8000);
    ASSERT_TRUE(lib.StartRecording(buffer, true));
    std::vector<std::int16_t> block(800);
    // Copies while the device's thread is recording, so reader and writer meet on the same
    // samples. Past position 1600, or 200 ms, the 800 samples of the block have all been written.
    ASSERT_TRUE(PollUntil([&] {
        lib.CopySampleRange(buffer, 0, block);
        return lib.GetRecordPosition() > 1600;
    }));
    ASSERT_TRUE(lib.CopySampleRange(buffer, 0, block));
    // Half the tone's amplitude of 8000: enough to show that the block holds the tone and not
    // silence.
    EXPECT_GT(MaxAbs(block), 4000);
    lib.Close();
}

} // namespace
} // namespace parlavox::test
