#pragma once

#include <string>
#include <string_view>

namespace parlavox {

// Where the server writes its one-line reports: accepts, logins, joins, kicks, removals and
// refused commands. Lines carry no terminator and never a password.
// Thread contract: Log is called on the server thread; it must not block for long and must not
// call back into the server.
class IServerLog {
public:
    virtual ~IServerLog() = default;
    virtual void Log(const std::string& line) = 0;
};

// Drops every line; for a server run without anyone reading its log.
class CNullServerLog final : public IServerLog {
public:
    void Log(const std::string&) override {}
};

// Writes every line to standard error, behind the local time.
class CStderrServerLog final : public IServerLog {
public:
    void Log(const std::string& line) override;
};

// Text that came from a peer (nicknames, paths, command words), made safe for one log line:
// control characters, backslashes and bytes above 126 are written as \xNN, and the text is
// cut after `limit` bytes of input with "..." appended.
std::string LogText(std::string_view text, std::size_t limit = 80);
// LogText in double quotes.
std::string LogQuoted(std::string_view text);

} // namespace parlavox
