#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace parlavox::e2e {

// How well a recording holds a reference signal.
//
// The measure: both signals are cut into short-time spectra (32 ms windows every 10 ms), each
// reduced to the energy in 24 overlapping bands spaced evenly in pitch between 200 and 4000 Hz,
// in dB above a floor 50 dB below the signal's loudest band. Each spectrum is compared with the
// Pearson correlation (1 = the same shape, 0 = unrelated or silent), which ignores the overall
// gain. The recording is aligned with the reference first by cross-correlating the two spectra
// sequences over every lag, then, half a second at a time, the lag is allowed to follow the
// recording by up to 150 ms, because the receiver's playback rate moves by up to 3 % to keep its
// backlog short and an emptied ring shifts what follows by one packet. The score is the mean
// correlation over the reference's loud frames at the lag of their half second, each frame's
// correlation scaled down when the frame is much fainter than the recording's usual level (so a
// frame that holds only a sliver of its tone, at the edge of a lost packet, counts little).
//
// The band width (a sixth of an octave or so) makes the score indifferent to the 3 % pitch
// shifts of the rate control and the codec's smearing of a tone, while a tone from the wrong
// place of the sequence, a signal played at the wrong rate, or silence correlate near 0. So the
// score is about 0.9 for a good path, and a path that loses half of the signal scores about half
// of that.
struct MatchResult {
    double score = 0.0;              // 0..1
    double offsetSeconds = 0.0;      // where the reference starts in the recording
    int activeFrames = 0;            // loud frames of the reference that were compared
    std::vector<double> chunkScores; // the score of each half second, for diagnosis

    std::string Describe() const;
};

// A recording holds the reference when its score reaches this. Good paths score 0.85 and more
// (the end-to-end runs and the tests of the measure), broken ones 0.5 and less.
inline constexpr double kMatchThreshold = 0.7;

MatchResult MatchRecording(std::span<const int16_t> reference, int referenceRate,
                           std::span<const int16_t> recording, int recordingRate);

// `samples` at `fromRate` resampled to `toRate` with the Speex DSP resampler.
std::vector<int16_t> Resample(std::span<const int16_t> samples, int fromRate, int toRate);

} // namespace parlavox::e2e
