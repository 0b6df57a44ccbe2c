#include "settings/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parlavox {

namespace {

std::string Describe(const char* what, const std::filesystem::path& path, int errorNumber,
                     int* reported = nullptr)
{
    if (reported != nullptr) {
        *reported = errorNumber;
    }
    return std::string(what) + " \"" + path.string() + "\": " + std::strerror(errorNumber);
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

// Writes `content` to a new hidden file beside `path` and flushes it to disk. Returns its path,
// or an empty path (with `error`) on failure, in which case nothing is left behind.
std::filesystem::path WriteTemporary(const std::filesystem::path& path, std::string_view content, mode_t mode,
                                     std::string& error, int* errorNumber = nullptr)
{
    std::string hiddenName = ".";
    hiddenName.append(path.filename().string()).append(".XXXXXX");
    std::string pattern = (path.parent_path() / hiddenName).string();
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        error = Describe("Unable to create a temporary file for", path, errno, errorNumber);
        return {};
    }
    const std::filesystem::path temporary = pattern;
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, content) && fsync(fd) == 0;
    int failure = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        error = Describe("Unable to write", temporary, failure, errorNumber);
        unlink(temporary.c_str());
        return {};
    }
    return temporary;
}

} // namespace

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t mode,
                         std::string& error, int* errorNumber)
{
    const std::filesystem::path temporary = WriteTemporary(path, content, mode, error, errorNumber);
    if (temporary.empty()) {
        return false;
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        error = Describe("Unable to replace", path, errno, errorNumber);
        unlink(temporary.c_str());
        return false;
    }
    SyncFolder(path.parent_path());
    return true;
}

bool CreateFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t mode,
                          std::string& error)
{
    const std::filesystem::path temporary = WriteTemporary(path, content, mode, error);
    if (temporary.empty()) {
        return false;
    }
    // link() fails when the name exists, so an existing file is never replaced.
    bool ok = link(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        error = Describe("Unable to create", path, errno);
    }
    unlink(temporary.c_str());
    if (ok) {
        SyncFolder(path.parent_path());
    }
    return ok;
}

} // namespace parlavox
