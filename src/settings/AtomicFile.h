#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace parlavox {

// Replaces the file at `path` by `content` so that the file is, at every moment and after a
// crash, either the old or the new version: the bytes go to a temporary file in the same
// folder, which is flushed to disk and then renamed over the old file. The new file has
// `mode`. On failure the old file is untouched, the temporary file is removed, and `error` says
// what went wrong (and `errorNumber`, when given, holds its errno).
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t mode,
                         std::string& error, int* errorNumber = nullptr);

// Like WriteFileAtomically, but never replaces a file: false (with `error`) when `path` exists.
// A concurrent creator cannot be overwritten, and nobody sees a partly written file.
bool CreateFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t mode,
                          std::string& error);

} // namespace parlavox
