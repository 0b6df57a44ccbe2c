/*
 * Keeps a sliding bitmap of packet counters: Check reads it, Accept shifts it and sets a bit.
 */
#include "security/ReplayWindow.h"

namespace parlavox {

CReplayWindow::Verdict CReplayWindow::Check(uint64_t counter) const
{
    if (!m_any || counter > m_highest) {
        return Verdict::New;
    }
    const uint64_t behind = m_highest - counter;
    if (behind >= kSize) {
        return Verdict::TooOld;
    }
    // With m_highest 200, counter 130 is 70 behind: bit 6 of m_high.
    const uint64_t bits = behind < 64 ? m_low : m_high;
    return (bits >> (behind % 64)) & 1U ? Verdict::Replayed : Verdict::New;
}

void CReplayWindow::Accept(uint64_t counter)
{
    if (!m_any || counter > m_highest) {
        // The first counter clears the whole window. The branches keep each shift below 64, as a
        // shift by the full width is undefined.
        const uint64_t shift = m_any ? counter - m_highest : kSize;
        if (shift >= kSize) {
            m_low = 0;
            m_high = 0;
        } else if (shift >= 64) {
            m_high = m_low << (shift - 64);
            m_low = 0;
        } else if (shift > 0) {
            m_high = (m_high << shift) | (m_low >> (64 - shift));
            m_low <<= shift;
        }
        m_highest = counter;
        m_any = true;
    }
    // Zero after a move; otherwise below 128, since Check called the counter New.
    const uint64_t behind = m_highest - counter;
    if (behind < 64) {
        m_low |= uint64_t{1} << behind;
    } else {
        m_high |= uint64_t{1} << (behind - 64);
    }
}

} // namespace parlavox
