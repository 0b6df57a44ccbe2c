#pragma once

#include <filesystem>

namespace parlavox {

// The folder where parlavox-server keeps what it makes for itself (its generated key and
// certificate): $STATE_DIRECTORY, which systemd sets for the unit's StateDirectory= (the first
// folder when it names several, separated by colons), else `xdgStateHome` ($XDG_STATE_HOME) +
// "/parlavox-server", else `home` ($HOME) + "/.local/state/parlavox-server". Null or empty
// values count as unset, and so does a relative $XDG_STATE_HOME; empty when none is set. Pure;
// touches nothing.
std::filesystem::path ChooseServerStateFolder(const char* stateDirectory, const char* xdgStateHome,
                                              const char* home);

} // namespace parlavox
