#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "common/Notice.h"

namespace parlavox {

// The messages exchanged with one user, newest kept. A peer cannot grow it without bound: it
// holds at most kMaxMessages records and kMaxMessageBytes of text (the newest message is always
// kept). Indexes count every message ever appended, so an index stays valid for its record
// until newer ones have pushed it out. Not thread-safe: its owner guards it.
class CConversation {
public:
    static constexpr std::size_t kMaxMessages = 1000;
    static constexpr std::size_t kMaxMessageBytes = 256 * 1024;

    // Appends a record and returns its index.
    int Add(MessageRecord record);
    // One past the index of the newest record (0 when none was ever appended).
    int GetCount() const { return m_firstIndex + static_cast<int>(m_messages.size()); }
    // Index of the oldest record still held.
    int GetFirstIndex() const { return m_firstIndex; }
    // The record at `index`, or null when it was pushed out or never existed. Valid until the
    // next Add.
    const MessageRecord* Find(int index) const;
    bool IsEmpty() const { return m_messages.empty(); }

private:
    std::deque<MessageRecord> m_messages;
    std::size_t m_bytes = 0; // text of m_messages
    int m_firstIndex = 0;
};

} // namespace parlavox
