#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace parlavox {

// How much a log line matters: what happened, what went wrong but was handled, what failed.
enum class LogLevel { Info, Warning, Error };
// "info", "warning" or "error".
const char* LogLevelName(LogLevel level);

// Where the server writes its one-line reports: accepts, logins, joins, kicks, removals,
// refused commands and failures. Lines carry no terminator and never a password.
// Thread contract: Write (and so Log, Warning, Error) is called on the server thread and by the
// program's main thread; it must not block for long and must not call back into the server.
class IServerLog {
public:
    virtual ~IServerLog() = default;
    virtual void Write(LogLevel level, const std::string& line) = 0;

    void Log(const std::string& line) { Write(LogLevel::Info, line); }
    void Warning(const std::string& line) { Write(LogLevel::Warning, line); }
    void Error(const std::string& line) { Write(LogLevel::Error, line); }
};

// Drops every line; for a server run without anyone reading its log.
class CNullServerLog final : public IServerLog {
public:
    void Write(LogLevel, const std::string&) override {}
};

// Writes every line to standard error or to a file, behind the local time in ISO 8601 with its
// offset from UTC and the level: "2026-12-18T20:15:03.042+01:00 info login id=1 nick=...".
// When standard error is the stream systemd's journal reads ($JOURNAL_STREAM), the lines
// written there begin with the journal's priority ("<4>" for a warning), which it takes off and
// keeps as the line's priority.
// Thread contract: Write, Open and Reopen may be called from any thread; the lock below
// serialises them.
class CServerLogWriter final : public IServerLog {
public:
    CServerLogWriter();
    ~CServerLogWriter() override;
    CServerLogWriter(const CServerLogWriter&) = delete;
    CServerLogWriter& operator=(const CServerLogWriter&) = delete;

    // Appends to `path` from now on (created with mode 0640 when missing; a regular file or a
    // character device such as /dev/null, opened without blocking). False, with the cause in
    // `error`, when it cannot be opened or is of another kind; the log then stays where it was.
    bool Open(const std::string& path, std::string& error);
    // Opens the file again by its name, so that a file moved away by log rotation is let go;
    // standard error needs nothing. False, with the cause, when it cannot be opened: the lines
    // then go to standard error.
    bool Reopen(std::string& error);

    void Write(LogLevel level, const std::string& line) override;

private:
    // Guards m_file and m_path; taken by every member.
    std::mutex m_lock;
    std::FILE* m_file = nullptr; // owned; null: standard error
    std::string m_path;
    const bool m_stderrIsJournal;
};

// The local time of now as "YYYY-MM-DDThh:mm:ss.mmm+hh:mm".
std::string LogTimestamp();

// Text that came from a peer (nicknames, paths, command words), made safe for one log line:
// control characters, backslashes and bytes above 126 are written as \xNN, and the text is
// cut after `limit` bytes of input with "..." appended.
std::string LogText(std::string_view text, std::size_t limit = 80);
// LogText in double quotes.
std::string LogQuoted(std::string_view text);

} // namespace parlavox
