#pragma once

// What the audio benchmarks share: the CPU time of the calling thread, and a voice-like signal.

#include <cmath>
#include <cstdint>
#include <ctime>
#include <numbers>
#include <vector>

namespace parlavox::bench {

inline double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A voice-like test signal: two tones and a little noise, `seconds` long.
inline std::vector<int16_t> VoiceLikeSignal(int sampleRate, int seconds)
{
    std::vector<int16_t> samples(static_cast<std::size_t>(sampleRate * seconds));
    unsigned noise = 12345;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        noise = noise * 1103515245u + 12345u;
        const double value = 6000.0 * std::sin(2.0 * std::numbers::pi * 220.0 * t) +
                             3000.0 * std::sin(2.0 * std::numbers::pi * 1370.0 * t) +
                             static_cast<double>((noise >> 16) % 1000) - 500.0;
        samples[i] = static_cast<int16_t>(value);
    }
    return samples;
}

} // namespace parlavox::bench
