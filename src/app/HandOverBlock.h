#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace parlavox {

// The block a later start of the program sends to the running copy: a 32-bit little-endian
// command (1: open a host entry file) and a 260-byte field holding the file name, ended by a
// zero byte.
inline constexpr std::size_t kHandOverBlockSize = 264;
inline constexpr std::size_t kHandOverPathField = 260;
inline constexpr std::size_t kMaxHandOverPath = kHandOverPathField - 1;
inline constexpr int32_t kOpenHostFileCommand = 1;

using HandOverBlock = std::array<uint8_t, kHandOverBlockSize>;

struct HandOverRequest {
    int32_t command = 0;
    std::string path;
};

// The block for `path`; nothing when the name does not fit (more than 259 bytes) or holds a
// zero byte, so that a name is never cut into the name of another file.
std::optional<HandOverBlock> EncodeHandOver(int32_t command, const std::string& path);

// Reads a block that came from another process: it must be exactly 264 bytes; the path is read
// up to its first zero byte and never past the field's 259th byte.
std::optional<HandOverRequest> DecodeHandOver(std::span<const uint8_t> block);

// The host entry file named by a command line: its arguments joined by spaces with every double
// quote removed (a name with spaces may come quoted or in pieces), made absolute against the
// folder the program was started in. Empty when there is no name.
std::string HostFileFromArguments(std::span<const std::string> arguments, const std::filesystem::path& startFolder);

} // namespace parlavox
