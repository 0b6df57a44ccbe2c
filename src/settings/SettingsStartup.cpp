/*
 * Brings the settings to a usable state at start-up and decides whether the run is tied to the
 * file. A missing file leads straight to a default document, and a loaded or empty one is used as
 * it is. For a damaged one the caller's answer decides: the file is first moved aside and then
 * replaced, or the settings let go of its name.
 */
#include "settings/SettingsStartup.h"

#include "settings/SettingsFile.h"

#include <chrono>
#include <ctime>
#include <system_error>

namespace parlavox {

namespace {

constexpr int kMaxDamagedNames = 100;

// "20261219-174513": the local time, for the name of a damaged file kept.
std::string FileNameTime()
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    char text[32] = "";
    if (localtime_r(&now, &local) != nullptr) {
        std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    }
    return text;
}

} // namespace

Result<std::filesystem::path> KeepDamagedSettingsFile(const std::filesystem::path& fileName)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec)) {
        return std::filesystem::path(); // nothing in it to keep
    }
    const std::string stem = fileName.string() + ".damaged-" + FileNameTime();
    // The first try has no number, the later ones run from "-2" to "-100".
    for (int count = 1; count <= kMaxDamagedNames; ++count) {
        const std::filesystem::path kept = count == 1 ? stem : stem + "-" + std::to_string(count);
        // The link itself is looked at, not its target, so a dangling link also counts as a taken
        // name. That matters because rename would replace what is there. A status that cannot be
        // read skips the name as well.
        if (std::filesystem::symlink_status(kept, ec).type() != std::filesystem::file_type::not_found) {
            continue;
        }
        std::filesystem::rename(fileName, kept, ec);
        if (ec) {
            return Failure{"Could not keep the damaged settings file as " + kept.string() + ": " +
                               ec.message(),
                           ec.message()};
        }
        return kept;
    }
    return Failure{"Could not keep the damaged settings file: every name for it is taken"};
}

Result<void> LoadSettingsAtStartup(CSettingsFile& settings, const std::filesystem::path& fileName,
                                   const std::function<bool()>& replaceDamaged)
{
    std::error_code ec;
    // A dangling link is not missing by this test, so it goes to Load instead of being written
    // through.
    const bool missing =
        std::filesystem::symlink_status(fileName, ec).type() == std::filesystem::file_type::not_found;
    if (missing) {
        if (!settings.CreateDefault(fileName)) {
            return Failure{"Error creating the settings file \"Parlavox.xml\""};
        }
        return {};
    }
    if (settings.Load(fileName) || !settings.HasError()) { // an empty file loads as an empty document
        return {};
    }
    if (!replaceDamaged()) {
        settings.ForgetFileName();
        return {};
    }
    // Must come before CreateDefault, which writes to the same path.
    const Result<std::filesystem::path> kept = KeepDamagedSettingsFile(fileName);
    if (!kept) {
        settings.ForgetFileName();
        return Failure{kept.GetFailure().message +
                           ".\r\nThe file stays as it is, and the settings are not saved for this run.",
                       kept.GetFailure().cause};
    }
    if (!settings.CreateDefault(fileName)) {
        return Failure{"Unable to create settings file"};
    }
    return {};
}

} // namespace parlavox
