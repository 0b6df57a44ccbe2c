#include "client/VoiceRoutes.h"

#include <algorithm>

namespace parlavox {

const VoiceRoute* VoiceRoutes::Find(int32_t userId) const
{
    const auto it = std::ranges::lower_bound(routes, userId, {}, &VoiceRoute::userId);
    return it != routes.end() && it->userId == userId ? &*it : nullptr;
}

} // namespace parlavox
