#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace parlavox {

// The manual's file name inside its folder.
inline constexpr const char* kManualFileName = "Readme.html";

// Where the manual lies beside the program in `programFolder`: "manual/Readme.html" next to it
// (the build tree), or "../share/parlavox/manual/Readme.html" (an installed program). Nothing
// when neither file exists.
std::optional<std::filesystem::path> FindManual(const std::filesystem::path& programFolder);

// The program's web address set at build time (PARLAVOX_WEBSITE); empty when none was set.
std::string GetWebsiteAddress();

} // namespace parlavox
