/*
 * Turns a level and a text into one stamped line and appends it to a file or, with no file open,
 * to standard error. The writer's lock covers both the choice of stream and the print, so a line
 * cannot hit a stream that a reopen is closing. Opening and reopening share one helper but differ
 * in order: the first gets the new stream before giving up the old, the second closes first. The
 * text helpers at the end are for callers, who must escape peer text themselves, since the writer
 * prints lines as they come.
 */
#include "server/ServerLog.h"

#include "common/NamedFile.h"

#include <fcntl.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "server/JournalStream.h"

namespace parlavox {

// The switch has no default, so a compiler can warn when a new level is not handled; a value
// outside the enum comes out as "info".
const char* LogLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Warning:
        return "warning";
    case LogLevel::Error:
        return "error";
    case LogLevel::Info:
        break;
    }
    return "info";
}

std::string LogTimestamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    // The fallback has the same shape as a real stamp, so the line's columns stay in place.
    if (localtime_r(&seconds, &local) == nullptr)
        return "0000-00-00T00:00:00.000+00:00";
    char date[32] = "";
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    // strftime's %z gives +hhmm; ISO 8601's extended form wants +hh:mm.
    const long offset = local.tm_gmtoff;
    // The sign is taken off here and printed separately: an offset of -12600 seconds gives 210
    // minutes and so "-03:30". The remainder keeps the hours at two digits, which bounds what
    // `zone` must hold.
    const int minutes = static_cast<int>(((offset < 0 ? -offset : offset) / 60) % (24 * 60));
    char zone[16] = "";
    std::snprintf(zone, sizeof zone, ".%03d%c%02d:%02d", static_cast<int>(millis), offset < 0 ? '-' : '+',
                  minutes / 60, minutes % 60);
    return std::string(date) + zone;
}

CServerLogWriter::CServerLogWriter()
    : m_stderrIsJournal(IsJournalStream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO))
{
}

CServerLogWriter::~CServerLogWriter()
{
    if (m_file != nullptr)
        std::fclose(m_file);
}

namespace {

const char* JournalPriority(LogLevel level)
{
    switch (level) {
    case LogLevel::Warning:
        return SD_WARNING;
    case LogLevel::Error:
        return SD_ERR;
    case LogLevel::Info:
        break;
    }
    return SD_INFO;
}

std::FILE* OpenForAppending(const std::string& path, std::string& error)
{
    // A FIFO would block the open (and with it a reload) until something reads it.
    Result<CFileDescriptor> descriptor =
        OpenNamedFile(path, O_WRONLY | O_APPEND | O_CREAT, NamedFileKinds::RegularOrCharacterDevice, 0, 0640);
    if (!descriptor) {
        error = "cannot open the log file " + descriptor.GetFailure().message;
        return nullptr;
    }
    std::FILE* file = ::fdopen(descriptor->Get(), "a");
    if (file == nullptr) {
        error = "cannot open the log file " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    // Released only once fdopen has succeeded; from then on a single owner closes the descriptor.
    descriptor->Release(); // the stream closes it
    // Line buffering hands each line over at its newline, so Write needs no flush. It must be set
    // before the first output on the stream.
    std::setvbuf(file, nullptr, _IOLBF, 0);
    return file;
}

} // namespace

bool CServerLogWriter::Open(const std::string& path, std::string& error)
{
    // Opened before the lock is taken, so a slow open does not hold up Write, and a failure leaves
    // the current stream and path untouched.
    std::FILE* file = OpenForAppending(path, error);
    if (file == nullptr)
        return false;
    std::lock_guard lock(m_lock);
    if (m_file != nullptr)
        std::fclose(m_file);
    m_file = file;
    m_path = path;
    return true;
}

bool CServerLogWriter::Reopen(std::string& error)
{
    std::lock_guard lock(m_lock);
    if (m_path.empty())
        return true;
    if (m_file != nullptr)
        std::fclose(m_file);
    // After a failure m_file is null but m_path stays, so a later Reopen tries the same file
    // again.
    m_file = OpenForAppending(m_path, error);
    return m_file != nullptr;
}

void CServerLogWriter::Write(LogLevel level, const std::string& line)
{
    const std::string stamp = LogTimestamp();
    std::lock_guard lock(m_lock);
    std::FILE* out = m_file != nullptr ? m_file : stderr;
    // The prefix depends on the stream in use, so lines going to a file never carry it.
    const char* priority = out == stderr && m_stderrIsJournal ? JournalPriority(level) : "";
    std::fprintf(out, "%s%s %s %s\n", priority, stamp.c_str(), LogLevelName(level), line.c_str());
}

std::string LogText(std::string_view text, std::size_t limit)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() < limit ? text.size() : limit);
    std::size_t taken = 0;
    for (const char c : text) {
        // Tested before a byte is taken, so only longer text gets the dots: with a limit of 3,
        // "abc" stays whole and "abcd" becomes "abc...". The limit counts input, and an escaped
        // byte takes four characters, so 80 bytes can give up to 323.
        if (taken == limit) {
            out += "...";
            break;
        }
        ++taken;
        // Plain char may be signed; without the cast, bytes from 0x80 up could be negative and
        // index outside kHex.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7e || c == '\\') {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0f];
        } else {
            out += c;
        }
    }
    return out;
}

std::string LogQuoted(std::string_view text)
{
    std::string quoted(1, '"');
    quoted += LogText(text);
    quoted += '"';
    return quoted;
}

} // namespace parlavox
