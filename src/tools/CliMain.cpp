// parlavox-cli: the headless client. It connects to a Parlavox server, logs in, joins a channel,
// takes commands on standard input and prints every notice on standard output; its microphone
// can be a WAVE file and what its speaker plays can be written to one. Run with --help.

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "security/KnownServers.h"
#include "settings/DataFolder.h"
#include "tools/CliOptions.h"
#include "tools/CliSession.h"
#include "tools/ProgramSupport.h"

int main(int argc, char** argv)
{
    parlavox::CliParseResult parsed = parlavox::ParseCliOptions(argc, argv, std::getenv("PARLAVOX_PASSWORD"));
    std::cout << parsed.output << std::flush;
    std::cerr << parsed.errors << std::flush;
    if (!parsed.options) {
        return parsed.exitCode;
    }
    // The pins live in the data folder the desktop program uses; without one the servers'
    // keys are met as new at every run, as they were before pins existed.
    if (const parlavox::Result<std::filesystem::path> folder = parlavox::DefaultDataFolder(); folder) {
        parsed.options->knownServersFile = (*folder / parlavox::kKnownServersFileName).string();
    } else {
        std::cerr << "parlavox-cli: the servers' keys cannot be pinned: " << folder.GetFailure().message
                  << "\n";
    }

    // SIGINT and SIGTERM end the session like `quit`; they are taken by sigwait on a thread of
    // their own, and every thread started from here inherits the mask.
    const sigset_t stopSignals = parlavox::BlockStopSignals();

    parlavox::CCliSession session(*parsed.options, std::cout, std::cerr, STDIN_FILENO);
    std::thread signalWaiter([&session, stopSignals] {
        parlavox::WaitForStopSignal(stopSignals);
        session.RequestStop();
    });
    const int status = session.Run();
    // Wakes the waiter if no signal came; a stop request to an ended session changes nothing.
    pthread_kill(signalWaiter.native_handle(), SIGTERM);
    signalWaiter.join();
    return status;
}
