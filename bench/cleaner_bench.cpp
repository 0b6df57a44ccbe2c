// The microphone's cleaning at 16 kHz, measured on signals this program makes:
//   noise - a voice-like signal (harmonics of a gliding pitch in syllables, with pauses) mixed
//           with pink noise and a typing-like click train at 5 and 15 dB SNR; the noise level
//           during the pauses before and after the cleaning, and the voice's level kept
//   echo  - far-end voice through a simulated room (a delay, attenuation and a short
//           reverberation tail) back into the microphone: the echo return loss enhancement
//           after two seconds of convergence, and, while the near end talks too (double talk),
//           how much of the near voice is kept
//   cpu   - the time the cleaning (every part on) takes per second of sound
// Run: build/release-<you>/bin/cleaner_bench

#include "audio/CaptureCleaner.h"
#include "audio/FarEndQueue.h"
#include "tests/e2e/PinkNoise.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

namespace {

using parlavox::CaptureCleaning;
using parlavox::CCaptureCleaner;
using parlavox::CFarEndQueue;

constexpr int kRate = 16000;
constexpr std::size_t kBlock = kRate / 25; // 40 ms blocks, as the recorder hands them

struct Voice {
    std::vector<double> samples;
    std::vector<bool> speaking; // per sample: inside a syllable
};

// Syllables of 150..350 ms with pauses of 200..500 ms; a pitch gliding around `pitch` Hz with
// ten harmonics falling 6 dB per octave.
Voice MakeVoice(double seconds, double pitch, double rms, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> syllable(0.15, 0.35), pause(0.2, 0.5), glide(-0.2, 0.2);
    const auto count = static_cast<std::size_t>(seconds * kRate);
    Voice voice{std::vector<double>(count, 0.0), std::vector<bool>(count, false)};
    std::size_t at = static_cast<std::size_t>(pause(random) * kRate);
    double phase = 0.0;
    while (at < count) {
        const auto length = static_cast<std::size_t>(syllable(random) * kRate);
        const double start = pitch * (1.0 + glide(random));
        const double end = pitch * (1.0 + glide(random));
        for (std::size_t i = 0; i < length && at + i < count; ++i) {
            const double t = static_cast<double>(i) / static_cast<double>(length);
            const double f0 = start + (end - start) * t;
            phase += 2.0 * std::numbers::pi * f0 / kRate;
            const double envelope = std::sin(std::numbers::pi * t);
            double value = 0.0;
            for (int h = 1; h <= 10; ++h) {
                value += std::sin(phase * h) / h;
            }
            voice.samples[at + i] = envelope * value;
            voice.speaking[at + i] = true;
        }
        at += length + static_cast<std::size_t>(pause(random) * kRate);
    }
    double sum = 0.0;
    std::size_t loud = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (voice.speaking[i]) {
            sum += voice.samples[i] * voice.samples[i];
            ++loud;
        }
    }
    const double scale = rms / std::sqrt(sum / static_cast<double>(std::max<std::size_t>(loud, 1)));
    for (double& s : voice.samples) {
        s *= scale;
    }
    return voice;
}

// Pink noise (Paul Kellet's filter) and a click train (a key every 120..250 ms: a few
// milliseconds of decaying noise), together scaled to `rms`.
std::vector<double> MakeNoise(std::size_t count, double rms, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    std::uniform_real_distribution<double> gap(0.12, 0.25);
    std::vector<double> noise = parlavox::e2e::PinkNoise(count, random, white);
    for (double& p : noise) {
        p *= 0.2;
    }
    for (std::size_t at = 0; at < count; at += static_cast<std::size_t>(gap(random) * kRate)) {
        for (std::size_t i = 0; i < 80 && at + i < count; ++i) {
            noise[at + i] += 3.0 * white(random) * std::exp(-static_cast<double>(i) / 15.0);
        }
    }
    double sum = 0.0;
    for (const double n : noise) {
        sum += n * n;
    }
    const double scale = rms / std::sqrt(sum / static_cast<double>(count));
    for (double& n : noise) {
        n *= scale;
    }
    return noise;
}

