// Speex and Opus at the same packet loss, judged by the measure of the voice tests against the
// signal sent: Opus at its default bitrate, with the FEC of the next packet and concealment,
// is heard closer to the source than wideband Speex at quality 8, whose lost packets are silence.

#include <gtest/gtest.h>

#include "e2e/CodecAtLoss.h"
#include "e2e/SignalMatch.h"
#include "e2e/TestSignal.h"

namespace parlavox::e2e {
namespace {

constexpr int kWideRate = 16000;
constexpr int kOpusRate = 48000;

struct Heard {
    double speex = 0;
    double opus = 0;
};

// Ten seconds of the tone sequence through both codecs, the same 20 ms packets lost.
Heard AtLoss(double lossPercent, uint32_t seed)
{
    const ToneSequenceShape shape{100, 100, 5};
    const std::vector<int16_t> wide = MakeToneSignal(kWideRate, shape);
    const std::vector<int16_t> full = MakeToneSignal(kOpusRate, shape);
    const std::vector<bool> lost = LostPackets(wide.size() / 320, lossPercent, seed);
    const std::vector<int16_t> speex = SpeexAtLoss(wide, 1, 8, lost);
    const std::vector<int16_t> opus = OpusAtLoss(full, 40000, 20, lost);
    return {MatchRecording(wide, kWideRate, speex, kWideRate).score,
            MatchRecording(full, kOpusRate, opus, kOpusRate).score};
}

TEST(CodecLossFidelity, WithoutLossBothHoldTheSignal)
{
    const Heard heard = AtLoss(0, 1);
    EXPECT_GE(heard.speex, kMatchThreshold);
    EXPECT_GE(heard.opus, kMatchThreshold);
}

TEST(CodecLossFidelity, AtTenPercentLossOpusWithFecIsCloserToTheSourceThanSpeex)
{
    for (const uint32_t seed : {1u, 2u, 3u}) {
        const Heard heard = AtLoss(10, seed);
        EXPECT_GT(heard.opus, heard.speex) << "seed " << seed;
    }
}

} // namespace
} // namespace parlavox::e2e
