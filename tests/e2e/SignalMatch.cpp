#include "e2e/SignalMatch.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>

namespace parlavox::e2e {

namespace {

constexpr int kBands = 24;
constexpr double kLowHz = 200.0;
constexpr double kHighHz = 4000.0;
constexpr int kWindowMs = 32;
constexpr int kHopMs = 10;
constexpr double kFloorDb = 50.0;     // band energies below the loudest minus this are the floor
constexpr double kActiveDb = 20.0;    // reference frames within this of the loudest are compared
constexpr int kChunkFrames = 50;      // half a second
constexpr int kFollowFrames = 15;     // how far the lag may move from one half second to the next
constexpr double kFullCreditDb = 3.0; // a frame this much fainter than usual still counts fully
constexpr double kNoCreditDb = 12.0;  // and from this much fainter not at all

using Features = std::array<double, kBands>;

void Fft(std::vector<std::complex<double>>& data)
{
    const std::size_t n = data.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(data[i], data[j]);
        }
    }
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(length);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (std::size_t start = 0; start < n; start += length) {
            std::complex<double> w(1.0);
            for (std::size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> even = data[start + k];
                const std::complex<double> odd = data[start + k + length / 2] * w;
                data[start + k] = even + odd;
                data[start + k + length / 2] = even - odd;
                w *= step;
            }
        }
    }
}

std::size_t WindowLength(int rate)
{
    std::size_t length = 1;
    while (length < static_cast<std::size_t>(rate) * kWindowMs / 1000) {
        length <<= 1;
    }
    return length;
}

// Triangular band weights over the FFT bins; band b peaks at its centre and reaches zero at the
// centres of its neighbours, the centres spaced evenly in pitch.
std::vector<std::array<double, kBands>> BandWeights(std::size_t window, int rate)
{
    std::array<double, kBands + 2> edges{};
    for (int b = 0; b < kBands + 2; ++b) {
        edges[static_cast<std::size_t>(b)] =
            kLowHz * std::pow(kHighHz / kLowHz, static_cast<double>(b) / (kBands + 1));
    }
    std::vector<std::array<double, kBands>> weights(window / 2 + 1);
    for (std::size_t bin = 0; bin < weights.size(); ++bin) {
        const double hz = static_cast<double>(bin) * rate / static_cast<double>(window);
        for (std::size_t b = 0; b < kBands; ++b) {
            const double low = edges[b];
            const double centre = edges[b + 1];
            const double high = edges[b + 2];
            double weight = 0.0;
            if (hz > low && hz <= centre) {
                weight = (hz - low) / (centre - low);
            } else if (hz > centre && hz < high) {
                weight = (high - hz) / (high - centre);
            }
            weights[bin][b] = weight;
        }
    }
    return weights;
}

struct Spectra {
    std::vector<Features> shape;  // mean removed and scaled to length 1; all 0 for a flat frame
    std::vector<double> loudness; // total band energy of each frame, dB
};

Spectra ShortTimeSpectra(std::span<const int16_t> signal, int rate)
{
    const std::size_t window = WindowLength(rate);
    const auto hop = static_cast<std::size_t>(rate) * kHopMs / 1000;
    const auto weights = BandWeights(window, rate);
    std::vector<double> hann(window);
    for (std::size_t i = 0; i < window; ++i) {
        hann[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                       static_cast<double>(window));
    }

    std::vector<Features> decibels;
    Spectra spectra;
    std::vector<std::complex<double>> data(window);
    double loudest = -1e300;
    for (std::size_t start = 0; start + window <= signal.size(); start += hop) {
        for (std::size_t i = 0; i < window; ++i) {
            data[i] = hann[i] * signal[start + i] / 32768.0;
        }
        Fft(data);
        Features energy{};
        for (std::size_t bin = 0; bin < weights.size(); ++bin) {
            const double power = std::norm(data[bin]);
            for (std::size_t b = 0; b < kBands; ++b) {
                energy[b] += weights[bin][b] * power;
            }
        }
        double total = 0.0;
        Features db{};
        for (std::size_t b = 0; b < kBands; ++b) {
            total += energy[b];
            db[b] = 10.0 * std::log10(energy[b] + 1e-12);
            loudest = std::max(loudest, db[b]);
        }
        decibels.push_back(db);
        spectra.loudness.push_back(10.0 * std::log10(total + 1e-12));
    }

    const double floor = loudest - kFloorDb;
    for (Features& db : decibels) {
        double mean = 0.0;
        for (double& value : db) {
            value = std::max(value, floor);
            mean += value / kBands;
        }
        double length = 0.0;
        for (double& value : db) {
            value -= mean;
            length += value * value;
        }
        length = std::sqrt(length);
        for (double& value : db) {
            value = length > 1e-6 ? value / length : 0.0;
        }
        spectra.shape.push_back(db);
    }
    return spectra;
}

