#include "audio/soundlib/MixBus.h"

#include "audio/soundlib/SoftwareMixer.h"

#include <algorithm>

namespace parlavox {

namespace {

// The fixed-ratio step: the resampler's VoIP quality, which it runs as a plain filter here.
constexpr int kBusQuality = 3;
// Bus samples kept ahead of what the fixed step needs, so it never runs short.
constexpr std::uint64_t kLead = 4;
// Unused chunks a bus goes on for, so that its filter plays out the end of its last sound.
constexpr int kTailChunks = 2;

} // namespace

CMixBus::CMixBus(int rate, int mixRate)
    : m_rate(rate), m_mixRate(mixRate),
      // Delayed: the count of samples it takes follows the count it gives from the start.
      m_toMix(std::make_unique<CResampler>(rate, mixRate, kBusQuality, CResampler::Timing::Delayed)),
      m_input(CSoftwareMixer::kChunkFrames + kSlack), m_output(CSoftwareMixer::kChunkFrames)
{
}

void CMixBus::BeginChunk(std::size_t frames, bool used)
{
    m_used = used;
    m_frames = frames;
    if (used && !m_awake) {
        m_awake = true;
        m_toMix->Restart();
        m_pending = 0;
        m_made = 0;
        m_mixed = 0;
    }
    if (!m_awake) {
        m_wanted = 0;
        return;
    }
    m_idleChunks = used ? 0 : m_idleChunks + 1;
    // To give T frames the fixed step reads the bus samples up to (T - 1) x rate / mixRate.
    const std::uint64_t total = m_mixed + frames;
    const std::uint64_t needed = (total - 1) * static_cast<std::uint64_t>(m_rate) / m_mixRate + 1 + kLead;
    m_wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(needed - std::min(needed, m_made), m_input.size() - m_pending));
    std::fill_n(m_input.begin() + static_cast<std::ptrdiff_t>(m_pending), m_wanted, 0.0f);
}

void CMixBus::EndChunk(std::span<float> mix)
{
    if (!m_awake) {
        return;
    }
    std::size_t consumed = m_pending + m_wanted;
    std::size_t written = m_frames;
    m_toMix->Process(m_input.data(), consumed, m_output.data(), written);
    for (std::size_t k = 0; k < written && k < mix.size(); ++k) {
        mix[k] += m_output[k];
    }
    const std::size_t left = m_pending + m_wanted - consumed;
    std::copy_n(m_input.begin() + static_cast<std::ptrdiff_t>(consumed), left, m_input.begin());
    m_pending = left;
    m_made += m_wanted;
    m_mixed += m_frames;
    if (!m_used && m_idleChunks >= kTailChunks) {
        m_awake = false;
    }
}

} // namespace parlavox
