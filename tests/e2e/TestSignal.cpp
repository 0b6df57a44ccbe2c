/*
 * Synthesizes test signals and moves them to and from WAVE files. A seeded generator picks pairs
 * of tone indexes, and the synthesis looks them up in the frequency table and adds two sines per
 * segment. The sample rate enters only at the synthesis, so the choice of tones does not depend on
 * it. The tone and click signals share one conversion to 16 bits, which rounds and clamps.
 */
#include "e2e/TestSignal.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace parlavox::e2e {

namespace {

constexpr int kToneCount = 16;
constexpr double kLowestTone = 300.0;
constexpr double kHighestTone = 3200.0;
constexpr double kFadeMs = 5.0; // raised-cosine edges keep the segment changes from splattering

int16_t ToSample(double value)
{
    // Clamping comes before the cast, so a value beyond full scale is held at the limit and does
    // not wrap. The range is symmetric and leaves out -32768.
    return static_cast<int16_t>(std::clamp(std::lround(value * 32767.0), -32767L, 32767L));
}

} // namespace

std::vector<double> ToneFrequencies()
{
    std::vector<double> tones;
    // 16 tones have 15 gaps, so the ratio is the 15th root of 3200 / 300, about 1.171: the tones
    // run 300, 351, 411 and so on up to 3200 Hz, evenly spaced in pitch.
    const double step = std::pow(kHighestTone / kLowestTone, 1.0 / (kToneCount - 1));
    for (int i = 0; i < kToneCount; ++i) {
        tones.push_back(kLowestTone * std::pow(step, i));
    }
    return tones;
}

std::vector<std::pair<int, int>> ToneSequence(const ToneSequenceShape& shape)
{
    std::mt19937 random(shape.seed);
    std::uniform_int_distribution<int> pick(0, kToneCount - 1);
    std::vector<std::pair<int, int>> sequence;
    // -1 is no tone index, so the first segment may use any tone.
    std::pair<int, int> previous{-1, -1};
    for (int s = 0; s < shape.segments; ++s) {
        const auto fresh = [&](int tone) { return tone != previous.first && tone != previous.second; };
        int first = pick(random);
        // Drawing again always finds a tone, since at most 3 of the 16 are barred: the two of the
        // previous segment and, for the second pick, the first one.
        while (!fresh(first)) {
            first = pick(random);
        }
        int second = pick(random);
        while (!fresh(second) || second == first) {
            second = pick(random);
        }
        previous = {first, second};
        sequence.push_back(previous);
    }
    return sequence;
}

std::vector<int16_t> MakeToneSignal(int rate, const ToneSequenceShape& shape)
{
    const std::vector<double> tones = ToneFrequencies();
    const auto segmentSamples = static_cast<std::size_t>(rate) * shape.segmentMs / 1000;
    // 5 ms are 40 samples at 8000 Hz and 160 at 32000 Hz.
    const auto fadeSamples = static_cast<std::size_t>(kFadeMs * rate / 1000.0);
    std::vector<int16_t> signal(static_cast<std::size_t>(rate) * shape.leadInMs / 1000, 0);
    for (const auto& [first, second] : ToneSequence(shape)) {
        for (std::size_t i = 0; i < segmentSamples; ++i) {
            // Time starts at 0 in every segment, so the phase jumps between segments; the fade
            // hides this by bringing both ends to zero.
            const double t = static_cast<double>(i) / rate;
            // The distance to the nearer end serves the fade in and the fade out alike. With 40
            // fade samples, an edge of 0 gives 0, 20 gives 0.5, and 40 or more gives 1. If the
            // fade had no samples, the first branch would always be taken and nothing divided by
            // zero.
            const std::size_t edge = std::min(i, segmentSamples - 1 - i);
            const double fade = edge >= fadeSamples
                                    ? 1.0
                                    : 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(edge) /
                                                           static_cast<double>(fadeSamples));
            const double value = std::sin(2 * std::numbers::pi * tones[first] * t) +
                                 std::sin(2 * std::numbers::pi * tones[second] * t);
            // Two tones at the default amplitude of 0.22 peak at 0.44 of full scale, well clear of
            // the clamp.
            signal.push_back(ToSample(shape.amplitude * fade * value));
        }
    }
    signal.resize(signal.size() + static_cast<std::size_t>(rate) * shape.tailMs / 1000, 0);
    return signal;
}

std::vector<int16_t> MakeClicks(int rate, int totalMs, const std::vector<int>& clickMs)
{
    std::vector<int16_t> signal(static_cast<std::size_t>(rate) * totalMs / 1000, 0);
    // A 2 ms burst of a 1 kHz tone: short in time, and inside every band mode's pass band.
    const auto burst = static_cast<std::size_t>(rate) * 2 / 1000;
    for (const int at : clickMs) {
        const auto start = static_cast<std::size_t>(rate) * static_cast<std::size_t>(at) / 1000;
        // A click near the end is cut short, and one past the end is left out.
        for (std::size_t i = 0; i < burst && start + i < signal.size(); ++i) {
            // Two cycles of 1 kHz fill the 2 ms, so the burst begins and ends near zero.
            signal[start + i] =
                ToSample(0.9 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / rate));
        }
    }
    return signal;
}

bool WriteWave(const std::string& path, const std::vector<int16_t>& samples, int rate)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        return false;
    }
    const auto written = sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    // The close comes first in the condition so that it also happens after a short write; its
    // result counts because closing can still write data.
    return sf_close(file) == 0 && written == static_cast<sf_count_t>(samples.size());
}

std::optional<WaveData> ReadWave(const std::string& path)
{
    // libsndfile expects the format field to be 0 when it opens a file for reading.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        return std::nullopt;
    }
    WaveData wave;
    wave.rate = info.samplerate;
    const int channels = std::max(info.channels, 1);
    std::vector<int16_t> frame(static_cast<std::size_t>(channels) * 4096);
    sf_count_t frames = 0;
    while ((frames = sf_readf_short(file, frame.data(), 4096)) > 0) {
        for (sf_count_t f = 0; f < frames; ++f) {
            long sum = 0;
            for (int c = 0; c < channels; ++c) {
                sum += frame[static_cast<std::size_t>(f * channels + c)];
            }
            // The mean of the channels always fits 16 bits, while their sum may not, hence the
            // wider type: 30000 and 20000 add up to 50000 and give 25000.
            wave.samples.push_back(static_cast<int16_t>(sum / channels));
        }
    }
    sf_close(file);
    return wave;
}

} // namespace parlavox::e2e
