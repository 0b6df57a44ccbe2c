#pragma once

#include "common/Result.h"

#include <cstddef>
#include <string>

namespace parlavox {

// Opening and reading a file at a path someone else names (a command line, a configuration, a
// dropped file, another instance): the open never blocks (a FIFO with no writer would stop the
// thread), only the kinds of file asked for are taken, and nothing is read past a bound, so a
// huge file or /dev/zero is refused instead of read whole. Every refusal is one sentence for the
// user: "PATH: not a regular file", "PATH: larger than 1 MiB", "PATH: No such file or directory".

// What kinds of file a caller takes.
enum class NamedFileKinds {
    Regular,
    // A regular file or a character device (a log that may be /dev/null).
    RegularOrCharacterDevice,
};

// An open descriptor; closes it when it goes.
class CFileDescriptor {
public:
    CFileDescriptor() = default;
    explicit CFileDescriptor(int descriptor) : m_descriptor(descriptor) {}
    CFileDescriptor(CFileDescriptor&& other) noexcept : m_descriptor(other.Release()) {}
    CFileDescriptor& operator=(CFileDescriptor&& other) noexcept;
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;
    ~CFileDescriptor();

    int Get() const { return m_descriptor; }
    // Hands the descriptor over to a caller who closes it.
    int Release();

private:
    int m_descriptor = -1;
};

// Opens `path` with the open(2) `flags` (O_RDONLY, or O_WRONLY | O_APPEND | O_CREAT with
// `mode`) without blocking, and keeps it only when it is one of `kinds` and, for a regular file,
// at most `maxBytes` long (0: no bound, as for a log written to). The descriptor it returns
// blocks again and closes on exec. A refusal says "path: why", the why also as its cause.
Result<CFileDescriptor> OpenNamedFile(const std::string& path, int flags, NamedFileKinds kinds,
                                      std::size_t maxBytes, unsigned mode = 0);

// The whole regular file, refused when it is longer than `maxBytes`.
Result<std::string> ReadNamedFile(const std::string& path, std::size_t maxBytes);

// The first line of the regular file without its line end (LF or CR LF), refused when that line
// is longer than `maxBytes`; the rest of the file is never read.
Result<std::string> ReadNamedFirstLine(const std::string& path, std::size_t maxBytes);

// "1 MiB", "1 KiB", "300 bytes": a bound as the refusals name it.
std::string ByteCountText(std::size_t bytes);

} // namespace parlavox
