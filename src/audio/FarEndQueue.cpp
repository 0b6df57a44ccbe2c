/*
 * Converts the mixer's output to the recording's rate and keeps the newest second of it in a ring
 * addressed by running sample number. Played feeds the resampler and Push stores the result; Read
 * looks numbers up again under the same lock, while Written reads only the atomic count.
 */
#include "audio/FarEndQueue.h"

#include <algorithm>

namespace parlavox {

namespace {
constexpr int kResamplerQuality = 3;
}

void CFarEndQueue::Reset(int rate, int mixRate)
{
    // Both are made before the lock is taken, so Played and Read do not wait for the setup.
    std::unique_ptr<CResampler> resampler;
    std::vector<std::int16_t> ring;
    if (rate > 0 && mixRate > 0) {
        resampler =
            std::make_unique<CResampler>(mixRate, rate, kResamplerQuality, CResampler::Timing::Delayed);
        if (!resampler->IsValid()) {
            resampler.reset();
        } else {
            ring.assign(static_cast<std::size_t>(rate) * kHoldSeconds, 0);
        }
    }
    std::lock_guard lock(m_lock);
    m_resampler = std::move(resampler);
    m_ring = std::move(ring);
    m_written.store(0, std::memory_order_release);
}

void CFarEndQueue::Played(std::span<const std::int16_t> mixed)
{
    std::lock_guard lock(m_lock);
    if (!m_resampler) {
        return;
    }
    while (!mixed.empty()) {
        std::size_t in = mixed.size();
        std::size_t out = m_converted.size();
        m_resampler->Process(mixed.data(), in, m_converted.data(), out);
        Push(std::span<const std::int16_t>(m_converted.data(), out));
        // No progress on either side would loop for ever; otherwise a full m_converted just means
        // another round for the remaining input.
        if (in == 0 && out == 0) {
            break;
        }
        mixed = mixed.subspan(in);
    }
}

void CFarEndQueue::Push(std::span<const std::int16_t> samples)
{
    const std::size_t length = m_ring.size();
    if (length == 0) {
        return;
    }
    std::uint64_t written = m_written.load(std::memory_order_relaxed);
    for (const std::int16_t sample : samples) {
        // At 16000 Hz, sample 16005 lands at index 5 and replaces sample 5.
        m_ring[written % length] = sample;
        ++written;
    }
    m_written.store(written, std::memory_order_release);
}

std::uint64_t CFarEndQueue::Written() const
{
    return m_written.load(std::memory_order_acquire);
}

bool CFarEndQueue::Read(std::uint64_t first, std::span<std::int16_t> out) const
{
    std::lock_guard lock(m_lock);
    const std::uint64_t length = m_ring.size();
    const std::uint64_t written = m_written.load(std::memory_order_relaxed);
    // With 20000 written and a ring of 16000, numbers 4000 to 19999 are held.
    const std::uint64_t oldest = written > length ? written - length : 0;
    bool any = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint64_t n = first + i;
        if (length > 0 && n >= oldest && n < written) {
            out[i] = m_ring[n % length];
            any = true;
        } else {
            out[i] = 0;
        }
    }
    // True even if only part was held; the gaps are zeros.
    return any;
}

} // namespace parlavox
