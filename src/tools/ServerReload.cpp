/*
 * Compares two sets of settings field by field and turns the differences into one sentence. The
 * key list from the first function feeds the second, and an empty list gives an empty text.
 */
#include "tools/ServerReload.h"

namespace parlavox {

std::vector<std::string> KeysNeedingRestart(const ServerRunSettings& running, const ServerRunSettings& loaded)
{
    std::vector<std::string> keys;
    const auto note = [&keys](bool changed, const char* key) {
        if (changed)
            keys.emplace_back(key);
    };
    note(loaded.hostPort != running.hostPort, "host-port");
    note(loaded.soundPort != running.soundPort, "sound-port");
    note(loaded.bindAddress != running.bindAddress, "bind-address");
    note(loaded.relayThreads != running.relayThreads, "relay-threads");
    note(loaded.logFile != running.logFile, "log-file");
    note(loaded.channelHistory != running.channelHistory, "channel-history");
    return keys;
}

std::string RestartNeededText(const std::vector<std::string>& keys)
{
    if (keys.empty())
        return {};
    std::string list = keys.front();
    // The separator goes in front of each further key: " and " before the last, a comma before the
    // others, so three keys read "host-port, sound-port and log-file".
    for (std::size_t i = 1; i < keys.size(); ++i)
        list += (i + 1 == keys.size() ? " and " : ", ") + keys[i];
    return "SIGHUP: " + list + " changed; " + (keys.size() == 1 ? "it takes" : "they take") +
           " effect only with a restart";
}

} // namespace parlavox
