#include "server/SoundRoutes.h"

#include <algorithm>

namespace parlavox {

CSoundRouteTable::CSoundRouteTable(std::vector<SoundRoute> routes) : m_routes(std::move(routes))
{
    std::sort(m_routes.begin(), m_routes.end(),
              [](const SoundRoute& a, const SoundRoute& b) { return a.id < b.id; });
}

const SoundRoute* CSoundRouteTable::Find(int32_t id) const
{
    const auto found =
        std::lower_bound(m_routes.begin(), m_routes.end(), id,
                         [](const SoundRoute& route, int32_t wanted) { return route.id < wanted; });
    return found != m_routes.end() && found->id == id ? &*found : nullptr;
}

CSoundRoutes::CSoundRoutes() : m_table(std::make_shared<const CSoundRouteTable>(std::vector<SoundRoute>{})) {}

void CSoundRoutes::Publish(std::vector<SoundRoute> routes)
{
    m_table.store(std::make_shared<const CSoundRouteTable>(std::move(routes)), std::memory_order_release);
    m_updates.fetch_add(1, std::memory_order_relaxed);
}

} // namespace parlavox
