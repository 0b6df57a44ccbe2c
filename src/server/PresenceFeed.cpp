/*
 * Keeps a deque and a set holding the same ids, so repeats are ignored.
 */
#include "server/PresenceFeed.h"

namespace parlavox {

void CPresenceFeed::Mark(int32_t id)
{
    if (m_waiting.insert(id).second)
        m_order.push_back(id);
}

void CPresenceFeed::PopFront()
{
    m_waiting.erase(m_order.front());
    m_order.pop_front();
}

} // namespace parlavox
