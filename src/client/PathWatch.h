#pragma once

#include <asio/ip/udp.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/UserPlayback.h"
#include "protocol/Datagram.h"

namespace parlavox {

// How a user's voice reaches me.
enum class VoicePath {
    Unknown, // a plain peer not heard yet (nothing tells)
    Direct,
    Relayed,
};

// Why voice between me and the user goes through the server.
enum class RelayCause {
    None,
    Server,       // the server said so (their addresses, or it hides them)
    NoDirectPath, // a direct path was tried and nothing came through it within the window
    Chosen,       // "Forward through server" for this user
    MySetting,    // "Send my voice only through the server"
};

// What the window and parlavox-cli show of one user of my channel.
struct PathFigures {
    VoicePath path = VoicePath::Unknown;
    RelayCause cause = RelayCause::None;
    bool probes = false;         // the user answers path probes (our client)
    bool addressHidden = false;  // the server announced no address for the user
    std::optional<double> rttMs; // the mean round trip of the last (up to 8) probes answered
    // Of the last kWindowMs: packets received, missing at their turn (lost, also those that came
    // late) and come after their turn (late).
    int received = 0;
    int lost = 0;
    int late = 0;
    double jitterMs = 0;
    double depthMs = 0;
};

// "direct", "relayed: no direct path (his router)", "relayed: forced by the server", ..., or "—"
// while the path is unknown.
std::string PathText(const PathFigures& figures);
// The share of the window's packets that were lost, 0..100 (0 without packets).
double LossPercent(const PathFigures& figures);

// Who I hear, as the connection's picture gives them (client thread, under its model lock).
struct PathPeer {
    int32_t userId = 0;
    std::optional<asio::ip::udp::endpoint> endpoint; // announced; none when unknown or hidden
    bool forward = false;       // the user's forward flag (the server's, or the user's choice)
    bool probes = false;        // the server says the user uses the probe
    bool addressHidden = false; // announced as 0.0.0.0
};

// A probe to send: straight to `to`, or to the server when `relayed`.
struct ProbeToSend {
    SoundDatagram datagram;
    bool relayed = false;
    asio::ip::udp::endpoint to;
};

// The path of every user of my channel: probes a user of our client once per tick (at most one a
// second) straight or through the server as his voice goes, keeps the round trips of the
// answers, samples the playback's counts each tick for the figures of the last 10 s, and turns
// a direct path over which nothing came within the fallback window into a relayed one.
// Threads: Follow, Tick, Heard, Answered, SetChosen and SetOnlyThroughServer on the client
// thread (Follow under the connection's model lock); Figures and Forwarded on any thread. One
// lock guards it all; nothing is called under it.
class CPathWatch {
public:
    static constexpr uint32_t kWindowMs = 10000;
    static constexpr std::size_t kSamples = 11; // one a tick: ten seconds back and now

    // `fallbackMs`: how long a direct path may stay silent before voice goes through the server.
    explicit CPathWatch(uint32_t fallbackMs) : m_fallbackMs(fallbackMs) {}

    // The users of my channel now; those gone are forgotten, a new one starts at `now`.
    void Follow(const std::vector<PathPeer>& peers, uint32_t now);
    // Everybody forgotten (the connection ended).
    void Clear();
    // The user's voice goes through the server also when his forward flag says otherwise (a
    // direct path fell back, his address is hidden, or all my voice goes so).
    bool Forwarded(int32_t userId) const;
    // "Forward through server" switched for the user, by me.
    void SetChosen(int32_t userId, bool forward);
    void SetOnlyThroughServer(bool only);

    // Once a tick: the playback counts of each user (`counts` gives them; none without a
    // playback), the fallback, and the probes to send now (none when `probing` is false).
    // `changed` is set when a path fell back, so the routes are published again.
    template <class Counts>
    std::vector<ProbeToSend> Tick(uint32_t now, uint16_t myId, bool probing, Counts counts, bool& changed);

    // A datagram of the user's came in, from the server or from `sender`. False (and nothing
    // noted) unless the user is followed and it came from the server or his endpoint.
    bool Heard(int32_t userId, const asio::ip::udp::endpoint& sender, bool fromServer, uint32_t now);
    // The answer to one of my probes.
    void Answered(const PathProbe& answer, uint32_t now);

    // The user's figures, with his playback's counts as they are now (nothing for a user I do
    // not follow).
    std::optional<PathFigures> Figures(int32_t userId, const std::optional<PlaybackFigures>& now) const;

private:
    struct Counts {
        int received = 0;
        int lost = 0;
        int late = 0;
    };
    struct Watched {
        PathPeer peer;
        bool chosen = false;   // the forward flag is my choice
        bool fellBack = false; // no direct path
        uint32_t directSince = 0;
        std::optional<uint32_t> lastDirect; // a datagram straight from the user's endpoint
        std::optional<bool> lastFromServer; // how the last datagram came
        uint16_t nextSequence = 0;
        // The round trips of the last answers (at most one a tick); forgotten when none came
        // for the whole window.
        std::array<double, 8> rtts{};
        std::size_t rttCount = 0;
        std::size_t rttNext = 0;
        uint32_t lastAnswer = 0;
        std::array<std::optional<Counts>, kSamples> samples{};
        std::size_t sampleNext = 0;
    };
    bool IsRelayed(const Watched& watched) const;
    std::vector<ProbeToSend> TickLocked(uint32_t now, uint16_t myId, bool probing,
                                        const std::map<int32_t, std::optional<PlaybackFigures>>& counts,
                                        bool& changed);

    const uint32_t m_fallbackMs;
    mutable std::mutex m_lock;
    std::map<int32_t, Watched> m_watched;
    bool m_onlyThroughServer = false;
};

template <class CountsOf>
std::vector<ProbeToSend> CPathWatch::Tick(uint32_t now, uint16_t myId, bool probing, CountsOf counts,
                                          bool& changed)
{
    std::vector<int32_t> ids;
    {
        const std::lock_guard lock(m_lock);
        for (const auto& [id, watched] : m_watched)
            ids.push_back(id);
    }
    // Read outside the lock: the playbacks have locks of their own.
    std::map<int32_t, std::optional<PlaybackFigures>> read;
    for (const int32_t id : ids)
        read[id] = counts(id);
    return TickLocked(now, myId, probing, read, changed);
}

} // namespace parlavox
