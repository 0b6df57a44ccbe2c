#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/Result.h"
#include "security/ServerIdentity.h"
#include "server/ServerThread.h"

namespace parlavox {

// What parlavox-server's command line says; what it leaves out comes from --config or the
// defaults.
struct ServerCommandLine {
    std::optional<std::string> configFile;
    std::optional<std::string> name;
    std::optional<int> hostPort;
    std::optional<int> soundPort;
    std::optional<std::string> bindAddress;
    std::optional<std::string> passwordFile;
    std::optional<int> maxUsers;
    std::optional<int> relayThreads;
    std::optional<std::string> logFile;
};

// Everything a server runs with, the file and the command line laid together and the password
// files read.
struct ServerRunSettings {
    std::string name;
    std::string password;
    int hostPort = 10300;
    int soundPort = 10301;
    std::string bindAddress; // empty: every address
    std::string logFile;     // empty: standard error
    int relayThreads = 0;    // 0: one per two cores, one to four
    // Where the server's identity comes from: certificate-file and key-file, or (the caller sets
    // it) the state folder. ServerSettings::identity is loaded from them by LoadRunIdentity.
    ServerIdentityFiles identityFiles;
    ChannelHistoryMode channelHistory = ChannelHistoryMode::Memory;
    ServerSettings settings;
};

// How loading failed: a configuration that cannot be used (exit status 2) or a password file
// that cannot be read (status 1), with one line that says what and where.
struct ServerSettingsFault {
    int exitCode = 1;
    std::string text;
};

// Reads the configuration file (when the command line names one), lays the command line over
// it and reads the password files; the server password falls back to `environmentPassword`
// ($PARLAVOX_SERVER_PASSWORD, may be null) when no password file is named. `defaultName` is
// the name without --name or a name in the file.
std::optional<ServerRunSettings> LoadServerRunSettings(const ServerCommandLine& commandLine,
                                                       const char* environmentPassword,
                                                       const std::string& defaultName,
                                                       ServerSettingsFault& fault);

// The server's identity as `files` name it (LoadServerIdentity); without a configured pair and
// without a state folder: the failure says to set STATE_DIRECTORY or HOME.
Result<std::shared_ptr<const CServerIdentity>> LoadRunIdentity(const ServerIdentityFiles& files);

} // namespace parlavox
