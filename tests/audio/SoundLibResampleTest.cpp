// Resampling from a channel's frequency to the mixing rate: a tone keeps its pitch at every
// source rate, a changed frequency changes the pitch in proportion, and frequency steps while
// it plays do not click.

#include "SoundLibSupport.h"

namespace parlavox::test {
namespace {

using SoundLibResample = SoundLibTest;

TEST_F(SoundLibResample, ToneKeepsItsFrequencyAtEverySourceRate)
{
    struct Case {
        int rate;
        double hz;
    };
    for (const Case& c : {Case{8000, 1000.0}, Case{16000, 440.0}, Case{32000, 3000.0}, Case{44100, 1234.0},
                          Case{48000, 5000.0}, Case{96000, 700.0}}) {
        const SampleId sample = m_lib.LoadSample(MakeTone(c.rate, c.hz, c.rate), c.rate); // one second
        const ChannelHandle channel = m_lib.PlaySample(sample);
        ASSERT_NE(channel, kNoChannel);
        const std::vector<std::int16_t> out = Play(1000);
        const auto steady = Part(out, 2205, 39690);
        EXPECT_NEAR(MeasureFrequency(steady, kMixRate), c.hz, c.hz * 0.001) << c.rate;
        EXPECT_NEAR(Rms(steady), 12000.0 / std::sqrt(2.0), 12000.0 * 0.02) << c.rate;
        m_lib.StopChannel(channel);
        m_lib.FreeSample(sample);
    }
}

TEST_F(SoundLibResample, FrequencyChangesThePitchInProportion)
{
    const SampleId sample = m_lib.LoadSample(MakeTone(16000, 1000.0, 8000), 8000); // two seconds
    const ChannelHandle channel = m_lib.PlaySample(sample);
    struct Case {
        int frequency;
        double hz;
    };
    for (const Case& c : {Case{8000, 1000.0}, Case{8800, 1100.0}, Case{7500, 937.5}, Case{8500, 1062.5}}) {
        ASSERT_TRUE(m_lib.SetFrequency(channel, c.frequency));
        Play(20); // let the filter settle at the new rate
        const std::vector<std::int16_t> out = Play(200);
        EXPECT_NEAR(MeasureFrequency(out, kMixRate), c.hz, c.hz * 0.002) << c.frequency;
    }
}

// A stream whose callback moves its rate up and down by 50 Hz every buffer, as the playback's
// rate control does; a click would show as a jump far above the tone's steepest slope.
TEST_F(SoundLibResample, RateStepsWhilePlayingAreSmooth)
{
    struct CTone {
        CSoundLib* lib;
        ChannelHandle channel = kNoChannel;
        double phase = 0.0;
        int calls = 0;
        static bool Fill(void* user, std::span<std::int16_t> buffer)
        {
            auto& self = *static_cast<CTone*>(user);
            for (std::int16_t& s : buffer) {
                s = static_cast<std::int16_t>(std::lround(12000.0 * std::sin(self.phase)));
                self.phase += 2.0 * std::numbers::pi * 440.0 / 16000.0;
            }
            const int f = self.lib->GetFrequency(self.channel);
            self.lib->SetFrequency(self.channel, ++self.calls % 2 == 0 ? f - 500 : f + 500);
            return true;
        }
    } tone{&m_lib};
    const StreamId stream = m_lib.CreateStream(&CTone::Fill, 320, 16000, &tone);
    tone.channel = m_lib.PlayStream(stream, false);
    const std::vector<std::int16_t> out = Play(1000);
    ASSERT_GT(tone.calls, 40);

    // Steepest slope of a 440 Hz tone of 12000, played at most 16500/16000 faster, per output sample.
    const double steepest = 2.0 * std::numbers::pi * 440.0 * 16500.0 / 16000.0 * 12000.0 / kMixRate;
    int jump = 0;
    for (std::size_t i = 2205; i + 1 < out.size(); ++i) {
        jump = std::max(jump, std::abs(out[i + 1] - out[i]));
    }
    EXPECT_LT(jump, steepest * 1.1);
    EXPECT_GT(jump, steepest * 0.8);
}

// Voice goes through a sub-mix at its own rate before the mixing rate; over a long time, with
// the rate moving all the while, not one sample may drop out or be doubled.
TEST_F(SoundLibResample, LongPlayThroughASubMixHasNoGap)
{
    struct CLevel {
        CSoundLib* lib;
        ChannelHandle channel = kNoChannel;
        int calls = 0;
        static bool Fill(void* user, std::span<std::int16_t> buffer)
        {
            auto& self = *static_cast<CLevel*>(user);
            std::fill(buffer.begin(), buffer.end(), std::int16_t{8000});
            const int step = (++self.calls / 10) % 2 == 0 ? 50 : -50; // up 500 Hz, down again
            self.lib->SetFrequency(self.channel, self.lib->GetFrequency(self.channel) + step);
            return true;
        }
    };
    for (const int rate : {8000, 16000, 32000}) {
        CLevel level{&m_lib};
        const StreamId stream =
            m_lib.CreateStream(&CLevel::Fill, static_cast<std::size_t>(rate / 50), rate, &level);
        level.channel = m_lib.PlayStream(stream, false);
        Play(20);
        for (int second = 0; second < 20; ++second) {
            const std::vector<std::int16_t> out = Play(1000);
            const auto [low, high] = std::minmax_element(out.begin(), out.end());
            ASSERT_GE(*low, 7950) << rate << " Hz, second " << second;
            ASSERT_LE(*high, 8050) << rate << " Hz, second " << second;
        }
        EXPECT_GT(level.calls, 900);
        m_lib.CloseStream(stream);
        Play(20);
    }
}

} // namespace
} // namespace parlavox::test
