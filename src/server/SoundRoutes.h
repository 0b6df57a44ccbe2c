#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace parlavox {

// Where one user's sound goes, as the relay threads see it.
struct SoundRoute {
    int32_t id = 0;
    sockaddr_in endpoint{};      // the registered sound endpoint; family 0 before registration
    uint32_t serverAddress = 0;  // the local address (host order) its datagrams reached; 0: any
    uint32_t controlAddress = 0; // the IPv4 address (host order) of its control connection
    uintptr_t channel = 0;       // which channel it is in; 0: none
    bool connected = false;      // its control connection is open
    bool loggedIn = false;

    bool HasEndpoint() const { return endpoint.sin_family == AF_INET; }
    bool IsEndpoint(const sockaddr_in& from) const
    {
        return HasEndpoint() && from.sin_port == endpoint.sin_port &&
               from.sin_addr.s_addr == endpoint.sin_addr.s_addr;
    }
};

// One published state of every user's route, sorted by id; never changed once published.
class CSoundRouteTable {
public:
    explicit CSoundRouteTable(std::vector<SoundRoute> routes);
    // The route of user `id`; null when there is no such user.
    const SoundRoute* Find(int32_t id) const;
    std::size_t Size() const { return m_routes.size(); }

private:
    std::vector<SoundRoute> m_routes;
};

// The routing table the server thread publishes and the relay threads read.
// Threads: Publish on the server thread; Current on any thread, without a lock of the server
// (a relay thread takes it once per batch and keeps that state for the whole batch).
class CSoundRoutes {
public:
    CSoundRoutes();
    void Publish(std::vector<SoundRoute> routes);
    std::shared_ptr<const CSoundRouteTable> Current() const
    {
        return m_table.load(std::memory_order_acquire);
    }
    // Tables published so far.
    uint64_t GetUpdates() const { return m_updates.load(std::memory_order_relaxed); }

private:
    std::atomic<std::shared_ptr<const CSoundRouteTable>> m_table;
    std::atomic<uint64_t> m_updates{0};
};

} // namespace parlavox
