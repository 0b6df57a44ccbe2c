#pragma once

#include <filesystem>

namespace parlavox {

class CSettingsFile;
class IPrompt;

// The start-up load of the settings file, before anything reads a setting:
// 1. A missing file is created with the default document; when that fails the user is told
//    "Error creating the settings file "Parlavox.xml"" and every setter fails for the run.
// 2. A file that cannot be loaded because it is damaged brings up the question whether to create
//    a new one. Yes replaces it by the default document ("Unable to create settings file" when
//    that fails). No goes on with an empty document that is not tied to the file, so the
//    damaged file stays as it is for the user to mend; settings then are not saved for this run.
// 3. A file that fails to load without a fault (an empty file) is used as an empty document,
//    without asking.
// Thread contract: the user-interface thread (the prompt's).
void LoadSettingsAtStartup(CSettingsFile& settings, const std::filesystem::path& fileName, IPrompt& prompt);

} // namespace parlavox
