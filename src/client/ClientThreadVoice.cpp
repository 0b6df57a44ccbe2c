// Voice transport of the client: sending each packet to the users of my channel, the receive
// filters of the sound socket, and the start of each user's playback.

#include "client/ClientAudio.h"
#include "client/ClientThread.h"
#include "protocol/Datagram.h"
#include "protocol/Forwarding.h"

namespace parlavox {

namespace {

// The endpoint the server announced for a user; nothing when the user has none yet.
std::optional<asio::ip::udp::endpoint> AnnouncedEndpoint(const CUserRecord& user)
{
    const uint32_t address = ParseIPv4(user.GetAddress());
    const int32_t port = user.GetSoundPort();
    if (address == 0 || port < 1 || port > 65535) {
        return std::nullopt;
    }
    return asio::ip::udp::endpoint(asio::ip::address_v4(address), static_cast<uint16_t>(port));
}

} // namespace

void CClientThread::PublishRoutes()
{
    const std::lock_guard lock(m_modelLock);
    if (!m_soundSocket || m_picture.myChannel == nullptr) {
        m_routes.Store(nullptr);
        return;
    }
    auto routes = std::make_shared<VoiceRoutes>();
    routes->socket = m_soundSocket;
    routes->server = m_serverSoundEndpoint;
    routes->myId = static_cast<uint16_t>(m_picture.myself->GetUserID());
    routes->linkUp = m_soundLinkUp;
    // The user list is ordered by id; myself is never in it.
    routes->routes.reserve(m_picture.myChannel->GetUsers().size());
    for (const auto& [id, user] : m_picture.myChannel->GetUsers()) {
        routes->routes.push_back(
            VoiceRoute{id, AnnouncedEndpoint(*user), user->GetForward() != 0, user->GetPlayback()});
    }
    CapDirectRoutes(routes->routes);
    m_routes.Store(std::move(routes));
}

void CClientThread::SendVoicePacket(std::vector<uint8_t> packet)
{
    if (packet.size() > MAX_VOICE_PAYLOAD || m_voiceStopped) {
        return;
    }
    const std::shared_ptr<const VoiceRoutes> routes = m_routes.Load();
    if (!routes || !routes->linkUp) {
        return;
    }
    const uint16_t number = m_voicePacketCounter.fetch_add(1, std::memory_order_relaxed);
    const SoundDatagram direct = BuildVoiceDatagram(routes->myId, number, packet);
    for (const VoiceRoute& route : routes->routes) {
        bool sent = false;
        if (route.forward) {
            const SoundDatagram forwarded =
                BuildVoiceForwardDatagram(routes->myId, static_cast<uint16_t>(route.userId), number, packet);
            sent = routes->socket->SendTo(routes->server, forwarded);
        } else if (route.endpoint) {
            sent = routes->socket->SendTo(*route.endpoint, direct);
        }
        if (sent) {
            m_txBytes.fetch_add(static_cast<uint32_t>(DATAGRAM_SIZE), std::memory_order_relaxed);
        }
    }
}

void CClientThread::OnDatagram(std::span<const uint8_t> bytes, const asio::ip::udp::endpoint& sender)
{
    // Nothing unless exactly 150 bytes, and for voice a payload of at most 139.
    const std::optional<SoundPacket> packet = ReadDatagram(bytes);
    if (!packet) {
        return;
    }
    switch (packet->type) {
    case SOUND_REGISTER_ACK:
        if (IsFromServer(sender)) {
            OnSoundLinkAck();
        }
        break;
    case SOUND_KEEPALIVE:
        // A keep-alive: nothing to do but note that the way back from the server works.
        if (IsFromServer(sender)) {
            m_serverHeardTick = m_clock.GetTickCount();
        }
        break;
    case SOUND_VOICE: {
        // Only the users of my channel have a playback: the rest of the tree is not searched
        // for every datagram a peer sends.
        const std::shared_ptr<const VoiceRoutes> routes = m_routes.Load();
        if (routes && sender == routes->server) {
            m_serverHeardTick = m_clock.GetTickCount();
        }
        const VoiceRoute* route = routes ? routes->Find(packet->userId) : nullptr;
        if (route == nullptr || route->playback == nullptr) {
            break;
        }
        // Straight from the user's announced endpoint, or relayed by the server.
        if (sender != route->endpoint && sender != routes->server) {
            break;
        }
        // This thread publishes every table, after each change of a playback: the table it
        // reads here names only playbacks that are alive.
        route->playback->StorePacket(packet->packetNumber, packet->payload);
        // Counted once accepted: datagrams of strangers or of users without sound are not RX.
        m_rxBytes.fetch_add(static_cast<uint32_t>(DATAGRAM_SIZE), std::memory_order_relaxed);
        break;
    }
    default:
        // A client ignores the other types.
        break;
    }
}

void CClientThread::StartPlaybackFor(int32_t userId, const CodecFigures& figures)
{
    std::unique_ptr<IUserPlayback> playback;
    if (m_playbackFactory != nullptr) {
        playback = m_playbackFactory->CreatePlayback(userId, figures);
    } else {
        const std::lock_guard audioLock(m_audioLock);
        if (m_audio) {
            playback = m_audio->CreatePlayback(userId, figures);
        }
    }
    if (!playback) {
        return; // no sound for this user: volume -1, muted
    }
    const std::lock_guard lock(m_modelLock);
    // Looked up again: only a user still in my channel gets it.
    if (m_picture.myChannel != nullptr) {
        if (CClientUser* user = m_picture.myChannel->FindUser(userId, false)) {
            user->SetPlayback(std::move(playback));
            PublishRoutes();
        }
    }
}

void CClientThread::StopAllPlayback()
{
    const std::lock_guard lock(m_modelLock);
    if (m_picture.myChannel == nullptr) {
        return;
    }
    for (const auto& [id, user] : m_picture.myChannel->GetUsers()) {
        user->StopPlayback();
    }
    PublishRoutes();
}

} // namespace parlavox
