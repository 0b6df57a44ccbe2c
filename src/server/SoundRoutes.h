#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/SnapshotSlot.h"

namespace parlavox {

// Where one user's sound goes, as the relay threads see it.
struct SoundRoute {
    int32_t id = 0;              // 0: no user
    sockaddr_in endpoint{};      // the registered sound endpoint; family 0 before registration
    uint32_t serverAddress = 0;  // the local address (host order) its datagrams reached; 0: any
    uint32_t controlAddress = 0; // the IPv4 address (host order) of its control connection
    uintptr_t channel = 0;       // which channel it is in; 0: none
    bool connected = false;      // its control connection is open
    bool loggedIn = false;
    bool opus = false;      // its client uses the opus extension: it sends and takes Opus datagrams
    bool encrypted = false; // its control connection is encrypted: it holds voice keys and seals
    bool probes = false;    // its client uses the probe extension: it may get path probes relayed

    bool HasEndpoint() const { return endpoint.sin_family == AF_INET; }
    bool IsEndpoint(const sockaddr_in& from) const
    {
        return HasEndpoint() && from.sin_port == endpoint.sin_port &&
               from.sin_addr.s_addr == endpoint.sin_addr.s_addr;
    }
    bool operator==(const SoundRoute& other) const;
};

// What a SOUND_REGISTER from `from` may do to the endpoint of the user whose route is `route`.
enum class RegistrationVerdict {
    Refused,
    Taken, // the endpoint becomes (or stays) `from`
    Moved, // a new port of the registered address takes over a silent endpoint
};
// Before the login, only the address of the user's own control connection may say where its
// sound goes (from any port). After it, only the endpoint registered then, so that no datagram
// from elsewhere takes the user's voice over; except that another port of the same address may
// take over an endpoint that has been silent for `moveSilence` ms (`silentFor`): a router whose
// mapping expired while the user was silent gives the client's socket a new port, and the old
// one is never heard from again. An encrypted user's endpoint is not moved so: its client moves
// it with a registration sealed under its registration key (which the server thread opens), and
// a plain one from the same address could be anybody's behind the same router.
RegistrationVerdict JudgeRegistration(const SoundRoute& route, const sockaddr_in& from, uint32_t silentFor,
                                      uint32_t moveSilence);

// One published state of every user's route, indexed by user id; never changed once published.
// The routes lie in chunks of kChunkSize ids, and a state shares every chunk it did not change
// with the state before it: publishing one user's change copies one chunk and the list of
// chunks, not every user's route.
class CSoundRouteTable {
public:
    static constexpr std::size_t kChunkSize = 64;
    // Datagrams name users in 16 bits, so no route has a larger id.
    static constexpr int32_t kMaxId = 65535;
    using Chunk = std::array<SoundRoute, kChunkSize>;
    using Chunks = std::vector<std::shared_ptr<const Chunk>>;

    CSoundRouteTable() = default;
    explicit CSoundRouteTable(Chunks chunks) : m_chunks(std::move(chunks)) {}

    // The route of user `id`; null when there is no such user.
    const SoundRoute* Find(int32_t id) const
    {
        if (id <= 0)
            return nullptr;
        const auto index = static_cast<std::size_t>(id);
        const std::size_t chunk = index / kChunkSize;
        if (chunk >= m_chunks.size() || !m_chunks[chunk])
            return nullptr;
        const SoundRoute& route = (*m_chunks[chunk])[index % kChunkSize];
        return route.id == id ? &route : nullptr;
    }

private:
    Chunks m_chunks;
};

// The routing table the server thread keeps and publishes, and the relay threads read.
// Threads: Set, Remove, Clear and Publish on the server thread only; Current and GetUpdates on
// any thread, without a lock of the server (a relay thread takes the state once per batch and
// keeps it for the whole batch).
class CSoundRoutes {
public:
    CSoundRoutes();

    // Changes the state that the next Publish gives the relay threads. Set returns false, and
    // changes nothing, when the user's route is already `route` or its id is not from 1 to
    // CSoundRouteTable::kMaxId.
    bool Set(const SoundRoute& route);
    void Remove(int32_t id);
    void Clear();
    // Gives the relay threads the state as it is now.
    void Publish();

    std::shared_ptr<const CSoundRouteTable> Current() const { return m_table.Load(); }
    // States published so far.
    uint64_t GetUpdates() const { return m_updates.load(std::memory_order_relaxed); }

private:
    // The chunk of `index`, made or copied when the last published state holds it.
    CSoundRouteTable::Chunk& Writable(std::size_t index);

    CSnapshotSlot<CSoundRouteTable> m_table;
    std::atomic<uint64_t> m_updates{0};
    // The state being changed: chunks shared with the published one, except those made since
    // (m_writable holds those, to change them in place until the next Publish).
    CSoundRouteTable::Chunks m_chunks;
    std::vector<CSoundRouteTable::Chunk*> m_writable;
    std::vector<std::size_t> m_writableIndexes;
};

} // namespace parlavox
