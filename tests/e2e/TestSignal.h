#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace parlavox::e2e {

// A test signal whose shape can be found again after a trip through the codec and the network:
// a sequence of 100 ms segments, each holding two tones picked from a fixed set of frequencies
// between 300 and 3200 Hz (inside every band mode's pass band), no tone shared with the segment
// before. The same shape gives the same sequence at any sample rate.
struct ToneSequenceShape {
    int segments = 40;
    int segmentMs = 100;
    uint32_t seed = 7;
    int leadInMs = 0;        // silence before the first segment
    int tailMs = 0;          // silence after the last one
    double amplitude = 0.22; // of each tone, as a fraction of full scale
};

// The frequencies of the tone set, lowest first.
std::vector<double> ToneFrequencies();

// The two tone indexes (into ToneFrequencies) of every segment.
std::vector<std::pair<int, int>> ToneSequence(const ToneSequenceShape& shape);

// The signal at `rate` Hz, 16-bit mono.
std::vector<int16_t> MakeToneSignal(int rate, const ToneSequenceShape& shape);

// A signal of silence with one click (a short full-scale pulse) at each of the given times.
std::vector<int16_t> MakeClicks(int rate, int totalMs, const std::vector<int>& clickMs);

struct WaveData {
    std::vector<int16_t> samples; // mixed down to mono
    int rate = 0;
};

// 16-bit mono WAVE files through libsndfile.
bool WriteWave(const std::string& path, const std::vector<int16_t>& samples, int rate);
std::optional<WaveData> ReadWave(const std::string& path);

} // namespace parlavox::e2e
