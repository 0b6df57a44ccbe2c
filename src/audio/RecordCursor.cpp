/*
 * Cuts a looping record buffer into blocks: NextBlock and Remaining work out a range from the
 * write position without moving the cursor, and Advance must then be given that range, or the same
 * samples are returned again.
 */
#include "audio/RecordCursor.h"

#include <algorithm>

namespace parlavox {

std::optional<RecordRange> CRecordCursor::NextBlock(std::size_t p) const
{
    const std::size_t c = m_cursor;
    const std::size_t b = m_blockSize;
    if (b == 0) {
        return std::nullopt;
    }
    if (p < c) {
        const std::size_t left = m_length - std::min(c, m_length);
        if (left < b) {
            if (p + left < b) {
                return std::nullopt;
            }
            // With 1000 samples, blocks of 160, c at 900 and p at 60, left is 100: the block is
            // 100 samples from 900 and 60 from the start.
            return RecordRange{c, left, b - left};
        }
        return RecordRange{c, b, 0};
    }
    if (c + b > p) { // p is the next sample to be written: c + b == p is a whole block
        return std::nullopt;
    }
    return RecordRange{c, b, 0};
}

RecordRange CRecordCursor::Remaining(std::size_t p) const
{
    const std::size_t c = m_cursor;
    if (p >= c) {
        return RecordRange{c, p - c, 0};
    }
    return RecordRange{c, m_length - std::min(c, m_length), p};
}

void CRecordCursor::Advance(const RecordRange& range)
{
    m_cursor = range.wrapCount > 0 ? range.wrapCount : range.start + range.count;
}

} // namespace parlavox