std::vector<int16_t> ToSamples(const std::vector<double>& values)
{
    std::vector<int16_t> samples(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        samples[i] = static_cast<int16_t>(std::clamp(std::lround(values[i]), -32767L, 32767L));
    }
    return samples;
}

// Energy of `samples` where `where(i)` holds, from `from` on.
template <typename Where> double Energy(const std::vector<int16_t>& samples, std::size_t from, Where where)
{
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t i = from; i < samples.size(); ++i) {
        if (where(i)) {
            sum += static_cast<double>(samples[i]) * samples[i];
            ++n;
        }
    }
    return n == 0 ? 0.0 : sum / static_cast<double>(n);
}

double Db(double ratio)
{
    return 10.0 * std::log10(std::max(ratio, 1e-12));
}

void Clean(CCaptureCleaner& cleaner, std::vector<int16_t>& samples, const CFarEndQueue* far)
{
    for (std::size_t at = 0; at + kBlock <= samples.size(); at += kBlock) {
        cleaner.Process(std::span<int16_t>(samples.data() + at, kBlock), at, far, 0);
    }
}

void NoiseFigures(double snrDb)
{
    const Voice voice = MakeVoice(20.0, 140.0, 3000.0, 1);
    const std::vector<double> noise =
        MakeNoise(voice.samples.size(), 3000.0 * std::pow(10.0, -snrDb / 20.0), 2);
    std::vector<double> mixed(voice.samples.size());
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        mixed[i] = voice.samples[i] + noise[i];
    }
    const std::vector<int16_t> input = ToSamples(mixed);
    std::vector<int16_t> output = input;
    CCaptureCleaner cleaner(kRate, CaptureCleaning{});
    Clean(cleaner, output, nullptr);
    // Pauses: 50 ms away from any syllable; from 2 s on (the suppressor has settled).
    std::vector<bool> pause(voice.speaking.size(), true);
    for (std::size_t i = 0; i < voice.speaking.size(); ++i) {
        if (voice.speaking[i]) {
            const std::size_t from = i >= 800 ? i - 800 : 0;
            std::fill(pause.begin() + static_cast<std::ptrdiff_t>(from),
                      pause.begin() + static_cast<std::ptrdiff_t>(std::min(i + 800, pause.size())), false);
        }
    }
    const std::size_t settled = 2 * kRate;
    const auto inPause = [&](std::size_t i) { return static_cast<bool>(pause[i]); };
    const auto inSpeech = [&](std::size_t i) { return static_cast<bool>(voice.speaking[i]); };
    const std::vector<int16_t> clean = ToSamples(voice.samples);
    std::printf(
        "noise %4.0f dB SNR: pauses %6.1f dBFS -> %6.1f dBFS (%5.1f dB less); voice %6.1f -> %6.1f dBFS\n",
        snrDb, Db(Energy(input, settled, inPause) / (32768.0 * 32768.0)),
        Db(Energy(output, settled, inPause) / (32768.0 * 32768.0)),
        Db(Energy(input, settled, inPause) / Energy(output, settled, inPause)),
        Db(Energy(clean, settled, inSpeech) / (32768.0 * 32768.0)),
        Db(Energy(output, settled, inSpeech) / (32768.0 * 32768.0)));
}

// The room: `delayMs`, a gain of `gain` and a reverberation tail of 40 ms falling 30 dB.
std::vector<double> Room(const std::vector<double>& played, int delayMs, double gain)
{
    const auto delay = static_cast<std::size_t>(delayMs * kRate / 1000);
    std::vector<std::pair<std::size_t, double>> taps{{delay, gain}};
    std::mt19937 random(9);
    std::uniform_real_distribution<double> sign(-1.0, 1.0);
    for (std::size_t t = 16; t < 640; t += 37) {
        taps.emplace_back(delay + t,
                          gain * 0.5 * sign(random) * std::pow(10.0, -1.5 * static_cast<double>(t) / 640.0));
    }
    std::vector<double> echo(played.size(), 0.0);
    for (const auto& [lag, g] : taps) {
        for (std::size_t i = lag; i < played.size(); ++i) {
            echo[i] += g * played[i - lag];
        }
    }
    return echo;
}

