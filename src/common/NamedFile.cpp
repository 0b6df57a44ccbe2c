#include "common/NamedFile.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace parlavox {

namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

std::string ErrnoText(int number)
{
    return std::generic_category().message(number);
}

// "a FIFO", "a directory": what a file that is not taken is instead.
std::string KindText(mode_t mode)
{
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    return "a special file";
}

bool KindTaken(mode_t mode, NamedFileKinds kinds)
{
    return S_ISREG(mode) || (kinds == NamedFileKinds::RegularOrCharacterDevice && S_ISCHR(mode));
}

std::string KindRefusal(mode_t mode, NamedFileKinds kinds)
{
    const char* const wanted =
        kinds == NamedFileKinds::Regular ? "not a regular file" : "not a regular file or a character device";
    return std::string(wanted) + " (" + KindText(mode) + ")";
}

// Reads up to `limit` bytes, growing the text a piece at a time (the bound is often far above
// what a file holds); false on a read error, with `error` set.
bool ReadUpTo(int descriptor, std::size_t limit, std::string& text, std::string& error)
{
    constexpr std::size_t kPiece = 64 * 1024;
    text.clear();
    while (text.size() < limit) {
        const std::size_t filled = text.size();
        text.resize(std::min(limit, filled + kPiece));
        const ssize_t got = ::read(descriptor, text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR) {
            text.resize(filled);
            continue;
        }
        if (got < 0) {
            error = ErrnoText(errno);
            return false;
        }
        text.resize(filled + static_cast<std::size_t>(got));
        if (got == 0) {
            break;
        }
    }
    return true;
}

} // namespace

CFileDescriptor& CFileDescriptor::operator=(CFileDescriptor&& other) noexcept
{
    if (this != &other) {
        if (m_descriptor >= 0) {
            ::close(m_descriptor);
        }
        m_descriptor = other.Release();
    }
    return *this;
}

CFileDescriptor::~CFileDescriptor()
{
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
    }
}

int CFileDescriptor::Release()
{
    const int descriptor = m_descriptor;
    m_descriptor = -1;
    return descriptor;
}

std::string ByteCountText(std::size_t bytes)
{
    if (bytes >= kMiB && bytes % kMiB == 0) {
        return std::to_string(bytes / kMiB) + " MiB";
    }
    if (bytes >= kKiB && bytes % kKiB == 0) {
        return std::to_string(bytes / kKiB) + " KiB";
    }
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::optional<CFileDescriptor> OpenNamedFile(const std::string& path, int flags, NamedFileKinds kinds,
                                             std::size_t maxBytes, std::string& error, unsigned mode)
{
    CFileDescriptor file(
        ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, static_cast<mode_t>(mode)));
    if (file.Get() < 0) {
        const int openError = errno;
        // A FIFO opened for writing without a reader fails with ENXIO and a folder with EISDIR;
        // the kind says more.
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0 && !KindTaken(status.st_mode, kinds)) {
            error = path + ": " + KindRefusal(status.st_mode, kinds);
        } else {
            error = path + ": " + ErrnoText(openError);
        }
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) {
        error = path + ": " + ErrnoText(errno);
        return std::nullopt;
    }
    if (!KindTaken(status.st_mode, kinds)) {
        error = path + ": " + KindRefusal(status.st_mode, kinds);
        return std::nullopt;
    }
    if (maxBytes > 0 && S_ISREG(status.st_mode) && static_cast<std::size_t>(status.st_size) > maxBytes) {
        error = path + ": larger than " + ByteCountText(maxBytes);
        return std::nullopt;
    }
    const int statusFlags = ::fcntl(file.Get(), F_GETFL);
    if (statusFlags < 0 || ::fcntl(file.Get(), F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
        error = path + ": " + ErrnoText(errno);
        return std::nullopt;
    }
    return file;
}

std::optional<std::string> ReadNamedFile(const std::string& path, std::size_t maxBytes, std::string& error)
{
    const std::optional<CFileDescriptor> file =
        OpenNamedFile(path, O_RDONLY, NamedFileKinds::Regular, maxBytes, error);
    if (!file) {
        return std::nullopt;
    }
    // One byte past the bound tells a file that grew since it was opened.
    std::string text;
    std::string readError;
    if (!ReadUpTo(file->Get(), maxBytes + 1, text, readError)) {
        error = path + ": " + readError;
        return std::nullopt;
    }
    if (text.size() > maxBytes) {
        error = path + ": larger than " + ByteCountText(maxBytes);
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> ReadNamedFirstLine(const std::string& path, std::size_t maxBytes,
                                              std::string& error)
{
    const std::optional<CFileDescriptor> file =
        OpenNamedFile(path, O_RDONLY, NamedFileKinds::Regular, 0, error);
    if (!file) {
        return std::nullopt;
    }
    // The longest line taken, its CR and its LF.
    const std::size_t limit = maxBytes + 2;
    std::string text;
    std::string readError;
    if (!ReadUpTo(file->Get(), limit, text, readError)) {
        error = path + ": " + readError;
        return std::nullopt;
    }
    const std::size_t lineEnd = text.find('\n');
    if (lineEnd == std::string::npos && text.size() == limit) {
        error = path + ": first line longer than " + ByteCountText(maxBytes);
        return std::nullopt;
    }
    if (lineEnd != std::string::npos) {
        text.resize(lineEnd);
    }
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    if (text.size() > maxBytes) {
        error = path + ": first line longer than " + ByteCountText(maxBytes);
        return std::nullopt;
    }
    return text;
}

} // namespace parlavox
