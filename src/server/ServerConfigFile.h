#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/BanList.h"
#include "server/ChannelHistory.h"

namespace parlavox {

// A channel the configuration keeps: created when the server starts, never removed when empty.
struct ConfigChannel {
    std::string path; // "/Lobby/", normalised with its slashes
    std::string topic;
    std::string passwordFile; // empty: no password; a relative name is taken from the file's folder
    int line = 0;             // where it is written, for messages
};

// What a server configuration file holds. Every key is optional; what is missing keeps the
// program's default (or what its command line says, which overrides the file).
struct ServerConfig {
    std::optional<std::string> name;
    std::optional<std::string> passwordFile; // relative: from the file's folder
    std::optional<int> hostPort;
    std::optional<int> soundPort;
    std::optional<std::string> bindAddress;  // an IPv4 address
    std::optional<int> maxUsers;             // logged in at once, 1 and up
    std::optional<bool> hideAddresses;       // announce no user's address: all voice relayed
    std::optional<int> relayThreads;         // threads relaying the sound port, 1 to kMaxRelayThreads
    std::optional<std::string> welcome;      // sent to each user that logs in
    std::optional<std::string> logFile;      // relative: from the file's folder
    std::optional<std::string> adminPasswordFile; // relative: from the file's folder
    std::optional<bool> showAllUsers;             // offer everyone in view (default true)
    // The server's certificate (its chain after it) and key for TLS; relative: from the file's
    // folder. Neither: the key and certificate the server made in its state folder.
    std::optional<std::string> certificateFile;
    std::optional<std::string> keyFile;
    std::optional<bool> requireEncryption; // plain connections are refused (error 308)
    std::optional<ChannelHistoryMode> channelHistory; // "memory", "disk" or "off"; read at start
    std::vector<ConfigChannel> channels;
    std::vector<BanRule> bans; // [[ban]] tables
};

// The longest configuration file read; a longer one is refused unread.
inline constexpr std::size_t kMaxServerConfigBytes = 1024 * 1024;

// Reads the TOML file at `path` (a regular file of at most kMaxServerConfigBytes, opened without
// blocking). On failure returns nothing and sets `error` to one line that names the file, the
// line and what is wrong ("server.conf:4: host-port must be a whole number from 0 to 65535",
// "cannot read the configuration file server.conf: not a regular file (a FIFO)").
std::optional<ServerConfig> ReadServerConfigFile(const std::string& path, std::string& error);

// The same for text already read; `source` names it in messages and relative file names are
// taken from `folder`.
std::optional<ServerConfig> ParseServerConfig(std::string_view text, const std::string& source,
                                              const std::string& folder, std::string& error);

} // namespace parlavox
