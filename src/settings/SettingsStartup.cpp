#include "settings/SettingsStartup.h"

#include "common/Prompt.h"
#include "settings/SettingsFile.h"

#include <system_error>

namespace parlavox {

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
        if (!settings.CreateDefault(fileName)) {
            prompt.ShowMessage("Unable to create settings file", PromptIcon::Error);
        }
        return;
    }
    settings.ForgetFileName();
}

} // namespace parlavox
