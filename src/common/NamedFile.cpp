/*
 * Opens files by path, refuses the kinds a caller does not take, and reads a whole file or its
 * first line within a byte bound. Both readers open through OpenNamedFile, which judges the file
 * it has opened, and then read through ReadUpTo. A failure carries the path with the reason as its
 * text and the bare reason as its cause; the readers use that cause to add the path to a read
 * error. CFileDescriptor owns the open file, so every early return closes it.
 */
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

// "path: reason", with the reason as the cause.
Failure Refused(const std::string& path, std::string reason)
{
    // Braces evaluate from left to right, so the full text is built before reason is moved away.
    return Failure{path + ": " + reason, std::move(reason)};
}

// Reads up to `limit` bytes, growing the text a piece at a time (the bound is often far above
// what a file holds); the read error's text when it fails.
Result<std::string> ReadUpTo(int descriptor, std::size_t limit)
{
    constexpr std::size_t kPiece = 64 * 1024;
    std::string text;
    while (text.size() < limit) {
        const std::size_t filled = text.size();
        text.resize(std::min(limit, filled + kPiece));
        const ssize_t got = ::read(descriptor, text.data() + filled, text.size() - filled);
        // A signal came before any data: drop the unfilled piece and read again.
        if (got < 0 && errno == EINTR) {
            text.resize(filled);
            continue;
        }
        if (got < 0) {
            const std::string reason = ErrnoText(errno);
            return Failure{reason, reason};
        }
        // A read may bring less than was asked; cutting the text back makes the next read append
        // right after the real data. Zero bytes mean the end of the file.
        text.resize(filled + static_cast<std::size_t>(got));
        if (got == 0) {
            break;
        }
    }
    return text;
}

} // namespace

CFileDescriptor& CFileDescriptor::operator=(CFileDescriptor&& other) noexcept
{
    // Without this check, a move onto itself would close the descriptor and then keep its number.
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
    // Ownership passes to the caller: with -1 left here, the destructor closes nothing.
    const int descriptor = m_descriptor;
    m_descriptor = -1;
    return descriptor;
}

std::string ByteCountText(std::size_t bytes)
{
    // A larger unit is used only for exact multiples: 2097152 gives "2 MiB", but 1536 gives "1536
    // bytes".
    if (bytes >= kMiB && bytes % kMiB == 0) {
        return std::to_string(bytes / kMiB) + " MiB";
    }
    if (bytes >= kKiB && bytes % kKiB == 0) {
        return std::to_string(bytes / kKiB) + " KiB";
    }
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

Result<CFileDescriptor> OpenNamedFile(const std::string& path, int flags, NamedFileKinds kinds,
                                      std::size_t maxBytes, unsigned mode)
{
    // O_NONBLOCK keeps the open from waiting for the other end of a FIFO, O_CLOEXEC keeps the
    // descriptor from programs started by exec, and O_NOCTTY keeps a terminal from becoming the
    // controlling one.
    CFileDescriptor file(
        ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, static_cast<mode_t>(mode)));
    if (file.Get() < 0) {
        // Saved first, because the stat below may overwrite errno.
        const int openError = errno;
        // A FIFO opened for writing without a reader fails with ENXIO and a folder with EISDIR;
        // the kind says more.
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0 && !KindTaken(status.st_mode, kinds)) {
            return Refused(path, KindRefusal(status.st_mode, kinds));
        }
        return Refused(path, ErrnoText(openError));
    }
    struct stat status {};
    // Asks the open descriptor, not the path, so the answer holds for this very file even if the
    // path now names another.
    if (::fstat(file.Get(), &status) != 0) {
        return Refused(path, ErrnoText(errno));
    }
    if (!KindTaken(status.st_mode, kinds)) {
        return Refused(path, KindRefusal(status.st_mode, kinds));
    }
    // A bound of 0 means none, and a file of exactly maxBytes passes. Devices are left out, as
    // their st_size does not tell how much they will deliver.
    if (maxBytes > 0 && S_ISREG(status.st_mode) && static_cast<std::size_t>(status.st_size) > maxBytes) {
        return Refused(path, "larger than " + ByteCountText(maxBytes));
    }
    // The kind is accepted, so later reads and writes may block as usual; the other status flags
    // are kept.
    const int statusFlags = ::fcntl(file.Get(), F_GETFL);
    if (statusFlags < 0 || ::fcntl(file.Get(), F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
        return Refused(path, ErrnoText(errno));
    }
    return file;
}

Result<std::string> ReadNamedFile(const std::string& path, std::size_t maxBytes)
{
    const Result<CFileDescriptor> file = OpenNamedFile(path, O_RDONLY, NamedFileKinds::Regular, maxBytes);
    if (!file) {
        return file.GetFailure();
    }
    // One byte past the bound tells a file that grew since it was opened.
    Result<std::string> text = ReadUpTo(file->Get(), maxBytes + 1);
    if (!text) {
        return Refused(path, text.GetFailure().cause);
    }
    if (text->size() > maxBytes) {
        return Refused(path, "larger than " + ByteCountText(maxBytes));
    }
    return text;
}

Result<std::string> ReadNamedFirstLine(const std::string& path, std::size_t maxBytes)
{
    // No size bound here: a long file is fine as long as its first line is short.
    const Result<CFileDescriptor> file = OpenNamedFile(path, O_RDONLY, NamedFileKinds::Regular, 0);
    if (!file) {
        return file.GetFailure();
    }
    // The longest line taken, its CR and its LF.
    const std::size_t limit = maxBytes + 2;
    Result<std::string> read = ReadUpTo(file->Get(), limit);
    if (!read) {
        return Refused(path, read.GetFailure().cause);
    }
    std::string text = std::move(*read);
    const std::size_t lineEnd = text.find('\n');
    // A full read without a LF means the line is too long; a shorter one is the whole file, whose
    // last line needs no LF.
    if (lineEnd == std::string::npos && text.size() == limit) {
        return Refused(path, "first line longer than " + ByteCountText(maxBytes));
    }
    if (lineEnd != std::string::npos) {
        text.resize(lineEnd);
    }
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    // With maxBytes 10, up to 12 bytes are read: eleven characters and a LF get past the check
    // above and are refused here.
    if (text.size() > maxBytes) {
        return Refused(path, "first line longer than " + ByteCountText(maxBytes));
    }
    return text;
}

} // namespace parlavox