void EchoFigures(int delayMs, CaptureCleaning parts, const char* label)
{
    constexpr double seconds = 16.0;
    const Voice far = MakeVoice(seconds, 120.0, 6000.0, 3);
    const std::vector<double> echo = Room(far.samples, delayMs, 0.5);
    // The near end talks from 10 s on (double talk).
    const Voice nearVoice = MakeVoice(seconds, 210.0, 3000.0, 4);
    const auto doubleTalk = static_cast<std::size_t>(10 * kRate);
    std::vector<double> micValues = echo;
    std::vector<double> nearOnly(echo.size(), 0.0);
    for (std::size_t i = doubleTalk; i < micValues.size(); ++i) {
        micValues[i] += nearVoice.samples[i];
        nearOnly[i] = nearVoice.samples[i];
    }
    const std::vector<int16_t> mic = ToSamples(micValues);
    const std::vector<int16_t> echoOnly = ToSamples(echo);
    const std::vector<int16_t> nearSamples = ToSamples(nearOnly);

    CFarEndQueue queue;
    queue.Reset(kRate, kRate);
    const std::vector<int16_t> played = ToSamples(far.samples);
    CCaptureCleaner cleaner(kRate, parts);
    std::vector<int16_t> output = mic;
    // The mixer plays 10 ms ahead of each recorded block, as the device does.
    for (std::size_t at = 0; at + kBlock <= output.size(); at += kBlock) {
        queue.Played(std::span<const int16_t>(played.data() + at, kBlock));
        cleaner.Process(std::span<int16_t>(output.data() + at, kBlock), at, &queue, 0);
    }
    const auto farTalks = [&](std::size_t i) { return i < doubleTalk && static_cast<bool>(far.speaking[i]); };
    const double erle = Db(Energy(echoOnly, 2 * kRate, farTalks) / Energy(output, 2 * kRate, farTalks));
    const auto bothTalk = [&](std::size_t i) {
        return i >= doubleTalk && static_cast<bool>(nearVoice.speaking[i]);
    };
    const double kept = Db(Energy(output, doubleTalk, bothTalk) / Energy(nearSamples, doubleTalk, bothTalk));
    std::printf("echo delay %3d ms, %s: ERLE after 2 s %5.1f dB; double talk: near voice %+5.1f dB\n",
                delayMs, label, erle, kept);
}

void CpuFigure()
{
    constexpr double seconds = 60.0;
    const Voice voice = MakeVoice(seconds, 140.0, 3000.0, 5);
    const std::vector<double> noise = MakeNoise(voice.samples.size(), 1000.0, 6);
    std::vector<double> mixed(voice.samples.size());
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        mixed[i] = voice.samples[i] + noise[i];
    }
    std::vector<int16_t> samples = ToSamples(mixed);
    const std::vector<int16_t> played = ToSamples(MakeVoice(seconds, 120.0, 3000.0, 7).samples);
    CFarEndQueue queue;
    queue.Reset(kRate, kRate);
    CCaptureCleaner cleaner(kRate, CaptureCleaning{true, true, true});
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at + kBlock <= samples.size(); at += kBlock) {
        queue.Played(std::span<const int16_t>(played.data() + at, kBlock));
        cleaner.Process(std::span<int16_t>(samples.data() + at, kBlock), at, &queue, 0);
    }
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("cpu at 16 kHz, every part on: %.2f %% of one core (%.0f s of sound in %.2f s)\n",
                100.0 * spent / seconds, seconds, spent);
}

} // namespace

int main()
{
    NoiseFigures(5.0);
    NoiseFigures(15.0);
    for (const int delay : {40, 80, 120}) {
        EchoFigures(delay, CaptureCleaning{}, "noise suppression and echo cancellation");
    }
    // The same room with the echo canceller off: what the noise suppressor alone takes out.
    EchoFigures(80, CaptureCleaning{true, false, false}, "noise suppression alone");
    CpuFigure();
    return 0;
}
