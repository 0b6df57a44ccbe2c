#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace parlavox {

// Keeps the log of repeated events short: of the events of one kind (a key such as "refused
// commands from 203.0.113.9") the first few of each period are logged; the rest are counted,
// and one summary line is written for them ("… 1,024 more refused commands from 203.0.113.9")
// when the period ends or the key is dropped.
// Not thread-safe: used on the server thread only. Times are ticks of the server's clock.
class CRepeatedLogLines {
public:
    // Keys tracked at once; events of further keys are counted under their first key's summary.
    static constexpr std::size_t kMaxKeys = 4096;

    CRepeatedLogLines(uint32_t periodMs, uint32_t linesPerPeriod)
        : m_periodMs(periodMs), m_linesPerPeriod(linesPerPeriod)
    {
    }

    // True when this event may be logged; false: it is counted for the summary.
    bool Admit(const std::string& key, uint32_t now);
    // Hands `write` the summary of every key whose period has ended (every key when `all`).
    void Flush(uint32_t now, const std::function<void(const std::string&)>& write, bool all = false);
    // Hands `write` the key's summary, if it has one, and forgets the key.
    void Drop(const std::string& key, const std::function<void(const std::string&)>& write);

    // "… N more <key>", with N written in groups of three digits ("1,024").
    static std::string Summary(const std::string& key, uint64_t count);

private:
    struct Entry {
        uint32_t periodStart = 0;
        uint32_t admitted = 0;
        uint64_t suppressed = 0;
    };

    const uint32_t m_periodMs;
    const uint32_t m_linesPerPeriod;
    std::map<std::string, Entry> m_entries;
    uint64_t m_overflow = 0; // events of keys beyond kMaxKeys, reported with the next flush
};

} // namespace parlavox
