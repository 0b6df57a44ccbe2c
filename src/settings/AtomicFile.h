#pragma once

#include "common/Result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace parlavox {

// Replaces the file at `path` by `content` so that the file is, at every moment and after a
// crash, either the old or the new version: the bytes go to a temporary file in the same
// folder, which is flushed to disk and then renamed over the old file. The new file has
// `mode`. On failure the old file is untouched, the temporary file is removed, and the Failure
// says what went wrong ("Unable to replace "path": ..."), the system's words as its cause.
Result<void> WriteFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t mode);

// Like WriteFileAtomically, but never replaces a file: it fails when `path` exists. A
// concurrent creator cannot be overwritten, and nobody sees a partly written file.
Result<void> CreateFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t mode);

} // namespace parlavox
