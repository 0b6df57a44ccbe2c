/*
 * Packs a command and a file path into the fixed block that one process sends another, unpacks it
 * at the far end, and builds that path from a command line. The encoder refuses a path the field
 * cannot hold, while the decoder checks only the block's size and leaves judging the command to
 * its caller.
 */
#include "app/HandOverBlock.h"

#include <algorithm>
#include <cstring>

namespace parlavox {

std::optional<HandOverBlock> EncodeHandOver(int32_t command, const std::string& path)
{
    if (path.size() > kMaxHandOverPath || path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    HandOverBlock block{};
    const auto value = static_cast<uint32_t>(command);
    // Lowest byte first whatever the machine's own order: command 1 becomes the bytes 1, 0, 0, 0.
    for (std::size_t i = 0; i < 4; ++i) {
        block[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    // The block starts zeroed and the path has at most 259 bytes, so a zero byte always follows
    // it.
    std::memcpy(block.data() + 4, path.data(), path.size());
    return block;
}

std::optional<HandOverRequest> DecodeHandOver(std::span<const uint8_t> block)
{
    if (block.size() != kHandOverBlockSize) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= static_cast<uint32_t>(block[i]) << (8 * i);
    }
    HandOverRequest request;
    request.command = static_cast<int32_t>(value);
    const std::span<const uint8_t> field = block.subspan(4, kMaxHandOverPath);
    // With no zero byte among the 259, end is the field's end and the whole field is the path.
    const auto end = std::find(field.begin(), field.end(), uint8_t{0});
    request.path.assign(field.begin(), end);
    return request;
}

std::string HostFileFromArguments(std::span<const std::string> arguments, const std::filesystem::path& startFolder)
{
    std::string joined;
    for (const std::string& argument : arguments) {
        if (!joined.empty()) {
            joined += ' ';
        }
        joined += argument;
    }
    // Removed after joining, so a quote may open in one argument and close in another. Arguments
    // of nothing but quotes leave an empty name.
    std::erase(joined, '"');
    if (joined.empty()) {
        return {};
    }
    const std::filesystem::path name(joined);
    return (name.is_absolute() ? name : startFolder / name).lexically_normal().string();
}

} // namespace parlavox
