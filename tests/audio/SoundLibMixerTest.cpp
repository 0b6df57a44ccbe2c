// The software mixer's channels: volume, frequency, pause, mute and the global mute, the
// choice of a free channel, stale handles, and mixing with saturation.

#include "SoundLibSupport.h"

namespace parlavox::test {
namespace {

// Plays samples of a constant value on a mixer with four channels and reads the gain of a channel
// straight from the mixed output. Each test sets some state on a channel handle, renders a stretch
// of output and checks both the stored state and what was heard. Rendering moves the playing
// sounds on, so the lengths of the samples and of the rendered stretches have to fit together.
class SoundLibMixer : public SoundLibTest {
protected:
    int Channels() const override { return 4; }

    // A sample holding `value` for `ms` milliseconds at the mixing rate.
    SampleId Constant(std::int16_t value, std::uint32_t ms = 1000)
    {
        const std::vector<std::int16_t> data(kMixRate * ms / 1000, value);
        return m_lib.LoadSample(data, kMixRate);
    }
    // The level in the middle of the next `ms` of output.
    double Level(std::uint32_t ms = 100)
    {
        const std::vector<std::int16_t> out = Play(ms);
        // Skips the first and last quarter, where a level might still be changing: of 4410 samples
        // it takes 2205 from index 1102 on.
        const auto middle = Part(out, out.size() / 4, out.size() / 2);
        double sum = 0.0;
        for (const std::int16_t s : middle) {
            sum += s;
        }
        // A plain mean keeps the sign, which the test of negative saturation needs; an RMS value
        // would lose it.
        return sum / static_cast<double>(middle.size());
    }
};

TEST_F(SoundLibMixer, NewChannelStartsAtFullVolumeAndTheSoundsRate)
{
    // 16000 Hz differs from the mixing rate, so the check below can tell the sound's own rate from
    // the mixer's.
    const SampleId sample = m_lib.LoadSample(MakeTone(16000, 440, 16000), 16000);
    const ChannelHandle channel = m_lib.PlaySample(sample);
    ASSERT_NE(channel, kNoChannel);
    EXPECT_EQ(m_lib.GetVolume(channel), 255);
    EXPECT_EQ(m_lib.GetFrequency(channel), 16000);
    EXPECT_FALSE(m_lib.GetPaused(channel));
    EXPECT_FALSE(m_lib.GetMute(channel));
    EXPECT_TRUE(m_lib.IsPlaying(channel));
}

TEST_F(SoundLibMixer, VolumeScalesTheChannel)
{
    // The sample lasts 1000 ms and the five cases render 100 ms each, so it does not run out on
    // the way.
    const ChannelHandle channel = m_lib.PlaySample(Constant(10000));
    struct Case {
        int set;
        int stored;
        double level;
    };
    // Volume is linear over 255: 128 gives 10000 * 128 / 255, about 5020. Values outside 0 to 255
    // are clamped and the call still succeeds.
    for (const Case& c : {Case{255, 255, 10000.0}, Case{128, 128, 10000.0 * 128 / 255}, Case{0, 0, 0.0},
                          Case{300, 255, 10000.0}, Case{-5, 0, 0.0}}) {
        ASSERT_TRUE(m_lib.SetVolume(channel, c.set));
        EXPECT_EQ(m_lib.GetVolume(channel), c.stored);
        EXPECT_NEAR(Level(), c.level, 10000.0 * 0.01) << c.set;
    }
}

TEST_F(SoundLibMixer, MixSaturatesInsteadOfWrapping)
{
    m_lib.PlaySample(Constant(30000));
    m_lib.PlaySample(Constant(30000));
    // The sum of 60000 is held at 32767; wrapped to 16 bits it would come out as -5536.
    EXPECT_EQ(Level(), 32767.0);
    // Starts again with an empty mixer. If the two positive sounds were still playing, they would
    // cancel the negative ones.
    m_lib.Close();
    ASSERT_TRUE(m_lib.Init(kMixRate, 4, 0));
    m_lib.PlaySample(Constant(-30000));
    m_lib.PlaySample(Constant(-30000));
    EXPECT_EQ(Level(), -32768.0);
}

TEST_F(SoundLibMixer, FrequencyIsClampedAndKept)
{
    const ChannelHandle channel = m_lib.PlaySample(Constant(100));
    struct Case {
        int set;
        int stored;
    };
    for (const Case& c : {Case{8050, 8050}, Case{99, kMinFrequency}, Case{1000000, kMaxFrequency}}) {
        ASSERT_TRUE(m_lib.SetFrequency(channel, c.set));
        EXPECT_EQ(m_lib.GetFrequency(channel), c.stored);
    }
}

TEST_F(SoundLibMixer, PausedChannelKeepsItsPlaceAndIsSilent)
{
    // 100 ms long: half is played before the pause, and the 500 ms rendered during the pause would
    // use up the rest if the sample moved on.
    const ChannelHandle channel = m_lib.PlaySample(Constant(8000, 100));
    Play(50);
    ASSERT_TRUE(m_lib.SetPaused(channel, true));
    EXPECT_TRUE(m_lib.GetPaused(channel));
    EXPECT_EQ(MaxAbs(Play(500)), 0);
    EXPECT_TRUE(m_lib.IsPlaying(channel)); // a paused sample does not run out
    ASSERT_TRUE(m_lib.SetPaused(channel, false));
    // Uses 30 of the remaining 50 ms, so the sample is still sounding; the next 100 ms take it
    // past its end.
    EXPECT_NEAR(Level(30), 8000.0, 80.0);
    Play(100);
    EXPECT_FALSE(m_lib.IsPlaying(channel));
}

TEST_F(SoundLibMixer, MutedChannelPlaysOnUnheard)
{
    const ChannelHandle muted = m_lib.PlaySample(Constant(8000, 100));
    ASSERT_TRUE(m_lib.SetMute(muted, true));
    EXPECT_TRUE(m_lib.GetMute(muted));
    EXPECT_EQ(MaxAbs(Play(50)), 0);
    Play(100);
    EXPECT_FALSE(m_lib.IsPlaying(muted)); // it went on playing while muted
}

TEST_F(SoundLibMixer, GlobalMuteSilencesEveryChannelIndependentlyOfTheirOwnMute)
{
    const ChannelHandle a = m_lib.PlaySample(Constant(1000));
    const ChannelHandle b = m_lib.PlaySample(Constant(2000));
    ASSERT_TRUE(m_lib.SetMute(b, true));
    // The global mute is a flag of its own: setting it leaves the mute of each channel as it was,
    // and a channel started meanwhile is silent too.
    ASSERT_TRUE(m_lib.SetMute(kAllChannels, true));
    EXPECT_TRUE(m_lib.GetMute(kAllChannels));
    EXPECT_FALSE(m_lib.GetMute(a));
    EXPECT_TRUE(m_lib.GetMute(b));
    const ChannelHandle c = m_lib.PlaySample(Constant(4000)); // started while muted
    EXPECT_FALSE(m_lib.GetMute(c));
    EXPECT_EQ(MaxAbs(Play(100)), 0);

    ASSERT_TRUE(m_lib.SetMute(kAllChannels, false));
    // 1000 + 4000; with b audible it would be 7000.
    EXPECT_NEAR(Level(), 5000.0, 50.0); // a and c; b keeps its own mute
}

TEST_F(SoundLibMixer, NoChannelWhenAllAreTakenAndStaleHandlesAreRefused)
{
    const SampleId sample = Constant(100);
    std::vector<ChannelHandle> channels;
    for (int i = 0; i < 4; ++i) {
        channels.push_back(m_lib.PlaySample(sample, true));
        ASSERT_NE(channels.back(), kNoChannel);
    }
    EXPECT_EQ(m_lib.PlaySample(sample), kNoChannel);
    EXPECT_EQ(m_lib.GetError(), SoundError::ChannelAlloc);

    ASSERT_TRUE(m_lib.StopChannel(channels[1]));
    EXPECT_FALSE(m_lib.IsPlaying(channels[1]));
    // Only one channel is free, so the new sound has to take the one just stopped. Its handle must
    // still differ from the old one.
    const ChannelHandle reused = m_lib.PlaySample(sample);
    ASSERT_NE(reused, kNoChannel);
    EXPECT_NE(reused, channels[1]);

    // The old handle names a slot that now plays another sound: it must not reach it.
    EXPECT_FALSE(m_lib.SetVolume(channels[1], 3));
    EXPECT_EQ(m_lib.GetError(), SoundError::InvalidParam);
    // Failure values lie outside the valid range: 0 is a real volume, so an unknown handle gives
    // -1, while a frequency is never stored below kMinFrequency, so 0 can mean failure.
    EXPECT_EQ(m_lib.GetVolume(channels[1]), -1);
    EXPECT_EQ(m_lib.GetFrequency(channels[1]), 0);
    EXPECT_FALSE(m_lib.StopChannel(channels[1]));
    // Still at full volume, so the refused SetVolume with 3 did not touch the new sound.
    EXPECT_EQ(m_lib.GetVolume(reused), 255);
    for (const ChannelHandle bad : {kNoChannel, 12345678, -7}) {
        EXPECT_FALSE(m_lib.SetPaused(bad, true)) << bad;
        EXPECT_FALSE(m_lib.IsPlaying(bad));
    }
}

TEST_F(SoundLibMixer, ChannelOfAnEndedSampleIsFreeAgain)
{
    const SampleId sample = Constant(100, 10);
    std::vector<ChannelHandle> channels;
    for (int i = 0; i < 4; ++i) {
        channels.push_back(m_lib.PlaySample(sample));
    }
    // Five times the length of the 10 ms samples, so all four run out without being stopped.
    Play(50);
    for (const ChannelHandle channel : channels) {
        EXPECT_FALSE(m_lib.IsPlaying(channel));
    }
    // All four channels had been taken, so this works only if the end of a sample frees its
    // channel.
    EXPECT_NE(m_lib.PlaySample(sample), kNoChannel);
}

TEST_F(SoundLibMixer, SilenceWhenNothingPlays)
{
    const std::vector<std::int16_t> out = Play(100);
    EXPECT_EQ(out.size(), 4410u);
    EXPECT_EQ(MaxAbs(out), 0);
}

} // namespace
} // namespace parlavox::test
