#pragma once

#include <cstdint>
#include <functional>

namespace parlavox {

// Hands out user ids 1 to 32766 in increasing order; an id comes back only after the counter
// has wrapped. After a wrap the counter restarts at 1, so the first id tried is 2.
// Not thread-safe: the server thread owns it.
class CUserIdAllocator {
public:
    static constexpr int32_t kLimit = 32767; // ids are below this

    // The next id for which `inUse` is false, or 0 when every id is taken.
    int32_t Allocate(const std::function<bool(int32_t)>& inUse);

    int32_t LastId() const { return m_lastId; }
    void SetLastId(int32_t id) { m_lastId = id; }

private:
    int32_t m_lastId = 0;
};

} // namespace parlavox
