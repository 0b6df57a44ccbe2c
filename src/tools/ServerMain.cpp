// parlavox-server: the hosted server without a desktop. It takes its settings from a
// configuration file (--config) and its command line, logs to standard error or --log-file,
// re-reads the configuration and reopens the log on SIGHUP, and stops on SIGINT or SIGTERM
// after sending quit to every user. Exit status: 0 after a signal, 1 when a port cannot be
// opened, 2 for bad arguments or a configuration, password or log file that cannot be used. With
// --map-ports it also opens its ports on the router while it serves. Started by systemd as a
// Type=notify service it tells the manager when it serves, reloads, and how many users it has;
// --check-config FILE only checks a configuration file (for the unit's ExecReload);
// --fingerprint prints the fingerprint of the server's key, made in its state folder when there
// is none yet.

#include <CLI/CLI.hpp>

#include <sys/resource.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "security/ServerIdentity.h"
#include "server/JournalStream.h"
#include "server/ServerLog.h"
#include "server/ServerName.h"
#include "server/ServerThread.h"
#include "tools/ProgramArguments.h"
#include "tools/ProgramSupport.h"
#include "tools/ServerPortMap.h"
#include "tools/ServerReload.h"
#include "tools/ServerRunSettings.h"
#include "tools/ServerStateFolder.h"
#include "tools/ServiceNotifier.h"

namespace {

constexpr const char* kProgram = "parlavox-server";

// How often the service's status (the users logged in) is brought up to date under systemd.
constexpr long kServiceStatusSeconds = 2;

// A failure before the log is open, on standard error; marked as an error for the journal
// when it reads standard error.
void PrintFailure(const std::string& text)
{
    const bool journal = parlavox::IsJournalStream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO);
    std::fprintf(stderr, "%s%s: %s\n", journal ? SD_ERR : "", kProgram, text.c_str());
}

// --check-config FILE: loads the file as a start would, with nothing from the command line
// laid over it. 0 when a server could start with it; otherwise 2 with "file:line: what".
int CheckConfig(const std::string& file, const std::string& defaultName)
{
    parlavox::ServerCommandLine check;
    check.configFile = file;
    parlavox::ServerSettingsFault fault;
    if (!parlavox::LoadServerRunSettings(check, nullptr, defaultName, fault)) {
        PrintFailure(fault.text);
        return parlavox::kExitArgumentError;
    }
    std::printf("%s: the configuration is good\n", file.c_str());
    return 0;
}

std::filesystem::path StateFolder()
{
    return parlavox::ChooseServerStateFolder(std::getenv("STATE_DIRECTORY"), std::getenv("XDG_STATE_HOME"),
                                             std::getenv("HOME"));
}

// --fingerprint: the fingerprint of the key certificate-file and key-file of --config name, or
// else of the key in the state folder (made there when missing), on standard output, 0; else 2
// with what is wrong.
int PrintFingerprint(const parlavox::ServerCommandLine& commandLine, const std::string& defaultName)
{
    parlavox::ServerIdentityFiles files;
    if (commandLine.configFile) {
        parlavox::ServerCommandLine configOnly;
        configOnly.configFile = commandLine.configFile;
        parlavox::ServerSettingsFault fault;
        const auto run = parlavox::LoadServerRunSettings(configOnly, nullptr, defaultName, fault);
        if (!run) {
            PrintFailure(fault.text);
            return parlavox::kExitArgumentError;
        }
        files = run->identityFiles;
    }
    files.generatedFolder = StateFolder();
    const auto identity = parlavox::LoadRunIdentity(files);
    if (!identity) {
        PrintFailure(identity.GetFailure().message);
        return parlavox::kExitArgumentError;
    }
    std::printf("%s\n", (*identity)->Fingerprint().c_str());
    return 0;
}

// The identity named by `files`, at the start and at each reload, with its fingerprint logged.
parlavox::Result<std::shared_ptr<const parlavox::CServerIdentity>>
LoadIdentity(const parlavox::ServerIdentityFiles& files, parlavox::IServerLog& log)
{
    auto identity = parlavox::LoadRunIdentity(files);
    if (identity)
        log.Log("TLS offered; the server's key has the fingerprint " + (*identity)->Fingerprint());
    return identity;
}

// Waits for a signal of `signals`; under systemd at most kServiceStatusSeconds, so that the
// status can be brought up to date, then nothing.
std::optional<int> WaitForSignal(const sigset_t& signals, bool timed)
{
    if (!timed)
        return parlavox::WaitForStopSignal(signals);
    const timespec wait{kServiceStatusSeconds, 0};
    const int signal = sigtimedwait(&signals, nullptr, &wait);
    if (signal < 0)
        return std::nullopt;
    return signal;
}

