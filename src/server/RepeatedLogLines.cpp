/*
 * Limits repeated log events with a map of counters by key. Admit opens an entry at a key's first
 * event and counts what it refuses; Flush and Drop write that count through Summary and erase the
 * entry. A period ends only by that erasure, so Flush has to be called regularly for a busy key to
 * be logged again.
 */
#include "server/RepeatedLogLines.h"

namespace parlavox {

bool CRepeatedLogLines::Admit(const std::string& key, uint32_t now)
{
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        if (m_entries.size() >= kMaxKeys) {
            ++m_overflow;
            return false;
        }
        it = m_entries.emplace(key, Entry{now, 0, 0}).first;
    }
    Entry& entry = it->second;
    if (entry.admitted < m_linesPerPeriod) {
        ++entry.admitted;
        return true;
    }
    ++entry.suppressed;
    return false;
}

void CRepeatedLogLines::Flush(uint32_t now, const std::function<void(const std::string&)>& write, bool all)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // The unsigned difference stays right when the tick count wraps: from 4294967290 to 10 it
        // is 16 ms.
        if (!all && now - it->second.periodStart < m_periodMs) {
            ++it;
            continue;
        }
        if (it->second.suppressed != 0)
            write(Summary(it->first, it->second.suppressed));
        it = m_entries.erase(it);
    }
    if (m_overflow != 0) {
        write(Summary("repeated events", m_overflow));
        m_overflow = 0;
    }
}

void CRepeatedLogLines::Drop(const std::string& key, const std::function<void(const std::string&)>& write)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return;
    if (it->second.suppressed != 0)
        write(Summary(it->first, it->second.suppressed));
    m_entries.erase(it);
}

std::string CRepeatedLogLines::Summary(const std::string& key, uint64_t count)
{
    const std::string digits = std::to_string(count);
    std::string summary = "\xE2\x80\xA6 "; // an ellipsis
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where a multiple of three digits is left: for 1024 at index 1, as 4 - 1
        // = 3.
        if (i != 0 && (digits.size() - i) % 3 == 0)
            summary += ',';
        summary += digits[i];
    }
    summary += " more ";
    summary += key;
    return summary;
}

} // namespace parlavox
