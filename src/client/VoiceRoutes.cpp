/*
 * Looks users up in a route table and bounds how many of its routes stay direct.
 */
#include "client/VoiceRoutes.h"

#include <algorithm>
#include <map>

namespace parlavox {

const VoiceRoute* VoiceRoutes::Find(int32_t userId) const
{
    // The binary search relies on the ascending id order; in an unsorted table it could miss a
    // user.
    const auto it = std::ranges::lower_bound(routes, userId, {}, &VoiceRoute::userId);
    return it != routes.end() && it->userId == userId ? &*it : nullptr;
}

void CapDirectRoutes(std::vector<VoiceRoute>& routes, std::size_t perAddress, std::size_t inAll)
{
    std::map<asio::ip::address, std::size_t> perAddressCount;
    std::size_t direct = 0;
    for (VoiceRoute& route : routes) {
        if (route.forward || !route.endpoint)
            continue;
        std::size_t& atAddress = perAddressCount[route.endpoint->address()];
        // At 4 per address, the fifth direct route is forwarded and counts towards neither bound.
        if (atAddress >= perAddress || direct >= inAll) {
            route.forward = true;
            continue;
        }
        ++atAddress;
        ++direct;
    }
}

} // namespace parlavox
