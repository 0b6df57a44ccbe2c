#pragma once

#include "audio/soundlib/Resampler.h"
#include "audio/soundlib/SoundSources.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace parlavox {

// The capture path of one recording: takes the device's frames, resamples them from the
// device's rate to the record buffer's rate when the two differ, and writes them into the
// record buffer, wrapping at its end (or stopping there without loop). The write position is
// published after the samples it covers are written.
// Thread contract: Capture runs on the device's input thread; it allocates nothing and takes
// no lock. The position is read from any thread.
class CRecorderInput {
public:
    // `position` is the library's record position, which outlives this recording.
    CRecorderInput(CSampleData& buffer, int deviceRate, bool loop, std::atomic<std::size_t>& position);
    CRecorderInput(const CRecorderInput&) = delete;
    CRecorderInput& operator=(const CRecorderInput&) = delete;

    bool IsValid() const { return m_resampler == nullptr || m_resampler->IsValid(); }
    void Capture(std::span<const std::int16_t> frames);

private:
    void Write(const std::int16_t* samples, std::size_t count);

    CSampleData& m_buffer; // not owned; the library keeps it while recording
    bool m_loop;
    bool m_full = false;
    std::size_t m_next = 0;
    std::atomic<std::size_t>& m_position;
    std::unique_ptr<CResampler> m_resampler; // null when the device records at the buffer's rate
    std::vector<std::int16_t> m_converted;
};

} // namespace parlavox
