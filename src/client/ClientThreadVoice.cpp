// Voice transport of the client: sending each packet to the users of my channel, the receive
// filters of the sound socket, and the start of each user's playback.

#include "client/ClientAudio.h"
#include "client/ClientThread.h"
#include "protocol/Datagram.h"
#include "protocol/Forwarding.h"

namespace parlavox {

namespace {

// The endpoint the server announced for a user; nothing when the user has none yet.
std::optional<asio::ip::udp::endpoint> AnnouncedEndpoint(const CUser& user)
{
    const uint32_t address = ParseIPv4(user.GetAddress());
    const int32_t port = user.GetSoundPort();
    if (address == 0 || port < 1 || port > 65535) {
        return std::nullopt;
    }
    return asio::ip::udp::endpoint(asio::ip::address_v4(address), static_cast<uint16_t>(port));
}

} // namespace

void CClientThread::SendVoicePacket(std::vector<uint8_t> packet)
{
    if (packet.size() > MAX_VOICE_PAYLOAD) {
        return;
    }
    const std::lock_guard lock(m_modelLock);
    if (!m_soundLinkUp || !m_soundSocket || m_myChannel == nullptr) {
        return;
    }
    const auto sender = static_cast<uint16_t>(m_myself->GetUserID());
    const uint16_t number = m_voicePacketCounter++;
    const SoundDatagram direct = BuildVoiceDatagram(sender, number, packet);
    // The user list is ordered by id; myself is never in it. The link cannot go down during the
    // loop: TearDown changes it under the model lock.
    for (const auto& [id, user] : m_myChannel->GetUsers()) {
        bool sent = false;
        if (user->GetForward() != 0) {
            const SoundDatagram forwarded =
                BuildVoiceForwardDatagram(sender, static_cast<uint16_t>(id), number, packet);
            sent = m_soundSocket->SendTo(m_serverSoundEndpoint, forwarded);
        } else if (const auto endpoint = AnnouncedEndpoint(*user)) {
            sent = m_soundSocket->SendTo(*endpoint, direct);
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
    case SOUND_REGISTER_ACK: {
        bool fromServer = false;
        {
            const std::lock_guard lock(m_modelLock);
            fromServer = sender == m_serverSoundEndpoint;
        }
        if (fromServer) {
            OnSoundLinkAck(); // TM_SOUND_LINK_ACK
        }
        break;
    }
    case SOUND_VOICE: {
        m_rxBytes.fetch_add(static_cast<uint32_t>(DATAGRAM_SIZE), std::memory_order_relaxed);
        const std::lock_guard lock(m_modelLock);
        // Only the users of my channel have a playback: the rest of the tree is not searched
        // for every datagram a peer sends.
        CUser* const found = m_myChannel != nullptr ? m_myChannel->FindUser(packet->userId, false) : nullptr;
        if (found == nullptr) {
            break;
        }
        auto* const user = static_cast<CClientUser*>(found);
        // Straight from the user's announced endpoint, or relayed by the server.
        if (sender != AnnouncedEndpoint(*user) && sender != m_serverSoundEndpoint) {
            break;
        }
        user->StorePacket(packet->packetNumber, packet->payload);
        break;
    }
    default:
        // SOUND_KEEPALIVE (TM_SOUND_KEEPALIVE) needs nothing; a client ignores the other types.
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
    if (m_myChannel != nullptr) {
        if (CUser* user = m_myChannel->FindUser(userId, false)) {
            static_cast<CClientUser*>(user)->SetPlayback(std::move(playback));
        }
    }
}

void CClientThread::StopAllPlayback()
{
    const std::lock_guard lock(m_modelLock);
    if (m_myChannel == nullptr) {
        return;
    }
    for (const auto& [id, user] : m_myChannel->GetUsers()) {
        static_cast<CClientUser*>(user)->StopPlayback();
    }
}

} // namespace parlavox
