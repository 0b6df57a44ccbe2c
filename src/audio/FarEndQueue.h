#pragma once

#include "audio/soundlib/Resampler.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace parlavox {

// What the program's own mixer played (the far end of the echo canceller), brought to the
// recording's rate and kept for the recorder's thread. Each sample has a number counting from
// the last Reset, so the recorder can find the far end that was played when a recorded sample
// was captured. Holds one second; older samples are dropped when the recorder falls behind.
//
// Thread contract: Played runs on the mixer thread; Reset, Written and Read on any thread.
// The lock guards everything below and is held only to copy samples.
class CFarEndQueue {
public:
    static constexpr int kHoldSeconds = 1;

    // Starts over at `rate` (the recording's), for sound mixed at `mixRate`; 0 stops taking.
    void Reset(int rate, int mixRate);
    // Takes mixed mono samples at the mixing rate.
    void Played(std::span<const std::int16_t> mixed);
    // Samples taken since Reset, at the recording's rate. Lock-free (the capture thread asks).
    std::uint64_t Written() const;
    // Copies the samples numbered from `first` into `out`; what is not held any more (or not
    // yet) is zeros. Returns false when nothing of it was held.
    bool Read(std::uint64_t first, std::span<std::int16_t> out) const;

private:
    void Push(std::span<const std::int16_t> samples);

    mutable std::mutex m_lock;
    std::unique_ptr<CResampler> m_resampler;
    std::vector<std::int16_t> m_ring;
    // Samples taken since Reset; changed under the lock, read by Written without it.
    std::atomic<std::uint64_t> m_written = 0;
    std::array<std::int16_t, 1024> m_converted{};
};

} // namespace parlavox
