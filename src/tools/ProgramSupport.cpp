#include "tools/ProgramSupport.h"

#include <pthread.h>

#include <fstream>

namespace parlavox {

std::string VersionText(const std::string& program)
{
    return program + " " PARLAVOX_VERSION;
}

std::optional<std::string> ReadFirstLine(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::string line;
    std::getline(file, line);
    if (file.bad()) {
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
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
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

int WaitForStopSignal(const sigset_t& stopSignals)
{
    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0) {
    }
    return signal;
}

} // namespace parlavox
