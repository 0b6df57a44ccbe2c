#include "settings/SettingsStartup.h"

#include "common/Prompt.h"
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

std::optional<std::filesystem::path> KeepDamagedSettingsFile(const std::filesystem::path& fileName,
                                                             std::string& error)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec)) {
        return std::filesystem::path(); // nothing in it to keep
    }
    const std::string stem = fileName.string() + ".damaged-" + FileNameTime();
    for (int count = 1; count <= kMaxDamagedNames; ++count) {
        const std::filesystem::path kept = count == 1 ? stem : stem + "-" + std::to_string(count);
        if (std::filesystem::symlink_status(kept, ec).type() != std::filesystem::file_type::not_found) {
            continue;
        }
        std::filesystem::rename(fileName, kept, ec);
        if (ec) {
            error = "Could not keep the damaged settings file as " + kept.string() + ": " + ec.message();
            return std::nullopt;
        }
        return kept;
    }
    error = "Could not keep the damaged settings file: every name for it is taken";
    return std::nullopt;
}

void LoadSettingsAtStartup(CSettingsFile& settings, const std::filesystem::path& fileName, IPrompt& prompt)
{
    std::error_code ec;
    const bool missing =
        std::filesystem::symlink_status(fileName, ec).type() == std::filesystem::file_type::not_found;
    if (missing) {
        if (!settings.CreateDefault(fileName)) {
            prompt.ShowMessage("Error creating the settings file \"Parlavox.xml\"", PromptIcon::Error);
        }
        return;
    }
    if (settings.Load(fileName) || !settings.HasError()) {
        return;
    }
    if (prompt.AskYesNo("Unable to load the \"Parlavox.xml\" settings file.\r\nCreate a new one?")) {
        std::string error;
        if (!KeepDamagedSettingsFile(fileName, error)) {
            prompt.ShowMessage(
                error + ".\r\nThe file stays as it is, and the settings are not saved for this run.",
                PromptIcon::Error);
            settings.ForgetFileName();
            return;
        }
        if (!settings.CreateDefault(fileName)) {
            prompt.ShowMessage("Unable to create settings file", PromptIcon::Error);
        }
        return;
    }
    settings.ForgetFileName();
}

} // namespace parlavox
