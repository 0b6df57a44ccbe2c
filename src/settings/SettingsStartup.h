#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace parlavox {

class CSettingsFile;
class IPrompt;

// The start-up load of the settings file, before anything reads a setting:
// 1. A missing file is created with the default document; when that fails the user is told
//    "Error creating the settings file "Parlavox.xml"" and every setter fails for the run.
// 2. A file that is not a settings document (CSettingsFile::HasError: damaged, NUL bytes, not
//    XML, not a regular file) brings up the question whether to create a new one. Yes keeps the
//    damaged file beside the new one (KeepDamagedSettingsFile) and writes the default document
//    ("Unable to create settings file" when that fails); when it cannot be kept, the user is told
//    and the run goes on as for No. No goes on with an empty document that is not tied to the
//    file, so the damaged file stays as it is for the user to mend; settings then are not saved
//    for this run.
// 3. An empty file is used as an empty document, without asking.
// Thread contract: the user-interface thread (the prompt's).
// Moves a damaged settings file that is a regular file aside, to "Parlavox.xml.damaged-DATE"
// (DATE the local time as 20261219-174513, with "-2" and on when that name is taken), and
// returns its new name; an empty path when there is nothing to keep (no regular file). Nothing,
// with `error`, when it cannot be moved.
std::optional<std::filesystem::path> KeepDamagedSettingsFile(const std::filesystem::path& fileName,
                                                             std::string& error);

void LoadSettingsAtStartup(CSettingsFile& settings, const std::filesystem::path& fileName, IPrompt& prompt);

} // namespace parlavox
