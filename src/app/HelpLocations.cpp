/*
 * Looks for the manual in the build tree's layout first and then in the installed one, and returns
 * the web address compiled into the program.
 */
#include "app/HelpLocations.h"

#include <system_error>

#ifndef PARLAVOX_WEBSITE
// Keeps the file compiling when the build defines no address.
#define PARLAVOX_WEBSITE ""
#endif

namespace parlavox {

std::optional<std::filesystem::path> FindManual(const std::filesystem::path& programFolder)
{
    const std::filesystem::path candidates[] = {
        programFolder / "manual" / kManualFileName,
        programFolder / ".." / "share" / "parlavox" / "manual" / kManualFileName,
    };
    for (const std::filesystem::path& candidate : candidates) {
        std::error_code error;
        // The error_code overload reports an unreadable or missing path as false instead of
        // throwing, so the search goes on to the next candidate.
        if (std::filesystem::is_regular_file(candidate, error)) {
            return std::filesystem::weakly_canonical(candidate, error);
        }
    }
    return std::nullopt;
}

std::string GetWebsiteAddress()
{
    return PARLAVOX_WEBSITE;
}

} // namespace parlavox
