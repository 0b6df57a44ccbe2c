/*
 * Holds the version text, the password file read and the signal handling: signals are blocked
 * first and then taken synchronously by a waiting thread.
 */
#include "tools/ProgramSupport.h"

#include <pthread.h>

#include "common/NamedFile.h"

namespace parlavox {

std::string VersionText(const std::string& program)
{
    return program + " " PARLAVOX_VERSION;
}

Result<std::string> ReadPasswordFile(const std::string& path)
{
    return ReadNamedFirstLine(path, kMaxPasswordFileLine);
}

sigset_t BlockStopSignals()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return stopSignals;
}

sigset_t BlockStopAndReloadSignals()
{
    sigset_t signals = BlockStopSignals();
    sigaddset(&signals, SIGHUP);
    // SIG_BLOCK adds to the mask, so blocking SIGINT and SIGTERM a second time changes nothing.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

int WaitForStopSignal(const sigset_t& stopSignals)
{
    int signal = 0;
    // sigwait returns an error number on failure, and signal is set only when it returns 0.
    while (sigwait(&stopSignals, &signal) != 0) {
    }
    return signal;
}

} // namespace parlavox
