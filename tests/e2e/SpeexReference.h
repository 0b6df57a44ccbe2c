#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "e2e/TestSignal.h"

namespace parlavox::e2e {

// What a voice path should deliver: `signal` (at the band mode's rate) encoded and decoded with
// libspeex directly, frame by frame, at the band mode and quality given (complexity left at the
// codec's default), as a sender and a receiver of this program do. The result has the signal's
// length, cut to whole frames.
std::vector<int16_t> SpeexRoundTrip(std::span<const int16_t> signal, int bandMode, int quality);

// 8000, 16000, 32000 Hz for band modes 0, 1, 2.
int RateOfBandMode(int bandMode);

// What a listener should hear of a speaker whose microphone plays the tones of `spoken`: the
// tones without their lead-in and tail, at the band mode's rate, through Speex at quality 4.
std::vector<int16_t> HeardTones(ToneSequenceShape spoken, int bandMode);

} // namespace parlavox::e2e
