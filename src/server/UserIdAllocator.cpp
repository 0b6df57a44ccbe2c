/*
 * Searches for a free user id from a counter kept between calls, wrapping at most once per call.
 */
#include "server/UserIdAllocator.h"

namespace parlavox {

int32_t CUserIdAllocator::Allocate(const std::function<bool(int32_t)>& inUse)
{
    bool wrapped = false;
    for (;;) {
        ++m_lastId;
        if (m_lastId < kLimit) {
            if (!inUse(m_lastId))
                return m_lastId;
            continue;
        }
        if (wrapped) {
            // After a failed search the next call starts at id 1.
            m_lastId = 0;
            return 0;
        }
        wrapped = true;
        m_lastId = 1;
    }
}

} // namespace parlavox
