#pragma once

#include "common/Result.h"

#include <filesystem>
#include <functional>
#include <string>

namespace parlavox {

class CSettingsFile;

// The question LoadSettingsAtStartup's caller asks about a damaged settings file.
inline constexpr const char* kDamagedSettingsQuestion =
    "Unable to load the \"Parlavox.xml\" settings file.\r\nCreate a new one?";

// The start-up load of the settings file, before anything reads a setting:
// 1. A missing file is created with the default document; when that fails it returns "Error
//    creating the settings file "Parlavox.xml"" and every setter fails for the run.
// 2. A file that is not a settings document (CSettingsFile::HasError: damaged, NUL bytes, not
//    XML, not a regular file) makes it call `replaceDamaged`, where the caller asks the user
//    kDamagedSettingsQuestion. Yes (true) keeps the damaged file beside the new one
//    (KeepDamagedSettingsFile) and writes the default document ("Unable to create settings
//    file" when that fails); when it cannot be kept, it returns why and the run goes on as for
//    No. No goes on with an empty document that is not tied to the file, so the damaged file
//    stays as it is for the user to mend; settings then are not saved for this run.
// 3. An empty file is used as an empty document, without asking.
// It shows nothing: the caller shows the Failure (the window as an error box).
// Thread contract: the caller's thread (the user interface's).
Result<void> LoadSettingsAtStartup(CSettingsFile& settings, const std::filesystem::path& fileName,
                                   const std::function<bool()>& replaceDamaged);

// Moves a damaged settings file that is a regular file aside, to "Parlavox.xml.damaged-DATE"
// (DATE the local time as 20261219-174513, with "-2" and on when that name is taken), and
// returns its new name; an empty path when there is nothing to keep (no regular file). "Could
// not keep the damaged settings file ..." when it cannot be moved.
Result<std::filesystem::path> KeepDamagedSettingsFile(const std::filesystem::path& fileName);

} // namespace parlavox
