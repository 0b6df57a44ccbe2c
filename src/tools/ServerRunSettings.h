#pragma once

#include <optional>
#include <string>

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
                                                       const std::string& defaultName, ServerSettingsFault& fault);

} // namespace parlavox
