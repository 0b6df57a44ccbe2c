// The connection's side of voice: what it tells the voice link of my channel, the datagrams of
// the sound socket, and the lifetime of the connection's sound.

#include "client/ClientThread.h"
#include "protocol/Commands.h"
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
        m_voice.Publish(nullptr);
        return;
    }
    auto routes = std::make_shared<VoiceRoutes>();
    routes->socket = m_soundSocket;
    routes->server = m_serverSoundEndpoint;
    routes->myId = static_cast<uint16_t>(m_picture.myself->GetUserID());
    routes->linkUp = m_soundLinkUp;
    // Users who take Opus get it only from a client in the Opus band mode.
    const bool opus = HasExtensionName(m_picture.usedExtensions, ext::Opus);
    routes->sendOpus = opus && m_bandMode == BAND_OPUS;
    // The user list is ordered by id; myself is never in it.
    std::vector<PathPeer> peers;
    peers.reserve(m_picture.myChannel->GetUsers().size());
    for (const auto& [id, user] : m_picture.myChannel->GetUsers()) {
        peers.push_back(PathPeer{id, AnnouncedEndpoint(*user), user->GetForward() != 0, user->UsesProbe(),
                                 user->GetAddress() == kHiddenAddress});
    }
    m_paths.Follow(peers, m_clock.GetTickCount());
    routes->routes.reserve(peers.size());
    for (const auto& [id, user] : m_picture.myChannel->GetUsers()) {
        // Also through the server: a direct path that carried nothing, or all my voice.
        const bool forward = user->GetForward() != 0 || m_paths.Forwarded(id);
        VoiceRoute& route =
            routes->routes.emplace_back(VoiceRoute{id, AnnouncedEndpoint(*user), forward, nullptr});
        route.sealed = SealsVoiceWith(*user);
        route.opus = opus && user->TakesOpus();
        route.opusFrameMs = route.opus ? user->GetOpusFrameMs() : 0;
    }
    m_voice.Publish(std::move(routes));
}

void CClientThread::SetVoiceThroughServer(bool only)
{
    m_voiceThroughServer = only;
    m_paths.SetOnlyThroughServer(only);
}

std::optional<PathFigures> CClientThread::GetPathFigures(int32_t userId) const
{
    const std::optional<UserSound> sound = m_voice.GetUserSound(userId);
    std::optional<PlaybackFigures> counts;
    if (sound && sound->playing)
        counts = sound->figures;
    return m_paths.Figures(userId, counts);
}

bool CClientThread::UsesProbe() const
{
    return UsesExtension(ext::Probe);
}

void CClientThread::OnPathTick()
{
    if (!m_soundLinkUp || !m_soundSocket)
        return;
    const uint32_t now = m_clock.GetTickCount();
    bool changed = false;
    const std::vector<ProbeToSend> probes = m_paths.Tick(
        now, static_cast<uint16_t>(m_myId.load()), UsesProbe(),
        [this](int32_t id) -> std::optional<PlaybackFigures> {
            const std::optional<UserSound> sound = m_voice.GetUserSound(id);
            if (!sound || !sound->playing)
                return std::nullopt;
            return sound->figures;
        },
        changed);
    for (const ProbeToSend& probe : probes) {
        m_soundSocket->SendTo(probe.relayed ? m_serverSoundEndpoint : probe.to, probe.datagram);
    }
    if (changed) {
        PublishRoutes(); // a direct path fell back to the server
    }
}

void CClientThread::OnPathProbe(const PathProbe& probe, const asio::ip::udp::endpoint& sender)
{
    if (!UsesProbe() || probe.recipientId != static_cast<uint16_t>(m_myId.load()) || !m_soundSocket)
        return;
    const uint32_t now = m_clock.GetTickCount();
    const bool fromServer = IsFromServer(sender);
    // Anybody may send to my sound port: what names a user counts only from his endpoint or
    // the server, and is answered only there.
    if (!m_paths.Heard(probe.senderId, sender, fromServer, now))
        return;
    if (probe.type == SOUND_PATH_ANSWER) {
        m_paths.Answered(probe, now);
        return;
    }
    // Answered only for a user of my channel who probes, the way the probe came.
    const std::optional<PathFigures> known = m_paths.Figures(probe.senderId, std::nullopt);
    if (!known || !known->probes)
        return;
    if (fromServer) {
        m_serverHeardTick = now;
    }
    m_soundSocket->SendTo(sender, BuildPathProbeDatagram(AnswerTo(probe)));
}