double Correlation(const Features& a, const Features& b)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < kBands; ++i) {
        sum += a[i] * b[i];
    }
    return sum;
}

// The summed correlation of the reference frames `frames` with the recording frames `lag` later.
double SumAtLag(const Spectra& reference, const std::vector<std::size_t>& frames, const Spectra& recording,
                long lag)
{
    double sum = 0.0;
    for (const std::size_t frame : frames) {
        const long at = static_cast<long>(frame) + lag;
        if (at >= 0 && at < static_cast<long>(recording.shape.size())) {
            sum += Correlation(reference.shape[frame], recording.shape[static_cast<std::size_t>(at)]);
        }
    }
    return sum;
}

} // namespace

std::vector<int16_t> Resample(std::span<const int16_t> samples, int fromRate, int toRate)
{
    if (fromRate == toRate) {
        return {samples.begin(), samples.end()};
    }
    int error = 0;
    SpeexResamplerState* resampler = speex_resampler_init(1, static_cast<spx_uint32_t>(fromRate),
                                                          static_cast<spx_uint32_t>(toRate), 5, &error);
    if (resampler == nullptr) {
        return {};
    }
    speex_resampler_skip_zeros(resampler);
    const auto wanted = static_cast<std::size_t>(static_cast<double>(samples.size()) * toRate / fromRate);
    std::vector<int16_t> input(samples.begin(), samples.end());
    // Zeros behind the signal push the resampler's delay line out.
    input.resize(input.size() + static_cast<std::size_t>(speex_resampler_get_input_latency(resampler)) * 2,
                 0);
    std::vector<int16_t> out(wanted + 1024);
    std::size_t read = 0;
    std::size_t written = 0;
    while (read < input.size() && written < out.size()) {
        auto inCount = static_cast<spx_uint32_t>(std::min<std::size_t>(input.size() - read, 4096));
        auto outCount = static_cast<spx_uint32_t>(out.size() - written);
        speex_resampler_process_int(resampler, 0, input.data() + read, &inCount, out.data() + written,
                                    &outCount);
        if (inCount == 0 && outCount == 0) {
            break;
        }
        read += inCount;
        written += outCount;
    }
    speex_resampler_destroy(resampler);
    out.resize(std::min(written, wanted));
    return out;
}

std::string MatchResult::Describe() const
{
    std::string text;
    char line[160];
    std::snprintf(line, sizeof line,
                  "score %.3f (threshold %.2f) over %d frames, offset %.3f s; half seconds:", score,
                  kMatchThreshold, activeFrames, offsetSeconds);
    text = line;
    for (const double chunk : chunkScores) {
        std::snprintf(line, sizeof line, " %.2f", chunk);
        text += line;
    }
    return text;
}