// A thousand users need more descriptors than the usual soft limit allows.
void RaiseOpenFilesLimit(parlavox::IServerLog& log)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        log.Warning(std::string("could not raise the open-files limit (") + std::strerror(errno) +
                    "); fewer users may connect");
}

template <typename T>
void AddOptional(CLI::App& app, const char* name, std::optional<T>& target, const char* description,
                 const CLI::Validator* check = nullptr)
{
    CLI::Option* option = app.add_option_function<T>(
        name, [&target](const T& value) { target = value; }, description);
    if (check != nullptr)
        option->check(*check);
}

// Loads the settings again on SIGHUP and hands the server what may change while it runs.
// `identity` is the one the server runs with; a new one that cannot be loaded leaves it.
void Reload(const parlavox::ServerCommandLine& commandLine, const parlavox::ServerRunSettings& running,
            const std::string& defaultName, parlavox::CServerCore& server, parlavox::CServerLogWriter& log,
            std::shared_ptr<const parlavox::CServerIdentity>& identity)
{
    std::string reopenError;
    if (!log.Reopen(reopenError))
        log.Error(reopenError + "; logging to standard error");
    if (!commandLine.configFile) {
        log.Log("SIGHUP: no configuration file to read again; the log was reopened");
        return;
    }
    parlavox::ServerSettingsFault fault;
    auto loaded = parlavox::LoadServerRunSettings(commandLine, std::getenv("PARLAVOX_SERVER_PASSWORD"),
                                                  defaultName, fault);
    if (!loaded) {
        log.Error("SIGHUP: the configuration was not changed: " + fault.text);
        return;
    }
    loaded->identityFiles.generatedFolder = running.identityFiles.generatedFolder;
    auto reloaded = LoadIdentity(loaded->identityFiles, log);
    if (reloaded)
        identity = *reloaded;
    else
        log.Error("SIGHUP: the server keeps its key and certificate: " + reloaded.GetFailure().message);
    loaded->settings.identity = identity;
    server.SetServerInfo(loaded->name, loaded->password);
    server.SetSettings(loaded->settings);
    log.Log("SIGHUP: configuration read again from " + *commandLine.configFile + "; name " +
            parlavox::LogQuoted(loaded->name) + ", " + std::to_string(loaded->settings.channels.size()) +
            " permanent channels");
    const std::string restart = parlavox::RestartNeededText(parlavox::KeysNeedingRestart(running, *loaded));
    if (!restart.empty())
        log.Warning(restart);
}

} // namespace

