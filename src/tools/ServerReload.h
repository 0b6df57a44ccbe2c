#pragma once

#include <string>
#include <vector>

#include "tools/ServerRunSettings.h"

namespace parlavox {

// The configuration keys whose new values a running server cannot take (host-port,
// sound-port, bind-address, relay-threads, log-file) that differ between what it runs with and
// what was read again, in the order of the configuration file's documentation.
std::vector<std::string> KeysNeedingRestart(const ServerRunSettings& running,
                                            const ServerRunSettings& loaded);

// "SIGHUP: host-port and log-file changed; they take effect only with a restart"; empty when
// `keys` is.
std::string RestartNeededText(const std::vector<std::string>& keys);

} // namespace parlavox