MatchResult MatchRecording(std::span<const int16_t> reference, int referenceRate,
                           std::span<const int16_t> recording, int recordingRate)
{
    MatchResult result;
    const std::vector<int16_t> resampled = Resample(recording, recordingRate, referenceRate);
    const Spectra ref = ShortTimeSpectra(reference, referenceRate);
    const Spectra rec = ShortTimeSpectra(resampled, referenceRate);
    if (ref.shape.empty()) {
        return result;
    }

    const double loudest = *std::max_element(ref.loudness.begin(), ref.loudness.end());
    std::vector<std::size_t> active;
    for (std::size_t i = 0; i < ref.loudness.size(); ++i) {
        if (ref.loudness[i] >= loudest - kActiveDb) {
            active.push_back(i);
        }
    }
    result.activeFrames = static_cast<int>(active.size());
    if (active.empty() || rec.shape.empty()) {
        return result;
    }

    // Global alignment: the lag at which the whole reference fits best.
    const long refFrames = static_cast<long>(ref.shape.size());
    const long recFrames = static_cast<long>(rec.shape.size());
    long bestLag = 0;
    double best = -1.0;
    for (long lag = -refFrames / 2; lag < recFrames - refFrames / 2; ++lag) {
        const double sum = SumAtLag(ref, active, rec, lag);
        if (sum > best) {
            best = sum;
            bestLag = lag;
        }
    }
    result.offsetSeconds = static_cast<double>(bestLag) * kHopMs / 1000.0;

    // Each half second may follow the recording's drift from the lag of the one before.
    std::vector<long> recordingFrame(ref.shape.size(), -1);
    long lag = bestLag;
    std::size_t next = 0;
    std::vector<std::pair<std::size_t, std::size_t>> chunks; // [first, last) into `active`
    while (next < active.size()) {
        const std::size_t first = next;
        const std::size_t chunkStart = active[next] / kChunkFrames;
        std::vector<std::size_t> chunk;
        while (next < active.size() && active[next] / kChunkFrames == chunkStart) {
            chunk.push_back(active[next++]);
        }
        long chunkLag = lag;
        double chunkBest = -1e300;
        for (long candidate = lag - kFollowFrames; candidate <= lag + kFollowFrames; ++candidate) {
            const double sum = SumAtLag(ref, chunk, rec, candidate);
            if (sum > chunkBest) {
                chunkBest = sum;
                chunkLag = candidate;
            }
        }
        lag = chunkLag;
        for (const std::size_t frame : chunk) {
            recordingFrame[frame] = static_cast<long>(frame) + lag;
        }
        chunks.emplace_back(first, next);
    }

    // The shape alone ignores the level, so a frame that holds only a sliver of its tone would
    // count fully. So each frame's correlation is scaled down when the frame is much fainter than
    // the recording's usual level relative to the reference: full credit down to 3 dB below it,
    // none from 12 dB below. The usual level is taken high in the spread (80th percentile), so
    // that frames lost in the recording cannot pull it down.
    const auto inRecording = [&](std::size_t frame) {
        return recordingFrame[frame] >= 0 && recordingFrame[frame] < recFrames;
    };
    std::vector<double> differences;
    for (const std::size_t frame : active) {
        if (inRecording(frame)) {
            differences.push_back(rec.loudness[static_cast<std::size_t>(recordingFrame[frame])] -
                                  ref.loudness[frame]);
        }
    }
    double usual = 0.0;
    if (!differences.empty()) {
        const auto at = differences.begin() + static_cast<std::ptrdiff_t>(differences.size() * 4 / 5);
        std::nth_element(differences.begin(), at, differences.end());
        usual = *at;
    }

    double total = 0.0;
    for (const auto& [first, last] : chunks) {
        double chunkSum = 0.0;
        for (std::size_t i = first; i < last; ++i) {
            const std::size_t frame = active[i];
            if (!inRecording(frame)) {
                continue;
            }
            const auto at = static_cast<std::size_t>(recordingFrame[frame]);
            const double below = usual - (rec.loudness[at] - ref.loudness[frame]);
            const double credit = std::clamp((kNoCreditDb - below) / (kNoCreditDb - kFullCreditDb), 0.0, 1.0);
            chunkSum += credit * Correlation(ref.shape[frame], rec.shape[at]);
        }
        total += chunkSum;
        result.chunkScores.push_back(chunkSum / static_cast<double>(last - first));
    }
    result.score = std::clamp(total / static_cast<double>(active.size()), 0.0, 1.0);
    return result;
}

} // namespace parlavox::e2e
