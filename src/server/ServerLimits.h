#pragma once

#include <cstddef>

#include "protocol/LineAssembler.h"

namespace parlavox {

// The longest ban an admin's kick gives, in minutes (a year).
inline constexpr int kMaxBanMinutes = 365 * 24 * 60;

// Threads a configuration may give the sound port's relay.
constexpr int kMaxRelayThreads = 64;

// Bounds on what one peer can make the server hold or send.

// A connection whose unsent lines exceed this is closed: its peer has stopped reading.
inline constexpr std::size_t kMaxQueuedSendBytes = 256 * 1024;

// Text messages are dropped for a recipient with this much unsent: any user can message any
// other, and a flood faster than the recipient reads would otherwise make the server close the
// recipient's connection by the bound above.
inline constexpr std::size_t kMaxQueuedBytesForMessages = kMaxQueuedSendBytes / 4;
// Presence lines (everyone in view) wait while a reader has this much unsent, as messages to it
// are dropped then: a reader that does not keep up is told the latest state of each user once it
// has taken what waits, instead of every change and a closed connection (a presence line is at
// most about 1.6 KiB).
inline constexpr std::size_t kPresenceHoldBytes = kMaxQueuedBytesForMessages;

// Attempts of one user (joins, a login) that wait out its hold at most, answered in the order
// sent; one more is refused.
inline constexpr std::size_t kMaxHeldStepsPerUser = 4;

// The longest line either side can receive (terminator included).
inline constexpr std::size_t kMaxLineLength = CLineAssembler::kMaxLineLength;

// Longest accepted values, counted as written on the wire (escaped). They keep every line the
// server builds from them (adduser carries a nickname, a path and a status message together)
// below kMaxLineLength, and they bound the channel tree one user can grow: a path this long
// reaches at most 127 levels.
inline constexpr std::size_t kMaxNickLength = 255;
inline constexpr std::size_t kMaxStatusMessageLength = 1023;
inline constexpr std::size_t kMaxChannelPathLength = 255;
inline constexpr std::size_t kMaxTopicLength = 255;
// The server's own name, sent in welcome and serverupdate.
inline constexpr std::size_t kMaxServerNameLength = 255;

// Users logged in at once that a configuration may allow: every user id (1 to 32766).
inline constexpr int kMaxUsers = 32766;

// Connections from one address, all of them and those not logged in yet. Ids and descriptors
// are shared by everybody, so one host could otherwise take them all (and keep them with ping)
// and lock every other user out; a group behind one router still fits. Peers on 127.0.0.1 and
// ::1, the machine's own programs and tunnels ending on it, are not counted unless asked.
inline constexpr int kMaxConnectionsPerAddress = 64;
inline constexpr int kMaxPendingPerAddress = 16;

// Channels below the root, all users together. Each logged-in user keeps a whole branch alive
// (up to 127 levels), so without a bound on the total a few logins could grow the tree without
// end; and a newcomer is sent the whole tree in one burst, which must stay well inside
// kMaxQueuedSendBytes (an addchannel line is at most about 600 bytes).
inline constexpr int kMaxChannels = 256;

// The deepest level below the root at which a join creates a channel: a user keeps at most
// this many channels alive, so it takes 32 users to fill kMaxChannels.
inline constexpr int kMaxJoinDepth = 8;

static_assert(kMaxChannels * (kMaxChannelPathLength + kMaxTopicLength + 80) < kMaxQueuedSendBytes);

} // namespace parlavox
