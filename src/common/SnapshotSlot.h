#pragma once

#include <memory>
#include <mutex>

namespace parlavox {

// Where one thread publishes an immutable state for others to read: a pointer swapped under a
// lock of its own that is held only for the copy of the pointer, never while the state is used
// or freed. (std::atomic<std::shared_ptr> does the same, but libstdc++ 12 builds it on a lock
// bit that ThreadSanitizer cannot see, so it reports every use as a race.)
// Thread contract: any thread.
template <typename State>
class CSnapshotSlot {
public:
    CSnapshotSlot() = default;
    explicit CSnapshotSlot(std::shared_ptr<const State> state) : m_state(std::move(state)) {}

    std::shared_ptr<const State> Load() const
    {
        const std::lock_guard lock(m_lock);
        return m_state;
    }
    void Store(std::shared_ptr<const State> state)
    {
        {
            const std::lock_guard lock(m_lock);
            m_state.swap(state);
        }
        state.reset(); // the state before, outside the lock
    }

private:
    mutable std::mutex m_lock; // guards m_state
    std::shared_ptr<const State> m_state;
};

} // namespace parlavox
