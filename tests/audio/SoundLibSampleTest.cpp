// Memory samples: playing on a free channel until the end, IsPlaying, freeing, and the copy
// of a range.

#include "SoundLibSupport.h"

namespace parlavox::test {
namespace {

using SoundLibSample = SoundLibTest;

// The tone lasts 2000 / 16000 s = 125 ms, so the checks at 110 ms and 150 ms lie on either side of
// its end.
TEST_F(SoundLibSample, PlaysOnceAtItsDefaultFrequencyThenStops)
{
    // 2000 samples at 16000 Hz: 125 ms.
    const std::vector<std::int16_t> tone = MakeTone(2000, 500, 16000);
    const SampleId sample = m_lib.LoadSample(tone, 16000);
    ASSERT_NE(sample, kNoSample);
    EXPECT_EQ(m_lib.GetSampleLength(sample), 2000u);
    const ChannelHandle channel = m_lib.PlaySample(sample);
    ASSERT_NE(channel, kNoChannel);

    // Each Play drains the speaker, so the two parts are joined below before anything is measured.
    std::vector<std::int16_t> out = Play(110);
    EXPECT_TRUE(m_lib.IsPlaying(channel));
    const std::vector<std::int16_t> rest = Play(40);
    EXPECT_FALSE(m_lib.IsPlaying(channel));
    out.insert(out.end(), rest.begin(), rest.end());

    // The tone covers about 5512 output samples (0.125 * 44100), so the first 5400 hold nothing
    // but tone.
    EXPECT_NEAR(MeasureFrequency(Part(out, 0, 5400), kMixRate), 500.0, 2.0);
    // A sine's RMS is its amplitude divided by the square root of 2, here about 8485 for
    // MakeTone's default of 12000. The first 10 ms are left out.
    EXPECT_NEAR(Rms(Part(out, 441, 4410)), 12000.0 / std::sqrt(2.0), 150.0);
    EXPECT_LT(MaxAbs(Part(out, 5700, 1000)), 20); // silent after its end but for the filter's ring
}

TEST_F(SoundLibSample, CreatedSampleIsSilentAndBadSamplesAreRefused)
{
    const SampleId sample = m_lib.CreateSample(100, 8000);
    // Filled with 7 so that a copy which reports success but writes nothing fails the silence
    // check.
    std::vector<std::int16_t> copy(100, 7);
    ASSERT_TRUE(m_lib.CopySampleRange(sample, 0, copy));
    EXPECT_EQ(MaxAbs(copy), 0);
    EXPECT_EQ(m_lib.CreateSample(0, 8000), kNoSample);
    EXPECT_EQ(m_lib.CreateSample(10, 0), kNoSample);
    // Only the error of the latest failure is read here, the one for a rate of zero.
    EXPECT_EQ(m_lib.GetError(), SoundError::InvalidParam);
    EXPECT_EQ(m_lib.PlaySample(kNoSample), kNoChannel);
    EXPECT_EQ(m_lib.PlaySample(sample + 1000), kNoChannel);
    EXPECT_EQ(m_lib.GetError(), SoundError::InvalidParam);
}

TEST_F(SoundLibSample, CopyOfARangeStaysInsideTheSample)
{
    std::vector<std::int16_t> data(1000);
    // Each sample holds its own index, so the ends of a copy show where it came from: start 990
    // with count 10 must give 990 and 999.
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::int16_t>(i);
    }
    const SampleId sample = m_lib.LoadSample(data, 8000);
    struct Case {
        std::size_t start;
        std::size_t count;
        bool ok;
    };
    // The start may equal the length of 1000 if nothing is copied, but 1001 is refused even for an
    // empty copy. 990 + 11 passes the end by one sample.
    for (const Case& c : {Case{0, 1000, true}, Case{990, 10, true}, Case{1000, 0, true}, Case{0, 0, true},
                          Case{990, 11, false}, Case{1001, 0, false}, Case{5000, 1, false}}) {
        std::vector<std::int16_t> out(c.count);
        EXPECT_EQ(m_lib.CopySampleRange(sample, c.start, out), c.ok) << c.start << "+" << c.count;
        // An empty vector has no front or back to read.
        if (c.ok && c.count > 0) {
            EXPECT_EQ(out.front(), static_cast<std::int16_t>(c.start));
            EXPECT_EQ(out.back(), static_cast<std::int16_t>(c.start + c.count - 1));
        }
    }
}

TEST_F(SoundLibSample, FreeingStopsItsChannels)
{
    // One second of sound: neither channel can have run out after 20 ms, so it is the freeing that
    // stops them.
    const SampleId sample = m_lib.LoadSample(std::vector<std::int16_t>(44100, 5000), kMixRate);
    const ChannelHandle a = m_lib.PlaySample(sample);
    const ChannelHandle b = m_lib.PlaySample(sample, true);
    Play(20);
    ASSERT_TRUE(m_lib.FreeSample(sample));
    EXPECT_FALSE(m_lib.IsPlaying(a));
    EXPECT_FALSE(m_lib.IsPlaying(b));
    EXPECT_EQ(MaxAbs(Play(20)), 0);
    // The id is dead after the first free: a second one fails and the length reads as 0.
    EXPECT_FALSE(m_lib.FreeSample(sample));
    EXPECT_EQ(m_lib.GetSampleLength(sample), 0u);
}

TEST_F(SoundLibSample, SeveralSamplesMixTogether)
{
    const SampleId low = m_lib.LoadSample(std::vector<std::int16_t>(8000, 1000), 8000);
    const SampleId high = m_lib.LoadSample(std::vector<std::int16_t>(32000, 2000), 32000);
    m_lib.PlaySample(low);
    m_lib.PlaySample(high);
    const std::vector<std::int16_t> out = Play(500);
    // Both samples are constant and last one second, so the mix is 1000 + 2000 = 3000, and the RMS
    // of a constant is its own size. The window runs from 100 to 300 ms.
    EXPECT_NEAR(Rms(Part(out, 4410, 8820)), 3000.0, 30.0);
}

} // namespace
} // namespace parlavox::test