void CClientThread::OnDatagram(std::span<const uint8_t> bytes, const asio::ip::udp::endpoint& sender)
{
    if (!bytes.empty() && (bytes[0] == SOUND_VOICE_SEALED || bytes[0] == SOUND_VARIABLE_SEALED)) {
        if (m_voice.ReceiveSealedVoice(bytes, sender)) {
            m_serverHeardTick = m_clock.GetTickCount();
        }
        return;
    }
    // Nothing unless exactly 150 bytes, and for voice a payload of at most 139; an Opus datagram
    // only at the length its field gives.
    const std::optional<SoundPacket> packet = ReadSoundDatagram(bytes);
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
    case SOUND_VOICE:
    case SOUND_OPUS_VOICE:
        if (m_voice.ReceiveVoice(*packet, sender)) {
            m_serverHeardTick = m_clock.GetTickCount();
        }
        m_paths.Heard(packet->userId, sender, IsFromServer(sender), m_clock.GetTickCount());
        break;
    case SOUND_PATH_PROBE:
    case SOUND_PATH_ANSWER:
        if (const std::optional<PathProbe> probe = ReadPathProbe(bytes)) {
            OnPathProbe(*probe, sender);
        }
        break;
    default:
        // A client ignores the other types.
        break;
    }
}

void CClientThread::OnVoiceKeyLine(CClientThread& client, std::string_view line)
{
    // Keys come only inside TLS; a plain connection's line is somebody else's.
    const std::optional<VoiceKeyGrant> grant = client.IsEncrypted() ? ParseVoiceKey(line) : std::nullopt;
    if (!grant) {
        return;
    }
    if (grant->senderId == client.m_myId.load()) {
        client.m_voice.SetOwnVoiceKey(static_cast<uint16_t>(grant->senderId), grant->generation, grant->key);
    } else {
        client.m_voice.SetPeerVoiceKey(*grant);
    }
}

void CClientThread::OnRegistrationKeyLine(CClientThread& client, std::string_view line)
{
    const std::optional<VoiceKey> key = client.IsEncrypted() ? ParseRegistrationKey(line) : std::nullopt;
    const int32_t myId = client.m_myId.load();
    if (!key || myId < 1 || myId > 65535) {
        return;
    }
    client.m_registrationSealer.emplace(static_cast<uint16_t>(myId));
    client.m_registrationSealer->SetKey(1, *key);
}

bool CClientThread::SealsVoiceWith(const CClientUser& user) const
{
    return IsEncrypted() && m_voiceCipher == kVoiceCipherChaCha20 && user.IsEncrypted();
}

void CClientThread::SendRegistration()
{
    const auto myId = static_cast<uint16_t>(m_myId.load());
    if (m_registrationSealer) {
        static constexpr std::array<uint8_t, SEALED_DATAGRAM_SIZE - SEALED_OVERHEAD> kEmpty{};
        SealedDatagram sealed{};
        if (m_registrationSealer->SealAs(SOUND_REGISTER_SEALED, 0, kEmpty, sealed)) {
            SendToServerSoundPort(sealed);
            return;
        }
    }
    SendToServerSoundPort(BuildRegisterDatagram(myId));
}

Result<void> CClientThread::StartAudio(int sampleRate, int outputSystem, int inputDriver, int outputDriver,
                                       int softwareChannels, CaptureCleaning cleaning)
{
    ClientAudioSetup setup;
    setup.bandMode = m_bandMode;
    setup.quality = m_quality;
    setup.opus = GetOpusSettings();
    setup.complexity = m_complexity;
    setup.sampleRate = sampleRate;
    setup.outputSystem = outputSystem;
    setup.inputDriver = inputDriver;
    setup.outputDriver = outputDriver;
    setup.softwareChannels = softwareChannels;
    setup.cleaning = cleaning;
    setup.device = m_soundDevice;
    if (m_makePollTimer) {
        setup.pollTimer = m_makePollTimer();
    }
    return m_voice.StartAudio(std::move(setup));
}

Result<void> CClientThread::StartRecording()
{
    return m_voice.StartRecording();
}

void CClientThread::StopAudio()
{
    const std::unique_ptr<CClientAudio> audio = m_voice.TakeAudio();
    if (!audio) {
        return;
    }
    // No playback may outlive the sound system it plays on, and the receiver on the client
    // thread follows the playbacks: they end there.
    RunOnClientThread([this] { m_voice.StopAllPlayback(); });
    audio->Stop();
}

CodecFigures CClientThread::GetOwnCodecFigures() const
{
    if (const std::optional<CodecFigures> figures = m_voice.GetAudioCodecFigures()) {
        return *figures;
    }
    return CClientAudio::CodecFiguresOf(m_bandMode, m_quality, m_complexity);
}

} // namespace parlavox
