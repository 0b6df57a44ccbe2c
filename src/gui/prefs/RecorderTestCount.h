#pragma once

#include <cstddef>

namespace parlavox {

// Counts the samples the recorder test has recorded from the looping record buffer's position
// at each tick: a position below the previous one means the buffer wrapped, so the count
// never goes backwards.
class CRecorderTestCount {
public:
    void Reset()
    {
        m_lastPosition = 0;
        m_recorded = 0;
    }
    // The position at this tick and the buffer's length, both in samples; the new count.
    std::size_t Tick(std::size_t position, std::size_t bufferLength)
    {
        if (position < m_lastPosition) {
            m_recorded += bufferLength + position - m_lastPosition;
        } else {
            m_recorded += position - m_lastPosition;
        }
        m_lastPosition = position;
        return m_recorded;
    }
    std::size_t GetRecorded() const { return m_recorded; }

private:
    std::size_t m_lastPosition = 0;
    std::size_t m_recorded = 0;
};

} // namespace parlavox
