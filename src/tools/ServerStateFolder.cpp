/*
 * Tries the environment values in order of preference and looks at the next one only when the last
 * gave no folder.
 */
#include "tools/ServerStateFolder.h"

#include <string_view>

#include "common/XdgFolder.h"

namespace parlavox {

std::filesystem::path ChooseServerStateFolder(const char* stateDirectory, const char* xdgStateHome,
                                              const char* home)
{
    const auto set = [](const char* value) { return value != nullptr && value[0] != '\0'; };
    if (set(stateDirectory)) {
        const std::string_view folders(stateDirectory);
        // Without a colon find gives npos and substr takes the whole string. "/a:/b" gives "/a";
        // ":/b" gives an empty first part and falls through to the next choice.
        const std::string_view first = folders.substr(0, folders.find(':'));
        if (!first.empty()) {
            return std::filesystem::path(first);
        }
    }
    if (const auto xdg = XdgBaseFolder(xdgStateHome)) {
        return *xdg / "parlavox-server";
    }
    if (set(home)) {
        return std::filesystem::path(home) / ".local" / "state" / "parlavox-server";
    }
    return {};
}

} // namespace parlavox
