#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/Result.h"
#include "server/SendQueue.h"

namespace parlavox {

// A history file read back: the channel's lines, oldest first, and what went wrong on the way
// (a file that could not be read, or one set aside as corrupt), as one log line each.
struct LoadedChannelHistory {
    std::vector<std::string> lines;
    std::vector<std::string> problems;
};

// The chat history of permanent channels on disk: one file per channel in `folder` (made with
// mode 0700 when missing), named after a hash of the channel's path, which the file names again
// in its first line. Each further line is a kept chat line exactly as a newcomer is sent it.
// A file is replaced as a whole and atomically, so after a crash it is the old or the new one.
// Not thread-safe: used on the server thread only.
class CChannelHistoryFolder {
public:
    // A file longer than this is not read (a channel's bound, escaped text and all, fits).
    static constexpr std::size_t kMaxFileBytes = 256 * 1024;

    explicit CChannelHistoryFolder(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    // The channel's kept lines; none when there is no file. A file that is not a history of
    // this channel, or holds a line that is no chat line of it, is renamed aside (".corrupt"
    // behind its name) and the problem says so; the channel then starts without history.
    LoadedChannelHistory Load(const std::string& channel) const;
    // Replaces the channel's file by `lines` (no lines: the file is removed).
    Result<void> Save(const std::string& channel, const std::vector<SharedLine>& lines) const;

    std::filesystem::path FileOf(const std::string& channel) const;

private:
    std::filesystem::path m_folder;
};

} // namespace parlavox
