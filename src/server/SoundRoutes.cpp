/*
 * Keeps the routes as copy-on-write chunks: Set and Remove change a private copy, and Publish
 * hands readers a new table of pointers to the chunks. A reader's table stays as it was for as
 * long as it holds it. Changes stay invisible until Publish, so several can go out together.
 */
#include "server/SoundRoutes.h"

namespace parlavox {

// Set drops a route that compares equal, so a field left out here would not reach the relay
// threads when it alone changes.
bool SoundRoute::operator==(const SoundRoute& other) const
{
    return id == other.id && endpoint.sin_family == other.endpoint.sin_family &&
           endpoint.sin_port == other.endpoint.sin_port &&
           endpoint.sin_addr.s_addr == other.endpoint.sin_addr.s_addr &&
           serverAddress == other.serverAddress && controlAddress == other.controlAddress &&
           channel == other.channel && connected == other.connected && loggedIn == other.loggedIn &&
           opus == other.opus && encrypted == other.encrypted && probes == other.probes;
}

RegistrationVerdict JudgeRegistration(const SoundRoute& route, const sockaddr_in& from, uint32_t silentFor,
                                      uint32_t moveSilence)
{
    if (route.id == 0 || !route.connected || from.sin_family != AF_INET)
        return RegistrationVerdict::Refused;
    // The control address is kept in host order, hence the conversion; the endpoint comparisons
    // below have network order on both sides.
    if (!route.loggedIn)
        return ntohl(from.sin_addr.s_addr) == route.controlAddress ? RegistrationVerdict::Taken
                                                                   : RegistrationVerdict::Refused;
    if (route.IsEndpoint(from))
        return RegistrationVerdict::Taken;
    // With port 4000 registered and a moveSilence of 5000, a datagram from port 4001 of the same
    // address is Moved at a silence of 5000 and Refused at 4999.
    if (route.HasEndpoint() && !route.encrypted && from.sin_addr.s_addr == route.endpoint.sin_addr.s_addr &&
        silentFor >= moveSilence)
        return RegistrationVerdict::Moved;
    return RegistrationVerdict::Refused;
}

CSoundRoutes::CSoundRoutes() : m_table(std::make_shared<const CSoundRouteTable>()) {}

CSoundRouteTable::Chunk& CSoundRoutes::Writable(std::size_t index)
{
    if (index >= m_chunks.size()) {
        m_chunks.resize(index + 1);
        m_writable.resize(index + 1, nullptr);
    }
    // Null means the chunk is absent or may be held by a published table. It is then copied once,
    // and later changes before the next Publish reuse that copy.
    if (m_writable[index] == nullptr) {
        auto chunk = m_chunks[index] ? std::make_shared<CSoundRouteTable::Chunk>(*m_chunks[index])
                                     : std::make_shared<CSoundRouteTable::Chunk>();
        m_writable[index] = chunk.get();
        m_writableIndexes.push_back(index);
        m_chunks[index] = std::move(chunk);
    }
    return *m_writable[index];
}

bool CSoundRoutes::Set(const SoundRoute& route)
{
    if (route.id <= 0 || route.id > CSoundRouteTable::kMaxId)
        return false;
    const auto id = static_cast<std::size_t>(route.id);
    // Id 130 lies in chunk 130 / 64 = 2, at slot 130 % 64 = 2.
    const std::size_t index = id / CSoundRouteTable::kChunkSize;
    const std::size_t slot = id % CSoundRouteTable::kChunkSize;
    // Compared before Writable is called, so an unchanged route costs no chunk copy.
    if (index < m_chunks.size() && m_chunks[index] && (*m_chunks[index])[slot] == route)
        return false;
    Writable(index)[slot] = route;
    return true;
}

void CSoundRoutes::Remove(int32_t id)
{
    if (id <= 0)
        return;
    const auto index = static_cast<std::size_t>(id) / CSoundRouteTable::kChunkSize;
    const auto slot = static_cast<std::size_t>(id) % CSoundRouteTable::kChunkSize;
    if (index < m_chunks.size() && m_chunks[index] && (*m_chunks[index])[slot].id != 0)
        Writable(index)[slot] = SoundRoute{};
}

void CSoundRoutes::Clear()
{
    m_chunks.clear();
    // These raw pointers lead into the chunks just released, so they must go with them. Tables
    // already published keep their own references.
    m_writable.clear();
    m_writableIndexes.clear();
}

void CSoundRoutes::Publish()
{
    m_table.Store(std::make_shared<const CSoundRouteTable>(m_chunks));
    m_updates.fetch_add(1, std::memory_order_relaxed);
    // What is published is never changed again: the next change copies its chunk.
    for (const std::size_t index : m_writableIndexes)
        m_writable[index] = nullptr;
    m_writableIndexes.clear();
}

} // namespace parlavox
