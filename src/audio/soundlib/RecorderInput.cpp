/*
 * Turns the device's mono frames into the contents of a record buffer. Capture hands them straight
 * to Write when the rates match, otherwise loops them through the resampler and a fixed scratch
 * buffer first. Write advances m_next across calls and publishes it as the record position.
 */
#include "audio/soundlib/RecorderInput.h"

#include <algorithm>
#include <atomic>

namespace parlavox {

namespace {

constexpr int kRecordQuality = 5;
constexpr std::size_t kConvertFrames = 1024;

} // namespace

CRecorderInput::CRecorderInput(CSampleData& buffer, int deviceRate, bool loop,
                               std::atomic<std::size_t>& position)
    : m_buffer(buffer), m_loop(loop), m_position(position)
{
    if (deviceRate != buffer.defaultFrequency) {
        // Delayed: the record position must follow the device's clock from the first frame.
        m_resampler = std::make_unique<CResampler>(deviceRate, buffer.defaultFrequency, kRecordQuality,
                                                   CResampler::Timing::Delayed);
        m_converted.resize(kConvertFrames);
    }
    m_position.store(0);
}

void CRecorderInput::Capture(std::span<const std::int16_t> frames)
{
    if (m_resampler == nullptr) {
        Write(frames.data(), frames.size());
        return;
    }
    const std::int16_t* in = frames.data();
    std::size_t left = frames.size();
    while (left > 0) {
        std::size_t consumed = left;
        std::size_t produced = m_converted.size();
        m_resampler->Process(in, consumed, m_converted.data(), produced);
        Write(m_converted.data(), produced);
        in += consumed;
        left -= consumed;
        // No progress on either side, as with a resampler that has no state, would otherwise keep
        // this loop running forever.
        if (consumed == 0 && produced == 0) {
            break;
        }
    }
}

void CRecorderInput::Write(const std::int16_t* samples, std::size_t count)
{
    const std::size_t length = m_buffer.data.size();
    for (std::size_t i = 0; i < count && !m_full; ++i) {
        std::atomic_ref<std::int16_t>(m_buffer.data[m_next]).store(samples[i], std::memory_order_relaxed);
        if (++m_next == length) {
            if (m_loop) {
                m_next = 0;
            } else {
                // The position then stays at the buffer's length: with 4 samples of room and 6
                // arriving, four are stored, two dropped and 4 is published.
                m_full = true;
            }
        }
    }
    // Release order keeps the relaxed sample stores above from becoming visible after the position
    // to a thread that loads it with acquire.
    m_position.store(m_next, std::memory_order_release);
}

} // namespace parlavox
