#pragma once

#include <asio/socket_base.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "common/Notice.h"
#include "common/Result.h"
#include "common/Timing.h"
#include "server/BanList.h"
#include "server/RelayFigures.h"
#include "server/ChannelHistory.h"
#include "server/ServerLimits.h"
#include "server/ServerLog.h"

namespace parlavox {
class CServerIdentity;
}

namespace parlavox {

// What a server is given besides its name, password and ports.
struct ServerOptions {
    INoticeSink* window = nullptr; // gets ServerStartFailed; may be null
    IServerLog* log = nullptr;     // may be null
    const IClock* clock = nullptr; // the tick clock; null: the steady clock
    Timing timing = Timing::Default();
    // Connections waiting to be accepted. A backlog of 5 makes a crowd that connects at once
    // (a restarted server, a class) wait for seconds of SYN retries, so room for every user
    // there can be; the system holds at most net.core.somaxconn of them (the log says so).
    int listenBacklog = kMaxUsers;
    // Channels below the root; a join that would create one more is refused with error 302.
    int maxChannels = kMaxChannels;
    // Levels below the root a join may create a channel at, so that a few users, each keeping
    // a deep branch alive, cannot take the bound of all channels from everybody (error 302).
    int maxJoinDepth = kMaxJoinDepth;
    // Connections from one address; beyond them a new connection is closed before any line.
    int maxConnectionsPerAddress = kMaxConnectionsPerAddress;
    int maxPendingPerAddress = kMaxPendingPerAddress; // not logged in
    // 127.0.0.1 and ::1 are counted too (the rest of 127.0.0.0/8 always is).
    bool limitLoopback = false;
    // How long dropping the server waits for its thread to end (connections closing after quit
    // linger up to CUserSocket::kLingerLimitMs); a thread still running then is left to end alone.
    std::chrono::milliseconds endWait{5000};
    // The local IPv4 address both sockets are bound to; empty: every address of the machine.
    std::string bindAddress;
    // Threads that relay the sound port, each with a socket of its own on it; 0: one per two
    // cores, one to four.
    int relayThreads = 0;
    // The chat lines each channel keeps for newcomers; with Disk those of permanent channels are
    // also kept in `channelHistoryFolder` (read when a channel becomes permanent, written within
    // a second of a change and when the server stops).
    ChannelHistoryMode channelHistory = ChannelHistoryMode::Memory;
    std::filesystem::path channelHistoryFolder;
    ChannelHistoryBounds historyBounds;
};

// A channel that stays while the server runs, also when its last user leaves.
struct PermanentChannel {
    std::string path; // "/Lobby/"; the channels on the way to it are created as needed
    std::string topic;
    std::string password; // empty: anybody may join
};

// What a running server's configuration may change.
struct ServerSettings {
    // Sent to each user after its login, as a message from id 0 (no user has that id); one
    // line, without line breaks.
    std::string welcome;
    // Users logged in at once; one more login is refused with error 303. 0: no bound.
    int maxUsers = 0;
    std::vector<PermanentChannel> channels;
    // Given with `adminlogin`, it makes a user an admin for the session: kicks in every channel,
    // bans with a kick, removes channels. Empty: nobody can be one.
    std::string adminPassword;
    // Connections from these are refused with error 303; users already in are removed.
    std::vector<BanRule> bans;
    // Offers "everyone in view" (ext::AllUsers): clients that use it are told where every
    // logged-in user is. False keeps each user's view to its own channel, as plain clients have it.
    bool showAllUsers = true;
    // No user's address is announced to the others (relay-only): every line describing a user
    // carries 0.0.0.0 and sound port 0, and all voice goes through the server. A change applies
    // to the lines sent after it.
    bool hideAddresses = false;
    // What the server shows in the TLS handshake of the tls extension; null: tls is not offered.
    // A new one applies to the connections that come after it.
    std::shared_ptr<const CServerIdentity> identity;
    // A `protocol` line outside TLS gets error 308 and the connection is closed.
    bool requireEncryption = false;
};

// Figures of a running server, for status displays and measurements.
struct ServerStats {
    int32_t users = 0;    // connected, logged in or not
    int32_t loggedIn = 0; // of those, logged in
    uint64_t relayedDatagrams = 0;
    uint64_t controlWrites = 0; // send calls on the control connections so far
    // Control connections closed so far, by the server or once the peer closed its side; a
    // connection that lingers to deliver its last lines counts when it is closed, after the users
    // count has dropped.
    uint64_t closedConnections = 0;
    TrafficCount soundTraffic; // the sound port's, so far
    // The relay over the last Timing::serverFiguresSample (zero before the first).
    RelayFigures recent;
};

} // namespace parlavox