int main(int argc, char** argv)
{
    parlavox::ServerCommandLine commandLine;
    CLI::App app{"Parlavox server: hosts channels for Parlavox clients and relays their voice.\n"
                 "Settings come from the configuration file (--config, TOML; see parlavox-server(1))\n"
                 "and the options below, which override it. The server password is read from\n"
                 "--password-file (its first line) or else from the environment variable\n"
                 "PARLAVOX_SERVER_PASSWORD; without either it is empty.\n"
                 "SIGHUP reads the configuration again and reopens the log file; SIGINT and SIGTERM\n"
                 "stop the server. Exit status: 0 after a signal, 1 when a port cannot be opened,\n"
                 "2 for bad arguments or a configuration, password or log file that cannot be used.\n"
                 "Under systemd (Type=notify) it says when it serves, reloads and how many users it has.",
                 kProgram};
    app.set_version_flag("--version", parlavox::VersionText(kProgram), "Print the version and exit");
    const CLI::Validator anyPort = parlavox::PortNumber(0);
    AddOptional(app, "--config", commandLine.configFile, "Configuration file (TOML)");
    AddOptional(app, "--name", commandLine.name,
                "Server name shown to the users (default: this machine's host name)");
    AddOptional(app, "--host-port", commandLine.hostPort,
                "TCP port for control connections (default 10300); 0 lets the system choose", &anyPort);
    AddOptional(app, "--sound-port", commandLine.soundPort,
                "UDP port for sound (default 10301); 0 lets the system choose", &anyPort);
    AddOptional(app, "--bind-address", commandLine.bindAddress,
                "Local IPv4 address to listen on (default: every address)", &CLI::ValidIPV4);
    AddOptional(app, "--password-file", commandLine.passwordFile,
                "File whose first line is the server password");
    const CLI::Validator userRange = CLI::Range(1, parlavox::kMaxUsers);
    AddOptional(app, "--max-users", commandLine.maxUsers, "Users logged in at once (default: no bound)",
                &userRange);
    const CLI::Validator threadRange = CLI::Range(1, parlavox::kMaxRelayThreads);
    AddOptional(
        app, "--relay-threads", commandLine.relayThreads,
        "Threads relaying the sound port, each with a socket of its own on it (default: one per two cores, "
        "one to four)",
        &threadRange);
    AddOptional(app, "--log-file", commandLine.logFile,
                "Append the log to this file instead of standard error");
    std::optional<std::string> checkFile;
    AddOptional(app, "--check-config", checkFile,
                "Only check this configuration file and the password files it names: exit 0 when a server "
                "could start with it, else 2 with the line and what is wrong");
    bool fingerprint = false;
    app.add_flag("--fingerprint", fingerprint,
                 "Print the fingerprint of the server's key (SHA-256, made with its certificate in the state "
                 "folder when there is none yet) and exit");
    parlavox::ServerPortMapOptions portMap;
    parlavox::AddPortMapOptions(app, portMap);
    if (const auto exitCode = parlavox::ParseProgramArguments(app, argc, argv, std::cout, std::cerr))
        return *exitCode;

    const std::string defaultName = parlavox::DefaultServerName();
    if (checkFile)
        return CheckConfig(*checkFile, defaultName);
    if (fingerprint)
        return PrintFingerprint(commandLine, defaultName);
    parlavox::ServerSettingsFault fault;
    auto run = parlavox::LoadServerRunSettings(commandLine, std::getenv("PARLAVOX_SERVER_PASSWORD"),
                                               defaultName, fault);
    if (!run) {
        PrintFailure(fault.text);
        return fault.exitCode;
    }

    parlavox::CServerLogWriter log;
    if (!run->logFile.empty()) {
        std::string error;
        if (!log.Open(run->logFile, error)) {
            PrintFailure(error);
            return 2;
        }
    }

    run->identityFiles.generatedFolder = StateFolder();
    std::shared_ptr<const parlavox::CServerIdentity> identity;
    if (auto loaded = LoadIdentity(run->identityFiles, log)) {
        identity = *loaded;
    } else if (run->identityFiles.generatedFolder.empty() && run->identityFiles.certificateFile.empty()) {
        log.Warning("TLS not offered: " + loaded.GetFailure().message);
    } else {
        log.Error(loaded.GetFailure().message);
        if (!run->logFile.empty())
            PrintFailure(loaded.GetFailure().message);
        return parlavox::kExitArgumentError;
    }
    run->settings.identity = identity;
    if (run->settings.requireEncryption && !identity)
        log.Warning("require-encryption is set but TLS is not offered: no client can log in");

    // The signals are taken below; every thread started from here inherits the mask.
    const sigset_t signals = parlavox::BlockStopAndReloadSignals();
    RaiseOpenFilesLimit(log);

    parlavox::ServerOptions options;
    options.log = &log;
    options.bindAddress = run->bindAddress;
    options.relayThreads = run->relayThreads;
    options.channelHistory = run->channelHistory;
    if (options.channelHistory == parlavox::ChannelHistoryMode::Disk) {
        const std::filesystem::path folder = parlavox::ChooseServerStateFolder(
            std::getenv("STATE_DIRECTORY"), std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
        if (folder.empty()) {
            log.Warning("channel-history = \"disk\" but no state folder (set STATE_DIRECTORY or HOME): the "
                        "history is kept in memory only");
        } else {
            options.channelHistoryFolder = folder / "channel-history";
        }
    }
    parlavox::CServerThread owner(options);
    parlavox::CServerCore& server = owner.Core();
    server.SetSettings(run->settings);
    const parlavox::Result<void> started =
        server.Start(run->name, run->password, run->hostPort, run->soundPort);
    if (!started) {
        const std::string failure = started.GetFailure().message + ": " + started.GetFailure().cause;
        log.Error(failure);
        if (!run->logFile.empty())
            PrintFailure(failure);
        return 1;
    }
    std::printf("Parlavox server \"%s\" listening on TCP port %u and UDP port %u\n", run->name.c_str(),
                static_cast<unsigned>(server.GetHostPort()), static_cast<unsigned>(server.GetSoundPort()));
    std::fflush(stdout);
    parlavox::CServiceNotifier service;
    const auto status = [&server] {
        const parlavox::ServerStats stats = server.GetStats();
        return parlavox::ServiceStatus(stats.loggedIn, server.GetHostPort(), server.GetSoundPort(),
                                       stats.recent);
    };
    service.Ready(status());

    // The router is asked on threads of the mapper's own; serving does not wait for it.
    parlavox::CPortMapLog portMapLog(log);
    auto mapper =
        parlavox::StartPortMapping(portMap, portMapLog, server.GetHostPort(), server.GetSoundPort());

    for (;;) {
        const std::optional<int> signal = WaitForSignal(signals, service.Active());
        if (!signal) {
            service.Status(status());
            continue;
        }
        if (*signal == SIGHUP) {
            service.Reloading();
            Reload(commandLine, *run, defaultName, server, log, identity);
            service.Ready(status());
            continue;
        }
        log.Log(std::string("stopping on ") + (*signal == SIGINT ? "SIGINT" : "SIGTERM"));
        service.Stopping();
        break;
    }
    server.Stop();
    server.EndThread();
    mapper.reset(); // removes the mappings
    return 0;
}
