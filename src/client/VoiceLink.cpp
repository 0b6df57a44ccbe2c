/*
 * Carries voice between this client and the users of its channel. Publish keeps the given routes,
 * and StoreTable joins them with the running playbacks into a table that senders and receivers
 * load without the playback lock. An incoming datagram is matched to a route by user id, checked
 * for where it came from, opened if sealed, and stored in the user's playback. An outgoing packet
 * goes to the routes that take its codec, plain or sealed. A playback leaves the table first and
 * is destroyed afterwards, outside the lock.
 */
#include "client/VoiceLink.h"

#include <algorithm>

#include "protocol/LittleEndian.h"

namespace parlavox {

CVoiceLink::CVoiceLink(INoticeSink& notices, IClock& clock, IPlaybackFactory* factory)
    : m_notices(notices), m_clock(clock), m_factory(factory)
{
}

CVoiceLink::~CVoiceLink()
{
    // The owner has ended the client thread and taken the audio: nobody reads the table now.
    m_routes.Store(nullptr);
    // Members are destroyed in reverse order of declaration, so m_audio would go before
    // m_playbacks; clearing here ends the playbacks ahead of any audio still held.
    m_playbacks.clear();
}

// --- Routes and playbacks ---------------------------------------------------------------------

void CVoiceLink::Publish(std::shared_ptr<const VoiceRoutes> given)
{
    // Declared outside the locked block: destroying a playback may wait for a fill callback, and
    // the playback lock must not be held that long.
    std::vector<std::unique_ptr<IUserPlayback>> ended;
    {
        const std::lock_guard lock(m_playbackLock);
        // Set before the loop because FindGiven looks in m_given. With null it finds nobody, so
        // every playback ends and StoreTable publishes null.
        m_given = std::move(given);
        for (auto it = m_playbacks.begin(); it != m_playbacks.end();) {
            if (FindGiven(it->first) == nullptr) {
                ended.push_back(std::move(it->second));
                it = m_playbacks.erase(it);
            } else {
                ++it;
            }
        }
        StoreTable();
    }
    // Here, once no table names them any more.
    ended.clear();
}

void CVoiceLink::StoreTable()
{
    if (!m_given) {
        m_routes.Store(nullptr);
        return;
    }
    // A fresh copy each time: readers may still hold the last table, and m_given must keep its
    // flags as given for GetUserSound and for the next StoreTable.
    auto table = std::make_shared<VoiceRoutes>(*m_given);
    for (VoiceRoute& route : table->routes) {
        route.playback = FindPlayback(route.userId);
    }
    CapDirectRoutes(table->routes);
    m_routes.Store(std::move(table));
}

const VoiceRoute* CVoiceLink::FindGiven(int32_t userId) const
{
    return m_given ? m_given->Find(userId) : nullptr;
}

IUserPlayback* CVoiceLink::FindPlayback(int32_t userId) const
{
    const auto it = m_playbacks.find(userId);
    return it != m_playbacks.end() ? it->second.get() : nullptr;
}

void CVoiceLink::StartPlayback(int32_t userId, const CodecFigures& figures, int opusFrameMs)
{
    const auto create = [&](IPlaybackFactory& factory) {
        return opusFrameMs != 0 ? factory.CreateOpusPlayback(userId, opusFrameMs)
                                : factory.CreatePlayback(userId, figures);
    };
    std::unique_ptr<IUserPlayback> playback;
    if (m_factory != nullptr) {
        playback = create(*m_factory);
    } else {
        // Held while the playback is made, so that TakeAudio cannot move the audio out meanwhile,
        // and released before the playback lock is taken.
        const std::lock_guard audioLock(m_audioLock);
        if (m_audio) {
            playback = create(*m_audio);
        }
    }
    if (!playback) {
        return; // no sound for this user: volume -1, muted
    }
    {
        const std::lock_guard lock(m_playbackLock);
        // Looked up again: only a user still in my channel gets it.
        if (FindGiven(userId) != nullptr) {
            // For a user without a playback, operator[] adds a null entry and the swap leaves
            // `playback` null; otherwise `playback` now holds the replaced one. StoreTable must
            // publish the new pointer before that one is destroyed below.
            std::swap(m_playbacks[userId], playback);
            StoreTable();
        }
    }
    playback.reset(); // the one not kept (or one it replaced), outside the lock
}

void CVoiceLink::EndPlayback(int32_t userId)
{
    std::unique_ptr<IUserPlayback> ended;
    {
        const std::lock_guard lock(m_playbackLock);
        const auto it = m_playbacks.find(userId);
        if (it == m_playbacks.end()) {
            return;
        }
        ended = std::move(it->second);
        m_playbacks.erase(it);
        StoreTable();
    }
}

void CVoiceLink::StopAllPlayback()
{
    std::map<int32_t, std::unique_ptr<IUserPlayback>> ended;
    {
        const std::lock_guard lock(m_playbackLock);
        ended.swap(m_playbacks);
        StoreTable();
    }
}

// The result tells only where the datagram came from: one from the server gives true even when it
// is dropped here. The sender is checked before anything is counted, so datagrams from strangers
// change neither the seal figures nor RX.
bool CVoiceLink::ReceiveVoice(const SoundPacket& packet, const asio::ip::udp::endpoint& sender)
{
    // Only the users of my channel have a playback: the rest of the tree is not searched for
    // every datagram a peer sends.
    const std::shared_ptr<const VoiceRoutes> routes = m_routes.Load();
    const bool fromServer = routes && sender == routes->server;
    const VoiceRoute* route = routes ? routes->Find(packet.userId) : nullptr;
    if (route == nullptr || route->playback == nullptr) {
        return fromServer;
    }
    // Straight from the user's announced endpoint, or relayed by the server.
    if (sender != route->endpoint && !fromServer) {
        return false;
    }
    if (route->sealed) {
        // Plain voice of a user who seals its own: somebody else's.
        const std::lock_guard lock(m_openLock);
        m_openers.try_emplace(route->userId, static_cast<uint16_t>(route->userId))
            .first->second.figures.Count(OpenOutcome::Malformed);
        return fromServer;
    }
    // This thread ends every playback, after a table without it is out: the table it reads
    // here names only playbacks that are alive.
    const bool opus = packet.type == SOUND_OPUS_VOICE;
    if (opus != route->playback->TakesOpus()) {
        return fromServer; // the other codec than the user's playback plays
    }
    route->playback->StorePacket(packet.packetNumber, packet.payload);
    // Counted once accepted: datagrams of strangers or of users without sound are not RX.
    const std::size_t bytes = opus ? OPUS_DATAGRAM_HEADER + packet.payload.size() : DATAGRAM_SIZE;
    m_rxBytes.fetch_add(static_cast<uint32_t>(bytes), std::memory_order_relaxed);
    return fromServer;
}

bool CVoiceLink::ReceiveSealedVoice(std::span<const uint8_t> bytes, const asio::ip::udp::endpoint& sender)
{
    const std::optional<uint16_t> senderId = SealedDatagramSender(bytes);
    if (!senderId || (bytes[0] != SOUND_VOICE_SEALED && bytes[0] != SOUND_VARIABLE_SEALED)) {
        return false;
    }
    const bool opus = bytes[0] == SOUND_VARIABLE_SEALED;
    const std::shared_ptr<const VoiceRoutes> routes = m_routes.Load();
    const bool fromServer = routes && sender == routes->server;
    const VoiceRoute* route = routes ? routes->Find(*senderId) : nullptr;
    if (route == nullptr || route->playback == nullptr) {
        return fromServer;
    }
    // A user may have no announced endpoint; an empty optional equals no sender, so such a user is
    // heard through the server only.
    if (sender != route->endpoint && !fromServer) {
        return false;
    }
    OpenedVoice voice;
    // Sealed Opus: the Opus packet number (2 bytes), then the packet.
    std::array<uint8_t, MAX_SEALED_DATAGRAM_SIZE> opened{};
    std::size_t openedLength = 0;
    OpenOutcome outcome = OpenOutcome::UnknownKey;
    {
        const std::lock_guard lock(m_openLock);
        // A user whose key has not come yet gets an opener without one, so that its dropped
        // datagrams are counted too. An existing entry keeps its key and figures.
        const auto it = m_openers.try_emplace(route->userId, *senderId).first;
        if (opus) {
            uint64_t counter = 0;
            constexpr std::array<uint8_t, 1> kOpusSealed{SOUND_VARIABLE_SEALED};
            outcome = it->second.opener.OpenAs(kOpusSealed, bytes, opened, openedLength, counter);
            // The first 2 bytes are the packet number: 62 opened bytes are a number and a 60 byte
            // packet, while 2 leave no packet at all. The test also keeps openedLength - 2 below
            // from wrapping round.
            if (outcome == OpenOutcome::Opened && openedLength <= 2) {
                outcome = OpenOutcome::Malformed; // sealed, but no Opus packet in it
            }
        } else {
            outcome = it->second.opener.Open(bytes, voice);
        }
        it->second.figures.Count(outcome);
    }
    // Tested after the count: a datagram that opened but holds the other codec than the playback
    // takes is counted as opened, yet is neither played nor added to RX.
    if (outcome != OpenOutcome::Opened || opus != route->playback->TakesOpus()) {
        return fromServer;
    }
    if (opus) {
        route->playback->StorePacket(GetLittleEndian16(opened.data()),
                                     std::span<const uint8_t>(opened).subspan(2, openedLength - 2));
    } else {
        route->playback->StorePacket(voice.packetNumber, voice.Payload());
    }
    m_rxBytes.fetch_add(static_cast<uint32_t>(bytes.size()), std::memory_order_relaxed);
    return fromServer;
}

void SealFigures::Count(OpenOutcome outcome)
{
    switch (outcome) {
    case OpenOutcome::Opened:
        ++opened;
        break;
    case OpenOutcome::Malformed:
        ++malformed;
        break;
    case OpenOutcome::UnknownKey:
        ++unknownKey;
        break;
    case OpenOutcome::Forged:
        ++forged;
        break;
    case OpenOutcome::Replayed:
        ++replayed;
        break;
    case OpenOutcome::TooOld:
        ++tooOld;
        break;
    }
}

// --- Voice keys -------------------------------------------------------------------------------

void CVoiceLink::SetOwnVoiceKey(uint16_t myId, uint16_t generation, const VoiceKey& key)
{
    const std::lock_guard lock(m_sealLock);
    // ForgetVoiceKeys leaves m_sealerId as it was, so m_sealer is tested as well. Under the same
    // id a new key goes into the sealer there is; another id gets a new sealer.
    if (!m_sealer || m_sealerId != myId) {
        m_sealer.emplace(myId);
        m_sealerId = myId;
    }
    m_sealer->SetKey(generation, key);
}

void CVoiceLink::SetPeerVoiceKey(const VoiceKeyGrant& grant)
{
    const std::lock_guard lock(m_openLock);
    const auto it = m_openers.try_emplace(grant.senderId, static_cast<uint16_t>(grant.senderId)).first;
    it->second.opener.SetKey(grant.generation, grant.key);
}

void CVoiceLink::ForgetPeerVoiceKey(int32_t userId)
{
    const std::lock_guard lock(m_openLock);
    m_openers.erase(userId);
}

void CVoiceLink::ForgetVoiceKeys()
{
    {
        const std::lock_guard lock(m_sealLock);
        m_sealer.reset();
    }
    const std::lock_guard lock(m_openLock);
    m_openers.clear();
}

std::optional<std::size_t> CVoiceLink::SealPacket(uint8_t type, uint64_t counter,
                                                  std::span<const uint8_t> plaintext, std::span<uint8_t> out)
{
    const std::lock_guard lock(m_sealLock);
    if (!m_sealer) {
        return std::nullopt;
    }
    // SendOpusPacket passes 0, which asks for no particular number, so the sealer goes on from its
    // next free one. Skipping and sealing share one lock, so no other seal can come between them.
    m_sealer->SkipTo(counter);
    return m_sealer->SealAs(type, 0, plaintext, out);
}

// --- Sending ----------------------------------------------------------------------------------

template <class Wanted, class Direct, class Forward>
void CVoiceLink::SendToRoutes(const VoiceRoutes& routes, Wanted wanted, const Direct& direct, Forward forward)
{
    // The caller has checked that routes.socket is not null. The forward flag wins over a known
    // endpoint; a route with neither gets nothing.
    for (const VoiceRoute& route : routes.routes) {
        if (!wanted(route)) {
            continue;
        }
        bool sent = false;
        std::size_t size = direct.size();
        if (route.forward) {
            const auto forwarded = forward(static_cast<uint16_t>(route.userId));
            size = forwarded.size();
            sent = routes.socket->SendTo(routes.server, forwarded);
        } else if (route.endpoint) {
            sent = routes.socket->SendTo(*route.endpoint, direct);
        }
        // Counts the size of the form this route was sent: a direct datagram of 100 bytes taken
        // for two routes adds 200. A send that fails adds nothing and is not repeated.
        if (sent) {
            m_txBytes.fetch_add(static_cast<uint32_t>(size), std::memory_order_relaxed);
        }
    }
}

void CVoiceLink::SendVoicePacket(std::vector<uint8_t> packet)
{
    if (packet.size() > MAX_VOICE_PAYLOAD || m_sendingStopped) {
        return;
    }
    // One table serves the whole packet, so a Publish meanwhile cannot move a route from plain to
    // sealed between the two passes and have it sent twice. The shared pointer keeps the table
    // alive.
    const std::shared_ptr<const VoiceRoutes> routes = m_routes.Load();
    if (!routes || !routes->linkUp || !routes->socket) {
        return;
    }
    // Taken even if every route is sent Opus. The plain number wraps while the counter goes on:
    // counter 65535 gives number 65535, and 65536 gives 0.
    const uint64_t counter = m_voicePacketCounter.fetch_add(1, std::memory_order_relaxed);
    const auto number = static_cast<uint16_t>(counter);
    const auto speex = [&](const VoiceRoute& route) { return !routes->SendsOpusTo(route); };
    SendToRoutes(
        *routes, [&](const VoiceRoute& route) { return speex(route) && !route.sealed; },
        BuildVoiceDatagram(routes->myId, number, packet),
        [&](uint16_t to) { return BuildVoiceForwardDatagram(routes->myId, to, number, packet); });
    const auto sealedSpeex = [&](const VoiceRoute& route) { return speex(route) && route.sealed; };
    if (std::ranges::none_of(routes->routes, sealedSpeex)) {
        return;
    }
    std::optional<SealedDatagram> sealed;
    {
        const std::lock_guard lock(m_sealLock);
        if (m_sealer) {
            // Brings the sealer up to this packet's counter, so that sealed routes get the number
            // the plain ones got, unless sealed Opus has used it already.
            m_sealer->SkipTo(counter);
            sealed = m_sealer->Seal(packet);
        }
    }
    if (!sealed) {
        return; // never in the clear: my key has not come yet
    }
    SendToRoutes(*routes, sealedSpeex, *sealed, [&](uint16_t to) {
        // Each forwarded route gets its own copy, because MakeSealedForward changes the datagram
        // and *sealed is still needed for the routes that follow.
        SealedDatagram forwarded = *sealed;
        MakeSealedForward(forwarded, to);
        return forwarded;
    });
}

void CVoiceLink::SendOpusPacket(std::span<const uint8_t> packet)
{
    if (packet.empty() || packet.size() > MAX_OPUS_PAYLOAD || m_sendingStopped) {
        return;
    }
    const std::shared_ptr<const VoiceRoutes> routes = m_routes.Load();
    if (!routes || !routes->linkUp || !routes->socket || !routes->sendOpus) {
        return;
    }
    // Counted apart from Speex, and wraps to 0 after 65535. Sealed routes get this same number
    // inside the plaintext, since the seal's counter also moves with Speex.
    const uint16_t number = m_opusPacketCounter.fetch_add(1, std::memory_order_relaxed);
    const auto opus = [&](const VoiceRoute& route) { return routes->SendsOpusTo(route); };
    SendToRoutes(
        *routes, [&](const VoiceRoute& route) { return opus(route) && !route.sealed; },
        BuildOpusVoiceDatagram(routes->myId, number, packet),
        [&](uint16_t to) { return BuildOpusForwardDatagram(routes->myId, to, number, packet); });
    const auto sealedOpus = [&](const VoiceRoute& route) { return opus(route) && route.sealed; };
    if (std::ranges::none_of(routes->routes, sealedOpus)) {
        return;
    }
    // Sealed (11, forwarded 12): the Opus packet number, then the packet; the seal's counter is
    // the one my sealed Speex shares.
    std::array<uint8_t, 2 + MAX_OPUS_PAYLOAD> plaintext{};
    PutLittleEndian16(plaintext.data(), number);
    std::copy(packet.begin(), packet.end(), plaintext.begin() + 2);
    std::vector<uint8_t> sealed(SEALED_OVERHEAD + 2 + packet.size());
    const std::optional<std::size_t> size = SealPacket(
        SOUND_VARIABLE_SEALED, 0, std::span<const uint8_t>(plaintext).first(2 + packet.size()), sealed);
    if (!size) {
        return; // never in the clear: my key has not come yet
    }
    sealed.resize(*size);
    SendToRoutes(*routes, sealedOpus, sealed, [&](uint16_t to) {
        std::vector<uint8_t> forwarded = sealed;
        MakeSealedForward(forwarded, to);
        return forwarded;
    });
}

VoiceAudience CVoiceLink::Audience() const
{
    VoiceAudience audience{false, false};
    const std::shared_ptr<const VoiceRoutes> routes = m_routes.Load();
    if (!routes || !routes->linkUp) {
        return audience;
    }
    // Sealed routes count even before my key has come. Three routes of which one is sent Opus set
    // both flags; if all three are, only opus is set.
    for (const VoiceRoute& route : routes->routes) {
        (routes->SendsOpusTo(route) ? audience.opus : audience.speex) = true;
    }
    return audience;
}

void CVoiceLink::ResetCounters()
{
    // The sealer is left alone here, as it keeps its own numbering; ForgetVoiceKeys is what drops
    // it.
    m_rxBytes = 0;
    m_txBytes = 0;
    m_voicePacketCounter = 0;
    m_opusPacketCounter = 0;
}

// --- The sound of the connection --------------------------------------------------------------

Result<void> CVoiceLink::StartAudio(ClientAudioSetup setup)
{
    auto audio = std::make_unique<CClientAudio>(*this, m_notices, m_clock);
    // Runs before the audio lock is taken, so the other audio calls need not wait for the start;
    // until the assignment below they find m_audio as it was.
    Result<void> started = audio->Start(std::move(setup));
    // Kept also when it failed: the window calls StopAudio then, which closes what was opened.
    const std::lock_guard lock(m_audioLock);
    m_audio = std::move(audio);
    return started;
}

Result<void> CVoiceLink::StartRecording()
{
    const std::lock_guard lock(m_audioLock);
    if (!m_audio) {
        return {};
    }
    return m_audio->StartRecording();
}

std::unique_ptr<CClientAudio> CVoiceLink::TakeAudio()
{
    const std::lock_guard lock(m_audioLock);
    // Leaves m_audio null, so later sound commands do nothing and GetAudioCodecFigures returns
    // nothing. The caller can then stop the audio without holding the lock.
    return std::move(m_audio);
}

std::optional<CodecFigures> CVoiceLink::GetAudioCodecFigures() const
{
    const std::lock_guard lock(m_audioLock);
    if (!m_audio) {
        return std::nullopt;
    }
    return m_audio->GetCodecFigures();
}

template <class Command> void CVoiceLink::WithSoundSystem(Command command) const
{
    // Held for the whole command, so the audio cannot be taken away under it. A command must not
    // call a method here that takes m_audioLock again: a std::mutex cannot be locked twice by one
    // thread.
    const std::lock_guard lock(m_audioLock);
    if (CSoundSystem* sound = m_audio ? m_audio->GetSoundSystem() : nullptr) {
        command(*sound);
    }
}

void CVoiceLink::SetVoiceLevel(int level)
{
    WithSoundSystem([level](CSoundSystem& sound) { sound.SetVoiceLevel(std::clamp(level, 0, 20)); });
}

void CVoiceLink::EnableVoiceActivation(bool enable)
{
    WithSoundSystem([enable](CSoundSystem& sound) { sound.EnableVoiceActivation(enable); });
}

void CVoiceLink::StartTransmit()
{
    WithSoundSystem([](CSoundSystem& sound) { sound.StartTransmit(); });
}

void CVoiceLink::StopTransmit()
{
    WithSoundSystem([](CSoundSystem& sound) { sound.StopTransmit(); });
}

void CVoiceLink::SetMasterVolume(int volume)
{
    WithSoundSystem([volume](CSoundSystem& sound) { sound.SetMasterVolume(std::clamp(volume, 0, 255)); });
}

void CVoiceLink::SetMuteAll(bool mute)
{
    WithSoundSystem([mute](CSoundSystem& sound) { sound.SetMuteAll(mute); });
}

bool CVoiceLink::GetMuteAll() const
{
    bool mute = false;
    WithSoundSystem([&mute](const CSoundSystem& sound) { mute = sound.GetMuteAll(); });
    return mute;
}

// --- The sound of each user -------------------------------------------------------------------

std::optional<UserSound> CVoiceLink::GetUserSound(int32_t userId) const
{
    const std::lock_guard lock(m_playbackLock);
    const VoiceRoute* given = FindGiven(userId);
    if (given == nullptr) {
        return std::nullopt;
    }
    UserSound sound;
    // Read from the routes as given, whatever CapDirectRoutes did to the copy in the published
    // table.
    sound.forward = given->forward;
    sound.sealed = given->sealed;
    {
        const std::lock_guard openLock(m_openLock);
        if (const auto it = m_openers.find(userId); it != m_openers.end()) {
            sound.seal = it->second.figures;
        }
    }
    if (const IUserPlayback* playback = FindPlayback(userId)) {
        const UserPlaybackFigures figures = playback->Figures();
        sound.volume = figures.volume;
        sound.muted = figures.muted;
        sound.playing = true;
        sound.figures = figures.counts;
    }
    return sound;
}

void CVoiceLink::SetUserVolume(int32_t userId, int volume)
{
    const std::lock_guard lock(m_playbackLock);
    if (IUserPlayback* playback = FindPlayback(userId)) {
        // 300 becomes 255 and -5 becomes 0. Without a playback the call does nothing, and the
        // value is not kept for one started later.
        playback->SetUserVolume(std::clamp(volume, 0, 255));
    }
}

void CVoiceLink::SetUserMute(int32_t userId, bool mute)
{
    const std::lock_guard lock(m_playbackLock);
    if (IUserPlayback* playback = FindPlayback(userId)) {
        playback->SetUserMute(mute);
    }
}

} // namespace parlavox
