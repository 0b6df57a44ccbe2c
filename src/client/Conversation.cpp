/*
 * Keeps a sliding window of messages: each one dropped raises m_firstIndex, so later indexes hold.
 */
#include "client/Conversation.h"

#include <utility>

namespace parlavox {

int CConversation::Add(MessageRecord record)
{
    // Counted before the move, which may empty the text.
    m_bytes += record.text.size();
    m_messages.push_back(std::move(record));
    // With 1000 short messages from index 0, the next drops 0 and returns 1000.
    while (m_messages.size() > 1 && (m_messages.size() > kMaxMessages || m_bytes > kMaxMessageBytes)) {
        m_bytes -= m_messages.front().text.size();
        m_messages.pop_front();
        ++m_firstIndex;
    }
    return GetCount() - 1;
}

const MessageRecord* CConversation::Find(int index) const
{
    if (index < m_firstIndex || index - m_firstIndex >= static_cast<int>(m_messages.size())) {
        return nullptr;
    }
    return &m_messages[static_cast<std::size_t>(index - m_firstIndex)];
}

} // namespace parlavox
