/*
 * Keeps two zero-filled arrays indexed by user id, one of ticks and one of waiting flags. Calls
 * with an id out of range change nothing and answer 0 or false. Entries are plain integers reached
 * through atomic_ref, so calloc can supply them without a constructor run that would touch every
 * page.
 */
#include "server/SoundActivity.h"

#include <new>

#include "server/SoundRoutes.h"

namespace parlavox {

namespace {
// One more than the largest id, so that 65535 is itself an index; entry 0 stays unused.
constexpr std::size_t kEntries = static_cast<std::size_t>(CSoundRouteTable::kMaxId) + 1;

uint32_t* ZeroedEntries()
{
    void* memory = std::calloc(kEntries, sizeof(uint32_t));
    if (memory == nullptr)
        throw std::bad_alloc();
    return static_cast<uint32_t*>(memory);
}
} // namespace

CSoundActivity::CSoundActivity() : m_heard(ZeroedEntries()), m_waiting(ZeroedEntries()) {}

bool CSoundActivity::InRange(int32_t id)
{
    return id > 0 && id <= CSoundRouteTable::kMaxId;
}

void CSoundActivity::Heard(int32_t id, uint32_t tick)
{
    if (!InRange(id))
        return;
    std::atomic_ref<uint32_t> heard(m_heard[static_cast<std::size_t>(id)]);
    // Written only when the tick moved: a talker's datagrams within one millisecond leave the
    // line unchanged, so the relay threads do not fight over it.
    if (heard.load(std::memory_order_relaxed) != tick)
        heard.store(tick, std::memory_order_relaxed);
}

uint32_t CSoundActivity::LastHeard(int32_t id) const
{
    if (!InRange(id))
        return 0;
    return std::atomic_ref<uint32_t>(m_heard[static_cast<std::size_t>(id)]).load(std::memory_order_relaxed);
}

bool CSoundActivity::HoldRegistration(int32_t id)
{
    if (!InRange(id))
        return false;
    // The exchange returns the old value, so of several threads marking the same id at once only
    // the one that turned 0 into 1 gets true.
    return std::atomic_ref<uint32_t>(m_waiting[static_cast<std::size_t>(id)])
               .exchange(1, std::memory_order_acq_rel) == 0;
}

void CSoundActivity::ReleaseRegistration(int32_t id)
{
    if (InRange(id))
        std::atomic_ref<uint32_t>(m_waiting[static_cast<std::size_t>(id)])
            .store(0, std::memory_order_release);
}

} // namespace parlavox
