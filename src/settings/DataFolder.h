#pragma once

#include "common/Result.h"

#include <filesystem>
#include <string>

namespace parlavox {

// The folder that holds the settings file, the password key and the legacy INI file.
inline constexpr const char* kSettingsFileName = "Parlavox.xml";
inline constexpr const char* kLegacyIniFileName = "Parlavox2.ini";
inline constexpr const char* kPasswordKeyFileName = "Parlavox.key";
// The configuration of the server the desktop program hosts (the format of parlavox-server's
// --config file).
inline constexpr const char* kServerConfigFileName = "server.conf";

// Chooses the data folder from the environment: `parlavoxHome` ($PARLAVOX_HOME), else
// `xdgConfigHome` ($XDG_CONFIG_HOME) + "/parlavox", else `home` ($HOME) + "/.config/parlavox".
// Null or empty values count as unset, and so does a relative $XDG_CONFIG_HOME. Empty when none
// is set. Pure; touches nothing.
std::filesystem::path ChooseDataFolder(const char* parlavoxHome, const char* xdgConfigHome, const char* home);

// Creates the folder (and missing parents) when it does not exist; the folder itself gets mode
// 0700, since it holds protected passwords and their key. An existing folder keeps its mode.
// Fails with its message when it cannot be made or is not a folder.
Result<void> EnsureDataFolder(const std::filesystem::path& folder);

// The data folder of this user from the environment (the home folder falls back to the password
// database when $HOME is unset), created when missing.
Result<std::filesystem::path> DefaultDataFolder();

inline std::filesystem::path SettingsFilePath(const std::filesystem::path& folder)
{
    return folder / kSettingsFileName;
}
inline std::filesystem::path LegacyIniFilePath(const std::filesystem::path& folder)
{
    return folder / kLegacyIniFileName;
}
inline std::filesystem::path PasswordKeyFilePath(const std::filesystem::path& folder)
{
    return folder / kPasswordKeyFileName;
}
inline std::filesystem::path ServerConfigFilePath(const std::filesystem::path& folder)
{
    return folder / kServerConfigFileName;
}

} // namespace parlavox
