#include "client/PathWatch.h"

#include <algorithm>

namespace parlavox {

std::string PathText(const PathFigures& figures)
{
    switch (figures.path) {
    case VoicePath::Unknown:
        return "\xE2\x80\x94"; // an em dash: nothing is known
    case VoicePath::Direct:
        return "direct";
    case VoicePath::Relayed:
        break;
    }
    switch (figures.cause) {
    case RelayCause::NoDirectPath:
        return "relayed: no direct path (his router)";
    case RelayCause::Server:
        return "relayed: forced by the server";
    case RelayCause::Chosen:
        return "relayed: forwarded through the server by you";
    case RelayCause::MySetting:
        return "relayed: you send your voice only through the server";
    case RelayCause::None:
        break;
    }
    return "relayed";
}

double LossPercent(const PathFigures& figures)
{
    // Each slot of the window played a packet or missed one; a late packet missed its slot and
    // is among the received as well.
    const int slots = figures.received - figures.late + figures.lost;
    return slots > 0 ? 100.0 * figures.lost / slots : 0.0;
}

void CPathWatch::Follow(const std::vector<PathPeer>& peers, uint32_t now)
{
    const std::lock_guard lock(m_lock);
    std::map<int32_t, Watched> next;
    for (const PathPeer& peer : peers) {
        auto it = m_watched.find(peer.userId);
        Watched watched = it != m_watched.end() ? std::move(it->second) : Watched{};
        const bool wasDirect = it != m_watched.end() && !IsRelayed(watched);
        const bool endpointChanged = it == m_watched.end() || watched.peer.endpoint != peer.endpoint;
        watched.peer = peer;
        if (it == m_watched.end() || endpointChanged || (!wasDirect && !IsRelayed(watched)))
            watched.directSince = now; // the direct path is tried (again) from now
        if (endpointChanged)
            watched.fellBack = false;
        next.emplace(peer.userId, std::move(watched));
    }
    m_watched = std::move(next);
}

void CPathWatch::Clear()
{
    const std::lock_guard lock(m_lock);
    m_watched.clear();
}

bool CPathWatch::IsRelayed(const Watched& watched) const
{
    return watched.peer.forward || watched.fellBack || m_onlyThroughServer || !watched.peer.endpoint;
}

bool CPathWatch::Forwarded(int32_t userId) const
{
    const std::lock_guard lock(m_lock);
    const auto it = m_watched.find(userId);
    // A user whose address the server keeps to itself is reached only through it, whatever
    // his forward flag says.
    return m_onlyThroughServer ||
           (it != m_watched.end() && (it->second.fellBack || it->second.peer.addressHidden));
}

void CPathWatch::SetChosen(int32_t userId, bool forward)
{
    const std::lock_guard lock(m_lock);
    const auto it = m_watched.find(userId);
    if (it != m_watched.end()) {
        it->second.chosen = true;
        it->second.peer.forward = forward;
    }
}

void CPathWatch::SetOnlyThroughServer(bool only)
{
    const std::lock_guard lock(m_lock);
    m_onlyThroughServer = only;
}

std::vector<ProbeToSend>
CPathWatch::TickLocked(uint32_t now, uint16_t myId, bool probing,
                       const std::map<int32_t, std::optional<PlaybackFigures>>& counts, bool& changed)
{
    const std::lock_guard lock(m_lock);
    std::vector<ProbeToSend> probes;
    for (auto& [id, watched] : m_watched) {
        if (const auto it = counts.find(id); it != counts.end()) {
            const std::optional<PlaybackFigures>& read = it->second;
            watched.samples[watched.sampleNext] =
                read ? std::optional<Counts>(Counts{read->received, read->lost, read->late}) : std::nullopt;
            watched.sampleNext = (watched.sampleNext + 1) % kSamples;
        }
        if (!watched.peer.probes)
            continue;
        if (watched.rttCount > 0 && now - watched.lastAnswer > kWindowMs)
            watched.rttCount = 0; // no answer for the whole window: the round trip is not known
        if (!IsRelayed(watched)) {
            // Silent since the direct path was tried, or since it last carried something.
            uint32_t since = watched.directSince;
            if (watched.lastDirect && static_cast<int32_t>(*watched.lastDirect - since) > 0)
                since = *watched.lastDirect;
            if (now - since > m_fallbackMs) {
                watched.fellBack = true;
                changed = true;
            }
        }
        if (!probing)
            continue;
        ProbeToSend probe;
        probe.relayed = IsRelayed(watched);
        if (!probe.relayed)
            probe.to = *watched.peer.endpoint;
        probe.datagram = BuildPathProbeDatagram(
            PathProbe{SOUND_PATH_PROBE, myId, static_cast<uint16_t>(id), watched.nextSequence++, now});
        probes.push_back(probe);
    }
    return probes;
}

bool CPathWatch::Heard(int32_t userId, const asio::ip::udp::endpoint& sender, bool fromServer, uint32_t now)
{
    const std::lock_guard lock(m_lock);
    const auto it = m_watched.find(userId);
    if (it == m_watched.end())
        return false;
    Watched& watched = it->second;
    if (!fromServer && watched.peer.endpoint != sender)
        return false; // neither the user's endpoint nor the server
    watched.lastFromServer = fromServer;
    if (!fromServer)
        watched.lastDirect = now;
    return true;
}

void CPathWatch::Answered(const PathProbe& answer, uint32_t now)
{
    const std::lock_guard lock(m_lock);
    const auto it = m_watched.find(answer.senderId);
    if (it == m_watched.end())
        return;
    Watched& watched = it->second;
    // An answer names a probe of mine: of a sequence number sent, not from the future.
    const auto sentAgo = static_cast<uint16_t>(watched.nextSequence - answer.sequence);
    const uint32_t rtt = now - answer.sentTick;
    if (sentAgo == 0 || sentAgo > kSamples || rtt > kWindowMs)
        return;
    watched.rtts[watched.rttNext] = rtt;
    watched.lastAnswer = now;
    watched.rttNext = (watched.rttNext + 1) % watched.rtts.size();
    watched.rttCount = std::min(watched.rttCount + 1, watched.rtts.size());
}

std::optional<PathFigures> CPathWatch::Figures(int32_t userId,
                                               const std::optional<PlaybackFigures>& now) const
{
    const std::lock_guard lock(m_lock);
    const auto it = m_watched.find(userId);
    if (it == m_watched.end())
        return std::nullopt;
    const Watched& watched = it->second;
    PathFigures figures;
    figures.probes = watched.peer.probes;
    figures.addressHidden = watched.peer.addressHidden;
    const bool relayed = IsRelayed(watched);
    if (watched.peer.probes || watched.lastFromServer)
        figures.path = relayed ? VoicePath::Relayed : VoicePath::Direct;
    // A plain peer's voice comes as he sends it: the server's forward rule holds both ways, but
    // what he chose is known only from where his datagrams come from.
    if (!watched.peer.probes && watched.lastFromServer)
        figures.path = *watched.lastFromServer ? VoicePath::Relayed : VoicePath::Direct;
    if (figures.path == VoicePath::Relayed) {
        if (watched.fellBack)
            figures.cause = RelayCause::NoDirectPath;
        else if (m_onlyThroughServer)
            figures.cause = RelayCause::MySetting;
        else if (watched.chosen && watched.peer.forward)
            figures.cause = RelayCause::Chosen;
        else
            figures.cause = RelayCause::Server;
    }
    if (watched.rttCount > 0) {
        double sum = 0;
        for (std::size_t i = 0; i < watched.rttCount; ++i)
            sum += watched.rtts[i];
        figures.rttMs = sum / static_cast<double>(watched.rttCount);
    }
    if (now) {
        figures.jitterMs = now->jitterMs;
        figures.depthMs = now->depthMs;
        // The oldest sample of the window (the one next to be overwritten), else the oldest kept.
        std::optional<Counts> oldest;
        for (std::size_t step = 0; step < kSamples && !oldest; ++step)
            oldest = watched.samples[(watched.sampleNext + step) % kSamples];
        Counts before = oldest.value_or(Counts{});
        // A new playback (the user came back) counts from 0 again.
        if (now->received < before.received || now->lost < before.lost || now->late < before.late)
            before = Counts{};
        figures.received = now->received - before.received;
        figures.lost = now->lost - before.lost;
        figures.late = now->late - before.late;
    }
    return figures;
}

} // namespace parlavox
