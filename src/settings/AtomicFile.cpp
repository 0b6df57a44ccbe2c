#include "settings/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parlavox {

namespace {

// "Unable to write "path": No space left on device", the system's words as the cause.
Failure Describe(const char* what, const std::filesystem::path& path, int errorNumber)
{
    const std::string cause = std::strerror(errorNumber);
    return Failure{std::string(what) + " \"" + path.string() + "\": " + cause, cause};
}

bool WriteAll(int fd, std::string_view content)
{
    while (!content.empty()) {
        ssize_t written = write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        content.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// Makes the rename itself durable; a failure here leaves a complete file behind, so it is not
// reported.
void SyncFolder(const std::filesystem::path& folder)
{
    int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Writes `content` to a new hidden file beside `path` and flushes it to disk. Returns its path;
// on failure nothing is left behind.
Result<std::filesystem::path> WriteTemporary(const std::filesystem::path& path, std::string_view content,
                                             mode_t mode)
{
    std::string hiddenName = ".";
    hiddenName.append(path.filename().string()).append(".XXXXXX");
    std::string pattern = (path.parent_path() / hiddenName).string();
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        return Describe("Unable to create a temporary file for", path, errno);
    }
    const std::filesystem::path temporary = pattern;
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, content) && fsync(fd) == 0;
    int failure = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        unlink(temporary.c_str());
        return Describe("Unable to write", temporary, failure);
    }
    return temporary;
}

} // namespace

Result<void> WriteFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t mode)
{
    const Result<std::filesystem::path> temporary = WriteTemporary(path, content, mode);
    if (!temporary) {
        return temporary.GetFailure();
    }
    if (rename(temporary->c_str(), path.c_str()) != 0) {
        const Failure failure = Describe("Unable to replace", path, errno);
        unlink(temporary->c_str());
        return failure;
    }
    SyncFolder(path.parent_path());
    return {};
}

Result<void> CreateFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t mode)
{
    const Result<std::filesystem::path> temporary = WriteTemporary(path, content, mode);
    if (!temporary) {
        return temporary.GetFailure();
    }
    // link() fails when the name exists, so an existing file is never replaced.
    const bool linked = link(temporary->c_str(), path.c_str()) == 0;
    const int linkError = errno;
    unlink(temporary->c_str());
    if (!linked) {
        return Describe("Unable to create", path, linkError);
    }
    SyncFolder(path.parent_path());
    return {};
}

} // namespace parlavox
