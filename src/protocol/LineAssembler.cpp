/*
 * Keeps received bytes in one fixed buffer, where m_start and m_count bound those not yet handed
 * out. NextLine advances the start, and Compact closes the gap in front so that a partial line can
 * grow.
 */
#include "protocol/LineAssembler.h"

#include <algorithm>
#include <cstring>

namespace parlavox {

std::span<char> CLineAssembler::FreeSpace()
{
    Compact();
    return std::span<char>(m_buffer).subspan(m_count, kMaxLineLength - m_count);
}

void CLineAssembler::Commit(std::size_t count)
{
    m_count += std::min(count, kMaxLineLength - m_count);
}

bool CLineAssembler::NextLine(std::string& line)
{
    const char* begin = m_buffer.data() + m_start;
    const char* end = m_buffer.data() + m_count;
    const char* lf = std::find(begin, end, '\n');
    if (lf == end) {
        Compact();
        return false;
    }
    line.assign(begin, lf + 1);
    m_start += line.size();
    // Once all bytes are handed out, resetting both indexes saves the next Compact its move.
    if (m_start == m_count) {
        Reset();
    }
    return true;
}

bool CLineAssembler::Overflowed() const
{
    const char* begin = m_buffer.data() + m_start;
    const char* end = m_buffer.data() + m_count;
    // A full buffer that still holds an LF has a line to take, so it has not overflowed.
    return Buffered() == kMaxLineLength && std::find(begin, end, '\n') == end;
}

void CLineAssembler::Compact()
{
    if (m_start == 0) {
        return;
    }
    std::memmove(m_buffer.data(), m_buffer.data() + m_start, m_count - m_start);
    m_count -= m_start;
    m_start = 0;
}

} // namespace parlavox
