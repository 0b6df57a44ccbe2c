#include "server/RelayPace.h"

namespace parlavox {

void CRelayPace::Received(std::size_t count, int64_t now)
{
    m_windowCount += count;
    const int64_t length = now - m_windowStart;
    if (length < kWindowMicroseconds)
        return;
    m_rate = static_cast<double>(m_windowCount) * 1e6 / static_cast<double>(length);
    m_windowStart = now;
    m_windowCount = 0;
}

int64_t CRelayPace::GatherMicroseconds() const
{
    if (m_rate <= 0)
        return 0;
    const double wanted = kGatherDatagrams * 1e6 / m_rate;
    if (wanted < static_cast<double>(kMinGatherMicroseconds))
        return 0;
    if (wanted <= static_cast<double>(kMaxGatherMicroseconds))
        return static_cast<int64_t>(wanted);
    // Fewer than half the datagrams wanted would come within the longest wait.
    return wanted > 2 * static_cast<double>(kMaxGatherMicroseconds) ? 0 : kMaxGatherMicroseconds;
}

} // namespace parlavox
