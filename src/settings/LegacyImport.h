#pragma once

#include "common/Result.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace parlavox {

class CSettingsFile;

// At most this many latest hosts are taken from the legacy file, so a damaged count cannot make
// the import run for ever.
inline constexpr int32_t kMaxImportedLatestHosts = 100;

// Copies every value the earlier generation of the program kept in its INI file ("Parlavox2.ini")
// into the settings, which must already be loaded or created: each value is written with its
// setter, the file's latest hosts are appended (its entry 0 ends last, as the most recent), and
// the root's version is set. The INI file is deleted only when that final save succeeded, so
// the values are never lost from both files; otherwise the import runs again at the next start.
// An INI file that exists but cannot be read is left alone and nothing is imported.
// Fails, saying why, unless the settings were saved and the INI file deleted.
//
// Thread contract: the settings' thread.
Result<void> ImportLegacySettings(CSettingsFile& settings, const std::filesystem::path& iniFile);

} // namespace parlavox
