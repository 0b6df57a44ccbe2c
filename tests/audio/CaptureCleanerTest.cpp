// The microphone's cleaning: off it changes nothing, on it keeps silence silent and a tone
// heard, and the voice gate no longer opens on steady noise alone.

#include "audio/CaptureCleaner.h"
#include "audio/FarEndQueue.h"
#include "audio/VoiceGate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace parlavox {
namespace {

constexpr int kDefaultVoiceLevel = 10;

std::vector<int16_t> Tone(int rate, double hz, std::size_t count, double amplitude)
{
    std::vector<int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<int16_t>(
            amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    }
    return samples;
}

// Steady, fan-like noise: white noise of the given mean absolute value.
std::vector<int16_t> Noise(std::size_t count, double meanAbs, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, meanAbs * std::sqrt(std::numbers::pi / 2.0));
    std::vector<int16_t> samples(count);
    for (int16_t& sample : samples) {
        sample = static_cast<int16_t>(std::clamp(normal(random), -32767.0, 32767.0));
    }
    return samples;
}

double Rms(std::span<const int16_t> samples)
{
    double sum = 0.0;
    for (const int16_t s : samples) {
        sum += static_cast<double>(s) * s;
    }
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// Runs `samples` through the cleaner in blocks of `block` samples, as the recorder does.
void Clean(CCaptureCleaner& cleaner, std::vector<int16_t>& samples, std::size_t block,
           const CFarEndQueue* farEnd = nullptr)
{
    for (std::size_t at = 0; at + block <= samples.size(); at += block) {
        cleaner.Process(std::span<int16_t>(samples.data() + at, block), at, farEnd, 0);
    }
}

TEST(CaptureCleaner, OffOrAtAnUnsupportedRatePassesSamplesUnchanged)
{
    struct Case {
        int rate;
        CaptureCleaning parts;
    };
    const Case cases[] = {
        {16000, CaptureCleaning::Off()},
        {8000, CaptureCleaning::Off()},
        {44100, CaptureCleaning{}},
        {11025, CaptureCleaning{true, true, true}},
    };
    for (const Case& c : cases) {
        CCaptureCleaner cleaner(c.rate, c.parts);
        EXPECT_FALSE(cleaner.IsCleaning()) << c.rate;
        const std::vector<int16_t> input = Noise(static_cast<std::size_t>(c.rate), 3000.0, 1);
        std::vector<int16_t> samples = input;
        Clean(cleaner, samples, static_cast<std::size_t>(c.rate / 25));
        EXPECT_EQ(samples, input) << c.rate;
    }
}

TEST(CaptureCleaner, OnKeepsSilenceSilentAndATone)
{
    // 48 kHz: the Opus band mode records at it.
    for (const int rate : {8000, 16000, 32000, 48000}) {
        for (const CaptureCleaning parts : {CaptureCleaning{}, CaptureCleaning{true, true, true}}) {
            CCaptureCleaner silent(rate, parts);
            ASSERT_TRUE(silent.IsCleaning()) << rate;
            std::vector<int16_t> silence(static_cast<std::size_t>(rate) * 2, 0);
            Clean(silent, silence, static_cast<std::size_t>(rate / 50));
            EXPECT_LT(Rms(silence), 1.0) << rate;

            // Tone bursts, 300 ms on and 300 ms off, each at another pitch, as speech comes: the
            // last burst keeps within 6 dB of what went in. A steady tone looks like noise to
            // the suppressor and is lowered, but it is not removed either (within 20 dB).
            const auto count = static_cast<std::size_t>(rate) * 3;
            const auto burst = static_cast<std::size_t>(rate) * 3 / 10;
            std::vector<int16_t> bursts(count, 0);
            for (std::size_t at = 0, n = 0; at + burst <= count; at += 2 * burst, ++n) {
                const std::vector<int16_t> piece =
                    Tone(rate, 300.0 + 170.0 * static_cast<double>(n), burst, 8000.0);
                std::copy(piece.begin(), piece.end(), bursts.begin() + static_cast<std::ptrdiff_t>(at));
            }
            std::vector<int16_t> steady = Tone(rate, 440.0, count, 8000.0);
            const double before = Rms(std::span<const int16_t>(steady).subspan(count / 2));
            CCaptureCleaner burstCleaner(rate, parts);
            Clean(burstCleaner, bursts, static_cast<std::size_t>(rate / 50));
            CCaptureCleaner steadyCleaner(rate, parts);
            Clean(steadyCleaner, steady, static_cast<std::size_t>(rate / 50));
            // The last burst starts at 2.4 s.
            const double burstAfter = Rms(std::span<const int16_t>(bursts).subspan(8 * burst, burst));
            const double steadyAfter = Rms(std::span<const int16_t>(steady).subspan(count / 2));
            EXPECT_GT(burstAfter, before / 2.0) << rate << " gain " << parts.gainControl;
            EXPECT_GT(steadyAfter, before / 10.0) << rate << " gain " << parts.gainControl;
        }
    }
}

TEST(CaptureCleaner, SamplesBeyondWholeFramesPassUnchanged)
{
    CCaptureCleaner cleaner(16000, CaptureCleaning{});
    std::vector<int16_t> samples = Noise(165, 3000.0, 2);
    const std::vector<int16_t> input = samples;
    cleaner.Process(samples, 0, nullptr, 0);
    EXPECT_TRUE(std::equal(input.begin() + 160, input.end(), samples.begin() + 160));
}

// How many times the gate opens on `samples` measured in 40 ms blocks.
int GateOpenings(const std::vector<int16_t>& samples, int rate)
{
    CVoiceGate gate;
    gate.SetEnabled(true);
    gate.SetThreshold(kDefaultVoiceLevel);
    const auto block = static_cast<std::size_t>(rate / 25);
    int openings = 0;
    for (std::size_t at = 0; at + block <= samples.size(); at += block) {
        const bool wasActive = gate.IsVoiceActive();
        gate.Measure(std::span<const int16_t>(samples.data() + at, block), rate, nullptr);
        openings += !wasActive && gate.IsVoiceActive() ? 1 : 0;
    }
    return openings;
}

TEST(CaptureCleaner, TheGateOpensOnNoiseAloneOnlyWithoutTheCleaning)
{
    constexpr int rate = 16000;
    // A loud fan: a level of about 12, above the default voice level.
    const std::vector<int16_t> noise = Noise(static_cast<std::size_t>(rate) * 6, 3900.0, 3);
    EXPECT_GE(GateOpenings(noise, rate), 1);

    CCaptureCleaner cleaner(rate, CaptureCleaning{});
    std::vector<int16_t> cleaned = noise;
    Clean(cleaner, cleaned, static_cast<std::size_t>(rate / 25));
    EXPECT_EQ(GateOpenings(cleaned, rate), 0);
}

TEST(FarEndQueue, KeepsWhatWasPlayedAtTheRecordingRateByNumber)
{
    CFarEndQueue queue;
    queue.Reset(16000, 48000);
    const std::vector<int16_t> played(4800, 1000); // 100 ms
    queue.Played(played);
    const std::uint64_t written = queue.Written();
    EXPECT_NEAR(static_cast<double>(written), 1600.0, 40.0);
    std::vector<int16_t> out(100);
    ASSERT_TRUE(queue.Read(written - 100, out));
    EXPECT_NEAR(out[50], 1000, 20);
    // Beyond what was taken: zeros, and nothing held.
    EXPECT_FALSE(queue.Read(written, out));
    EXPECT_EQ(out[0], 0);
    // Stopped: takes nothing.
    queue.Reset(0, 48000);
    queue.Played(played);
    EXPECT_EQ(queue.Written(), 0u);
}

} // namespace
} // namespace parlavox
