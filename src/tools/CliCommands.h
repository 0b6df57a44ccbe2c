#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace parlavox {

// The commands of parlavox-cli's standard input, one per line, checked before anything is sent.
namespace clicmd {
struct Join {
    std::string path; // in the form /A/B/
    std::string password;
};
struct Create {
    std::string name; // a single channel name, created below the current channel
    std::string password;
    std::string topic;
};
struct Message {
    int id = 0;
    std::string text;
};
struct Nick {
    std::string nick;
};
struct Status {
    int mode = 0; // 0 online, 1 away
    std::string message;
};
struct Kick {
    int id = 0;
    int banMinutes = 0; // an admin's kick may ban the address this long
};
// The admin extension: log in as admin, delete a channel.
struct Admin {
    std::string password;
};
struct DeleteChannel {
    std::string path; // in the form /A/B/
};
// The chat extension: a line to my channel; an admin's clear of a channel's kept chat.
struct Say {
    std::string text;
};
struct ClearHistory {
    std::string path; // in the form /A/B/
};
struct Talk {
    bool on = false;
};
struct Mute {
    int id = 0;
    bool on = false;
};
struct Volume {
    int id = 0;
    int volume = 0;
};
struct Forward {
    int id = 0;
    bool on = false;
};
struct MuteAll {
    bool on = false;
};
struct Users {};
// The stats event now, as at the end of the run.
struct Stats {};
struct Quit {};
// A blank line: nothing to do and nothing to say.
struct Empty {};
// A line that is not a command; `reason` says why, in one line.
struct Bad {
    std::string reason;
};
} // namespace clicmd

using CliCommand = std::variant<clicmd::Join, clicmd::Create, clicmd::Message, clicmd::Nick, clicmd::Status,
                                clicmd::Kick, clicmd::Admin, clicmd::DeleteChannel, clicmd::Say, clicmd::ClearHistory, clicmd::Talk, clicmd::Mute, clicmd::Volume, clicmd::Forward,
                                clicmd::MuteAll, clicmd::Users, clicmd::Stats, clicmd::Quit, clicmd::Empty, clicmd::Bad>;

// Reads one line of standard input (a trailing CR is ignored). Words are separated by blanks; a
// word with blanks is written in double quotes, inside which \" and \\ stand for " and \. The
// last text of msg (TEXT), say (TEXT), nick (NAME), status (MESSAGE) and create (TOPIC) is the rest of the
// line as written. Command words are compared without regard to case.
CliCommand ParseCliCommand(std::string_view line);

// The channel path "/A/B/" of a path written as "A/B", "/A/B" or "/A/B/"; "/" for the root.
std::string NormalizeChannelPath(std::string_view path);

} // namespace parlavox
