#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <asio.hpp>

#include "client/SoundSocket.h"
#include "client/UserPlayback.h"
#include "common/SnapshotSlot.h"

namespace parlavox {

// Where voice goes to and comes from: one route per other user of my channel.
struct VoiceRoute {
    int32_t userId = 0;
    // The endpoint the server announced for the user; none while it announced none.
    std::optional<asio::ip::udp::endpoint> endpoint;
    bool forward = false; // voice to the user goes through the server
    // The user's playback (owned by the voice link; null without sound). Only the client
    // thread follows it: a playback ends there, after a table without it is out, and the
    // encoder thread never reads it.
    IUserPlayback* playback = nullptr;
    // The opus extension: the user takes Opus (its client uses the extension), and sends me
    // Opus in frames of so many ms (0: Speex).
    bool opus = false;
    int opusFrameMs = 0;
    bool sealed = false; // both of us are encrypted: voice either way is sealed, never plain
};

// An immutable picture of the routes, published by the voice link (under its playback lock,
// which orders the publishers) whenever my channel's users, their endpoints, forward flags or
// playbacks, myself, my channel or the sound link change; read without any lock of the client
// by the voice sender (the encoder thread) and the voice receiver (the client thread).
struct VoiceRoutes {
    std::shared_ptr<CSoundSocket> socket; // kept open for as long as a reader holds the table
    asio::ip::udp::endpoint server;       // the server's sound endpoint
    uint16_t myId = 0;
    bool linkUp = false;            // the sound link is up: voice may be sent
    bool sendOpus = false;          // I send Opus to the users who take it (and Speex to the rest)
    std::vector<VoiceRoute> routes; // in ascending id order

    // The route of a user, or null.
    const VoiceRoute* Find(int32_t userId) const;
    // Whether the user of the route is sent Opus (else Speex).
    bool SendsOpusTo(const VoiceRoute& route) const { return sendOpus && route.opus; }
};

// Voice goes straight to at most this many users of one address and of all addresses; the
// rest goes through the server, which relays it only within the speaker's channel. So a server
// that announces thousands of users at one address cannot make a talking client flood it.
inline constexpr std::size_t kMaxDirectVoicePerAddress = 4;
inline constexpr std::size_t kMaxDirectVoiceInAll = 64;

// Turns the direct routes beyond those bounds (in ascending id order) into forwarded ones.
void CapDirectRoutes(std::vector<VoiceRoute>& routes, std::size_t perAddress = kMaxDirectVoicePerAddress,
                     std::size_t inAll = kMaxDirectVoiceInAll);

// Where the current table is published (no lock of the client plays a part in reading it).
// Thread contract: Load from any thread; Store by the voice link, under its playback lock.
using CVoiceRoutesSlot = CSnapshotSlot<VoiceRoutes>;

} // namespace parlavox
