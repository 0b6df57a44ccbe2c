#include "audio/ArrivalJitter.h"

#include <algorithm>

namespace parlavox {

CArrivalJitter::CArrivalJitter(double packetMs)
    : m_packetMs(packetMs),
      m_windowMs(std::max(static_cast<double>(kWindowMs), static_cast<double>(kWindowMinPackets) * packetMs))
{
}

void CArrivalJitter::Restart()
{
    m_restart = true;
}

double CArrivalJitter::TickMs(uint32_t tick) const
{
    // Ticks wrap after 49.7 days; counted from the first arrival, so do these.
    return static_cast<double>(static_cast<uint32_t>(tick - m_originTick));
}

double CArrivalJitter::SenderMs(uint16_t number) const
{
    const auto distance = static_cast<int16_t>(static_cast<uint16_t>(number - m_lastNumber));
    return static_cast<double>(m_lastIndex + distance) * m_packetMs;
}

const CArrivalJitter::Entry& CArrivalJitter::At(std::size_t age) const
{
    return m_entries[(m_newest + kCapacity - age) % kCapacity];
}

double CArrivalJitter::Record(uint16_t number, uint32_t tick)
{
    if (!m_haveOrigin) {
        m_haveOrigin = true;
        m_originTick = tick;
    }
    bool newSegment = m_count == 0;
    m_restartedHere = m_restart;
    if (m_restart) {
        // Counting starts here, a little after the numbers of the old count, so that the
        // offsets of the new count are not far from the old ones.
        m_lastIndex = m_count > 0 ? static_cast<int64_t>(TickMs(tick) / m_packetMs) : 0;
        m_lastNumber = number;
        m_restart = false;
        newSegment = true;
    }
    m_lastIndex += static_cast<int16_t>(static_cast<uint16_t>(number - m_lastNumber));
    m_lastNumber = number;
    const double nowMs = TickMs(tick);
    const double offset = nowMs - static_cast<double>(m_lastIndex) * m_packetMs;

    if (!newSegment && m_segmentUp && offset < m_segmentFirstOffset - kSegmentJumpMs) {
        // The segment began with a jump up and its packets come back down to where they were
        // before it: the network held them up and let them through at once. Not a new pace, so
        // they are forgotten and the segment before goes on.
        while (m_count > 0 && At(0).segment == m_segment) {
            m_newest = (m_newest + kCapacity - 1) % kCapacity;
            --m_count;
        }
        m_segment = m_previousSegment;
        m_segmentStartMs = m_previousStartMs;
        m_carriedJitter = m_previousCarriedJitter;
        m_segmentUp = false;
        newSegment = m_count == 0;
    }
    if (!newSegment) {
        // Compared with the current segment's offsets.
        double low = At(0).offset;
        double high = low;
        for (std::size_t age = 0; age < m_count && At(age).segment == m_segment; ++age) {
            low = std::min(low, At(age).offset);
            high = std::max(high, At(age).offset);
        }
        newSegment = offset > high + kSegmentJumpMs || offset < low - kSegmentJumpMs;
    }
    if (newSegment) {
        m_segmentUp = !m_restartedHere && m_count > 0 && offset > At(0).offset;
        m_previousSegment = m_segment;
        m_previousStartMs = m_segmentStartMs;
        m_previousCarriedJitter = m_carriedJitter;
        ++m_segment;
        m_segmentStartMs = nowMs;
        m_segmentFirstOffset = offset;
        m_carriedJitter = m_jitter;
    }
    m_newest = (m_newest + 1) % kCapacity;
    m_entries[m_newest] = Entry{nowMs, offset, m_segment};
    m_count = std::min(m_count + 1, kCapacity);
    Expire(nowMs);
    Update();
    return offset;
}

void CArrivalJitter::Expire(double nowMs)
{
    while (m_count > 1 && nowMs - At(m_count - 1).tickMs > m_windowMs) {
        --m_count;
    }
}

void CArrivalJitter::Update()
{
    // Entries of one segment follow each other, newest first.
    double spread = 0;
    double low = At(0).offset;
    double high = low;
    uint32_t segment = At(0).segment;
    double currentLow = low;
    double currentHigh = high;
    for (std::size_t age = 0; age < m_count; ++age) {
        const Entry& entry = At(age);
        if (entry.segment != segment) {
            spread = std::max(spread, high - low);
            segment = entry.segment;
            low = entry.offset;
            high = entry.offset;
        }
        low = std::min(low, entry.offset);
        high = std::max(high, entry.offset);
        if (segment == m_segment) {
            currentLow = low;
            currentHigh = high;
        }
    }
    spread = std::max(spread, high - low);
    const double newest = At(0).tickMs;
    if (newest - m_segmentStartMs < m_windowMs) {
        spread = std::max(spread, m_carriedJitter);
    }
    m_jitter = spread;
    m_safeOffset = std::max(currentHigh, currentLow + m_jitter);
}

} // namespace parlavox
