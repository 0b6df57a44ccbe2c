#pragma once

#include <filesystem>
#include <optional>

namespace parlavox {

// The folder an XDG base-directory variable ($XDG_CONFIG_HOME, $XDG_STATE_HOME) names, or
// nothing when it is unset, empty or relative: the XDG Base Directory rules say a relative one
// is ignored, and the default under the home folder is used instead.
inline std::optional<std::filesystem::path> XdgBaseFolder(const char* value)
{
    if (value == nullptr || value[0] == '\0') {
        return std::nullopt;
    }
    std::filesystem::path folder(value);
    if (!folder.is_absolute()) {
        return std::nullopt;
    }
    return folder;
}

} // namespace parlavox
