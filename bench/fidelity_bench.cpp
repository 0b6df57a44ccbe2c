// Fidelity at packet loss: ten seconds of the voice tests' tone sequence through wideband Speex at
// quality 8 and through Opus at 40 kbit/s in 20 ms frames, the same 20 ms packets lost (seeded,
// independent loss), played as the playback plays them (Speex: a lost packet is silence; Opus:
// the next packet's FEC when it arrived, concealment otherwise). Prints the score of the voice
// tests' measure (1 = the source's shape, 0 = unrelated or silent) for each loss, the mean and
// the lowest over the seeds.
//
// fidelity_bench [seeds]   (default 10)

#include "e2e/CodecAtLoss.h"
#include "e2e/SignalMatch.h"
#include "e2e/TestSignal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace parlavox::e2e;

struct Figures {
    double mean = 0;
    double lowest = 1;
};

void Add(Figures& figures, double score, int seeds)
{
    figures.mean += score / seeds;
    figures.lowest = std::min(figures.lowest, score);
}

} // namespace

int main(int argc, char** argv)
{
    const int seeds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const ToneSequenceShape shape{100, 100, 5};
    const std::vector<int16_t> wide = MakeToneSignal(16000, shape);
    const std::vector<int16_t> full = MakeToneSignal(48000, shape);
    std::printf("%-6s | %-25s | %-25s | %-25s\n", "loss", "Speex wideband q8 mean/low",
                "Opus 40k 20ms mean/low", "Opus 40k 10ms mean/low");
    for (const double loss : {0.0, 5.0, 10.0, 20.0}) {
        Figures speex;
        Figures opus;
        Figures opusShort;
        for (int seed = 1; seed <= seeds; ++seed) {
            const std::vector<bool> lost = LostPackets(wide.size() / 320, loss, static_cast<uint32_t>(seed));
            Add(speex, MatchRecording(wide, 16000, SpeexAtLoss(wide, 1, 8, lost), 16000).score, seeds);
            Add(opus, MatchRecording(full, 48000, OpusAtLoss(full, 40000, 20, lost), 48000).score, seeds);
            // 10 ms packets: each is lost on its own, at the same rate.
            const std::vector<bool> lostShort =
                LostPackets(full.size() / 480, loss, static_cast<uint32_t>(seed) + 1000u);
            Add(opusShort, MatchRecording(full, 48000, OpusAtLoss(full, 40000, 10, lostShort), 48000).score,
                seeds);
        }
        std::printf("%4.0f %% | %12.3f / %-10.3f | %12.3f / %-10.3f | %12.3f / %-10.3f\n", loss, speex.mean,
                    speex.lowest, opus.mean, opus.lowest, opusShort.mean, opusShort.lowest);
    }
    return 0;
}
