// parlavox-server: the hosted server without a desktop. It logs to standard error, stops on
// SIGINT or SIGTERM after sending quit to every user, and fails with status 1 when a port
// cannot be opened. With --map-ports it also opens its ports on the router while it serves.

#include <CLI/CLI.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "server/ServerLog.h"
#include "server/ServerThread.h"
#include "tools/ProgramSupport.h"
#include "tools/ServerPortMap.h"

namespace {

std::string HostName()
{
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0)
        return "Parlavox";
    return name;
}

// A thousand users need more descriptors than the usual soft limit allows.
void RaiseOpenFilesLimit(parlavox::IServerLog& log)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        log.Log("could not raise the open-files limit; fewer users may connect");
}

} // namespace

int main(int argc, char** argv)
{
    std::string name = HostName();
    int hostPort = 10300;
    int soundPort = 10301;
    std::string passwordFile;

    CLI::App app{"Parlavox server: hosts channels for Parlavox clients and relays their voice.\n"
                 "The server password is read from --password-file (its first line) or else from\n"
                 "the environment variable PARLAVOX_SERVER_PASSWORD; without either it is empty."};
    app.add_option("--name", name, "Server name shown to the users (default: this machine's host name)");
    app.add_option("--host-port", hostPort, "TCP port for control connections; 0 lets the system choose")
        ->check(CLI::Range(0, 65535));
    app.add_option("--sound-port", soundPort, "UDP port for sound; 0 lets the system choose")
        ->check(CLI::Range(0, 65535));
    app.add_option("--password-file", passwordFile, "File whose first line is the server password");
    parlavox::ServerPortMapOptions portMap;
    parlavox::AddPortMapOptions(app, portMap);
    CLI11_PARSE(app, argc, argv);

    std::string password;
    if (!passwordFile.empty()) {
        const auto read = parlavox::ReadFirstLine(passwordFile);
        if (!read) {
            std::fprintf(stderr, "Cannot read the password file %s\n", passwordFile.c_str());
            return 1;
        }
        password = *read;
    } else if (const char* fromEnvironment = std::getenv("PARLAVOX_SERVER_PASSWORD")) {
        password = fromEnvironment;
    }

    // The signals are taken below; every thread started from here inherits the mask.
    const sigset_t stopSignals = parlavox::BlockStopSignals();

    parlavox::CStderrServerLog log;
    RaiseOpenFilesLimit(log);

    parlavox::ServerOptions options;
    options.log = &log;
    parlavox::CServerThread server(options);
    if (!server.Start(name, password, hostPort, soundPort)) {
        std::fprintf(stderr, "%s\n", server.GetStartError().c_str());
        return 1;
    }
    std::printf("Parlavox server \"%s\" listening on TCP port %u and UDP port %u\n", name.c_str(),
                static_cast<unsigned>(server.GetHostPort()), static_cast<unsigned>(server.GetSoundPort()));
    std::fflush(stdout);

    // The router is asked on threads of the mapper's own; serving does not wait for it.
    parlavox::CPortMapLog portMapLog(log);
    auto mapper = parlavox::StartPortMapping(portMap, portMapLog, server.GetHostPort(), server.GetSoundPort());

    const int signal = parlavox::WaitForStopSignal(stopSignals);
    log.Log(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
    server.Stop();
    server.EndThread();
    mapper.reset(); // removes the mappings
    return 0;
}
