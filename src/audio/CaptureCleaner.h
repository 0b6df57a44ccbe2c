#pragma once

#include "audio/CaptureCleaning.h"

#include <cstdint>
#include <memory>
#include <span>

namespace webrtc {
class AudioProcessing;
}

namespace parlavox {

class CFarEndQueue;

// Cleans the recorded microphone before the voice gate and the encoder: high-pass filter,
// noise suppression, automatic gain control and echo cancellation of what the program's own
// mixer played, with the WebRTC audio processing library, in 10 ms frames at 8, 16, 32 or 48 kHz (the Opus
// band mode records at 48). At any other rate, or with every part off, the samples pass unchanged.
//
// The echo canceller's far end is aligned by sample numbers: `farOffset` is the far end's
// number minus the recording's number at one moment of capture (measured on the capture
// thread), so the far end played while a frame was captured is known exactly; what remains,
// the way through the sound card, the air and the room, the library estimates from the
// signals (its delay-agnostic mode over the extended filter).
//
// Thread contract: none of its own; the recorder's poll thread uses it (under its lock).
class CCaptureCleaner {
public:
    CCaptureCleaner(int sampleRate, CaptureCleaning cleaning);
    ~CCaptureCleaner();
    CCaptureCleaner(const CCaptureCleaner&) = delete;
    CCaptureCleaner& operator=(const CCaptureCleaner&) = delete;

    // Whether samples are changed at all (a supported rate, some part on, the library made).
    bool IsCleaning() const { return m_apm != nullptr; }

    // Cleans `samples` in place; the first of them is recorded sample number `first` (counted
    // from the start of the recording). Whole 10 ms frames are cleaned; a shorter rest passes
    // unchanged. `farEnd` (may be null: no echo to cancel) is what was played, `farOffset` as
    // above.
    void Process(std::span<std::int16_t> samples, std::uint64_t first, const CFarEndQueue* farEnd,
                 std::int64_t farOffset);

private:
    void FeedFarEnd(std::uint64_t nearNumber, const CFarEndQueue& farEnd, std::int64_t farOffset);

    CaptureCleaning m_cleaning;
    int m_rate;
    int m_frame; // samples in 10 ms
    std::unique_ptr<webrtc::AudioProcessing> m_apm;
    bool m_farStarted = false;
    std::uint64_t m_farNext = 0; // the number of the next far-end sample to feed
};

} // namespace parlavox
