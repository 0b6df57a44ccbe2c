#pragma once

#include <cstdint>
#include <deque>
#include <unordered_set>

namespace parlavox {

// The users whose presence one reader (a client that sees everyone) has still to be told, in
// the order they first changed since it was last told. A user who changes again meanwhile keeps
// its place: the reader is told the state as it is when its turn comes, once, so a user who
// changes a lot costs a slow reader one line, not one per change. Holds each id at most once
// (ids are below CUserIdAllocator::kLimit), so it is bounded however long the reader lags.
// Not thread-safe: used on the server thread only.
class CPresenceFeed {
public:
    void Mark(int32_t id);
    bool IsEmpty() const { return m_order.empty(); }
    std::size_t Size() const { return m_order.size(); }
    // The oldest id waiting; only when not empty.
    int32_t Front() const { return m_order.front(); }
    void PopFront();

private:
    std::deque<int32_t> m_order;
    std::unordered_set<int32_t> m_waiting;
};

} // namespace parlavox
