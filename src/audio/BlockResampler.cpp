/*
 * Changes the rate of pushed samples and cuts the result into blocks of one fixed length. Push
 * appends to m_pending and Next takes whole blocks from its front, so a shorter rest waits there
 * for later pushes.
 */
#include "audio/BlockResampler.h"

#include <algorithm>

namespace parlavox {

namespace {
// The quality of the recorder's own resampling; speech loses nothing audible at it.
constexpr int kResamplerQuality = 5;
} // namespace

CBlockResampler::CBlockResampler(int inRate, int outRate, std::size_t outBlockSamples)
    : m_resampler(inRate, outRate, kResamplerQuality, CResampler::Timing::Delayed),
      m_blockSamples(outBlockSamples)
{
}

void CBlockResampler::Push(std::span<const int16_t> block)
{
    if (!m_resampler.IsValid() || m_blockSamples == 0) {
        return;
    }
    // Expected output plus 16 spare samples: 960 samples from 48000 to 8000 Hz give 160 + 16 =
    // 176. The max keeps the divisor above zero.
    const std::size_t room = block.size() * static_cast<std::size_t>(m_resampler.OutRate()) /
                                 static_cast<std::size_t>(std::max(m_resampler.InRate(), 1)) +
                             16;
    const std::size_t start = m_pending.size();
    m_pending.resize(start + room);
    std::size_t inCount = block.size();
    std::size_t outCount = room;
    m_resampler.Process(block.data(), inCount, m_pending.data() + start, outCount);
    // Cuts off the room that Process left unused.
    m_pending.resize(start + outCount);
}

std::optional<std::vector<int16_t>> CBlockResampler::Next()
{
    if (m_blockSamples == 0 || m_pending.size() < m_blockSamples) {
        return std::nullopt;
    }
    const auto end = m_pending.begin() + static_cast<std::ptrdiff_t>(m_blockSamples);
    std::vector<int16_t> block(m_pending.begin(), end);
    m_pending.erase(m_pending.begin(), end);
    return block;
}

void CBlockResampler::Restart()
{
    m_resampler.Restart();
    m_pending.clear();
}

} // namespace parlavox
