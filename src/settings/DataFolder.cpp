/*
 * Works out which folder holds the program's files for this user and makes sure it exists.
 * DefaultDataFolder reads the environment, takes the home from the password database when $HOME is
 * unset, and lets ChooseDataFolder pick a path without touching the disk. The choice then goes to
 * EnsureDataFolder, and the path is returned only when that succeeds. An empty path means that
 * nothing usable was found, and it ends the work before a folder is made.
 */
#include "settings/DataFolder.h"

#include "common/XdgFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace parlavox {

namespace {

bool IsSet(const char* value)
{
    return value != nullptr && value[0] != '\0';
}

// The home folder from the password database, for a process started without $HOME.
std::string HomeFromPasswordDatabase()
{
    // sysconf may answer -1 when the system names no limit, and 16384 bytes stand in for it. A
    // record that does not fit makes getpwuid_r fail, and the result is then empty.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd record{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        !IsSet(found->pw_dir)) {
        return {};
    }
    // The conversion to std::string copies the text while `buffer`, which pw_dir points into, is
    // still alive.
    return found->pw_dir;
}

} // namespace

std::filesystem::path ChooseDataFolder(const char* parlavoxHome, const char* xdgConfigHome, const char* home)
{
    if (IsSet(parlavoxHome)) {
        return parlavoxHome;
    }
    if (const auto xdg = XdgBaseFolder(xdgConfigHome)) {
        return *xdg / "parlavox";
    }
    if (IsSet(home)) {
        return std::filesystem::path(home) / ".config" / "parlavox";
    }
    return {};
}

Result<void> EnsureDataFolder(const std::filesystem::path& folder)
{
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) {
        return {};
    }
    // Something else in its place makes mkdir fail with EEXIST and is found below; a folder that
    // another process made meanwhile is taken.
    const Failure notAFolder{"The data folder \"" + folder.string() + "\" is not a folder"};
    const std::filesystem::path parent = folder.parent_path();
    if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) {
        // Missing parents get the mode that the umask leaves them; only the last folder is
        // narrowed to 0700.
        std::filesystem::create_directories(parent, ec);
        if (ec) {
            return Failure{"Unable to create the folder \"" + parent.string() + "\": " + ec.message(),
                           ec.message()};
        }
    }
    if (mkdir(folder.c_str(), 0700) == 0) {
        chmod(folder.c_str(), 0700); // exactly 0700, whatever the umask
    } else if (errno != EEXIST) {
        const std::string cause = std::strerror(errno);
        return Failure{"Unable to create the data folder \"" + folder.string() + "\": " + cause, cause};
    }
    if (!std::filesystem::is_directory(folder, ec)) {
        return notAFolder;
    }
    return {};
}

Result<std::filesystem::path> DefaultDataFolder()
{
    const char* home = std::getenv("HOME");
    std::string homeFallback;
    if (!IsSet(home)) {
        homeFallback = HomeFromPasswordDatabase();
        // `homeFallback` lives outside this block so that the pointer is still valid when
        // ChooseDataFolder uses it.
        home = homeFallback.c_str();
    }
    std::filesystem::path folder =
        ChooseDataFolder(std::getenv("PARLAVOX_HOME"), std::getenv("XDG_CONFIG_HOME"), home);
    if (folder.empty()) {
        return Failure{"No data folder: set PARLAVOX_HOME or HOME"};
    }
    if (const Result<void> made = EnsureDataFolder(folder); !made) {
        return made.GetFailure();
    }
    return folder;
}

} // namespace parlavox
