/*
 * Turns one typed line into a CliCommand value and carries nothing out itself. ParseCliCommand
 * reads the first word, compares it in lower case and lets the matching branch read the arguments
 * through CCommandParser, which in turn takes words from CWordReader. The two share one position
 * in the line, so arguments must be read in the order they are typed. A step that fails returns no
 * value and records a reason; the branch checks Failed before it uses what was read, and answers
 * with clicmd::Bad holding that reason.
 */
#include "tools/CliCommands.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <vector>

#include "protocol/ChannelPath.h"

namespace parlavox {

namespace {

// Only space and tab separate words. A carriage return does not, which is why ParseCliCommand
// takes it off the end first.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Reads the words of a line one at a time; the rest of the line can be taken as it stands.
class CWordReader {
public:
    explicit CWordReader(std::string_view line) : m_line(line) {}

    // The next word; nothing at the end of the line. `error` is set for an unclosed quote.
    std::optional<std::string> Next()
    {
        SkipBlanks();
        // The end of the line returns nothing and sets no error; that is how callers tell a
        // missing word from a badly quoted one.
        if (m_at >= m_line.size()) {
            return std::nullopt;
        }
        std::string word;
        // A quote has a meaning only as the first character of a word: ab"c is read as it stands,
        // quote included.
        if (m_line[m_at] != '"') {
            while (m_at < m_line.size() && !IsBlank(m_line[m_at])) {
                word += m_line[m_at++];
            }
            return word;
        }
        ++m_at;
        while (m_at < m_line.size()) {
            const char c = m_line[m_at++];
            if (c == '"') {
                // Refuses input such as "a"b, where it would be unclear whether one word or two
                // are meant.
                if (m_at < m_line.size() && !IsBlank(m_line[m_at])) {
                    m_error = "a quoted word must be followed by a blank";
                    return std::nullopt;
                }
                return word;
            }
            // Inside quotes a backslash escapes just a quote or another backslash. Before other
            // characters it is kept, so "C:\dir" needs no doubling.
            if (c == '\\' && m_at < m_line.size() && (m_line[m_at] == '"' || m_line[m_at] == '\\')) {
                word += m_line[m_at++];
            } else {
                word += c;
            }
        }
        m_error = "a quote is not closed";
        return std::nullopt;
    }

    // Everything after the words read so far, without the blanks before it.
    std::string Rest()
    {
        SkipBlanks();
        // Quotes, backslashes and trailing blanks are kept here, unlike in Next.
        std::string rest(m_line.substr(m_at));
        m_at = m_line.size();
        return rest;
    }

    // Stays set once a word has failed, so it must be checked before further words are read.
    const std::string& Error() const { return m_error; }

private:
    void SkipBlanks()
    {
        while (m_at < m_line.size() && IsBlank(m_line[m_at])) {
            ++m_at;
        }
    }

    // A view, not a copy: the text of the line must outlive the reader.
    std::string_view m_line;
    std::size_t m_at = 0;
    std::string m_error;
};

std::string Lower(std::string text)
{
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char can have for bytes outside ASCII.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::optional<int> ReadNumber(const std::string& word, int low, int high)
{
    int value = 0;
    // The whole word must be the number: "12x" stops before the end and is refused, as are "+7"
    // and a value too large for int.
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<bool> ReadOnOff(const std::string& word)
{
    const std::string lower = Lower(word);
    if (lower == "on") {
        return true;
    }
    if (lower == "off") {
        return false;
    }
    return std::nullopt;
}

// The message in UserId spells these two limits out, so they must be changed together with it.
constexpr int kLowestUserId = 1;
constexpr int kHighestUserId = 32766;

// The parse of one command: each step either reads what it needs or records why it could not.
class CCommandParser {
public:
    explicit CCommandParser(std::string_view line) : m_words(line) {}

    // Reads a word that must be there. `what` names it for the "missing ..." message, which is
    // used only when the reader has no quoting error of its own to report.
    std::optional<std::string> Word(const char* what)
    {
        auto word = m_words.Next();
        if (!word) {
            Fail(m_words.Error().empty() ? std::string("missing ") + what : m_words.Error());
        }
        return word;
    }
    // No word is fine here, but a badly quoted one is still a failure. An empty result therefore
    // needs a look at Failed before it is taken as left out.
    std::optional<std::string> OptionalWord()
    {
        auto word = m_words.Next();
        if (!word && !m_words.Error().empty()) {
            Fail(m_words.Error());
        }
        return word;
    }
    std::optional<int> UserId()
    {
        const auto word = Word("user id");
        if (!word) {
            return std::nullopt;
        }
        const auto id = ReadNumber(*word, kLowestUserId, kHighestUserId);
        if (!id) {
            Fail("the user id must be a number from 1 to 32766, not \"" + *word + "\"");
        }
        return id;
    }
    std::optional<bool> OnOff()
    {
        const auto word = Word("on or off");
        if (!word) {
            return std::nullopt;
        }
        const auto on = ReadOnOff(*word);
        if (!on) {
            Fail("expected on or off, not \"" + *word + "\"");
        }
        return on;
    }
    std::string Rest() { return m_words.Rest(); }
    // The rest of the line, which must not be empty.
    std::optional<std::string> RequiredRest(const char* what)
    {
        std::string rest = Rest();
        if (rest.empty()) {
            Fail(std::string("missing ") + what);
            return std::nullopt;
        }
        return rest;
    }
    // True when nothing but blanks is left; otherwise records the failure.
    bool End()
    {
        // Reads on with Next instead of looking for leftover characters, so that the message can
        // name the extra word.
        const auto extra = m_words.Next();
        if (extra) {
            Fail("unexpected \"" + *extra + "\" at the end");
            return false;
        }
        if (!m_words.Error().empty()) {
            Fail(m_words.Error());
            return false;
        }
        return true;
    }
    void Fail(std::string reason)
    {
        // The first reason wins. Parsers may go on reading after a failure, and what fails then is
        // often just a consequence: after an unclosed quote in the path, ParseJoin still asks for
        // the password, and the same error comes up again.
        if (m_reason.empty()) {
            m_reason = std::move(reason);
        }
    }
    bool Failed() const { return !m_reason.empty(); }
    clicmd::Bad Bad() const { return {m_reason}; }

private:
    CWordReader m_words;
    std::string m_reason;
};

CliCommand ParseJoin(CCommandParser& p)
{
    const auto path = p.Word("channel path");
    const auto password = p.OptionalWord();
    // Failed is asked first, so End cannot run on a line that already went wrong. Past this check
    // `path` holds a value.
    if (p.Failed() || !p.End()) {
        return p.Bad();
    }
    return clicmd::Join{NormalizeChannelPath(*path), password.value_or("")};
}

CliCommand ParseCreate(CCommandParser& p)
{
    const auto name = p.Word("channel name");
    if (p.Failed()) {
        return p.Bad();
    }
    // A word can be empty although it was read: the input "" gives one.
    if (name->empty() || name->find('/') != std::string::npos) {
        return clicmd::Bad{"a channel name must not be empty nor hold a /"};
    }
    const auto password = p.OptionalWord();
    if (p.Failed()) {
        return p.Bad();
    }
    // The password comes before the free text, so leaving it out while giving text takes an empty
    // pair of quotes: create Lobby "" Welcome all gives an empty password and the text Welcome
    // all. No End check is needed, as Rest takes everything.
    return clicmd::Create{*name, password.value_or(""), p.Rest()};
}

CliCommand ParseMessage(CCommandParser& p)
{
    const auto id = p.UserId();
    if (p.Failed()) {
        return p.Bad();
    }
    // Taken as typed: msg 5 "hi" all sends the quotes along.
    auto text = p.RequiredRest("message text");
    if (!text) {
        return p.Bad();
    }
    return clicmd::Message{*id, std::move(*text)};
}

// A command whose one value is the rest of the line, which must not be empty.
template <typename Command> CliCommand RestAs(CCommandParser& p, const char* what)
{
    auto rest = p.RequiredRest(what);
    if (!rest) {
        return p.Bad();
    }
    return Command{std::move(*rest)};
}

CliCommand ParseStatus(CCommandParser& p)
{
    const auto word = p.Word("online or away");
    if (p.Failed()) {
        return p.Bad();
    }
    const std::string mode = Lower(*word);
    if (mode != "online" && mode != "away") {
        return clicmd::Bad{"expected online or away, not \"" + *word + "\""};
    }
    // 0 stands for online and 1 for away. The text after the mode may be empty.
    return clicmd::Status{mode == "online" ? 0 : 1, p.Rest()};
}

} // namespace

// Rebuilds the path from its names, so the result begins and ends with a slash; a path without
// names becomes "/".
std::string NormalizeChannelPath(std::string_view path)
{
    std::string normalized = "/";
    for (const std::string& name : SplitChannelPath(path)) {
        normalized += name + "/";
    }
    return normalized;
}

CliCommand ParseCliCommand(std::string_view line)
{
    // Lines that end in CR LF can arrive with the CR still on. Left there, it would become part of
    // the last word, and "quit" would not be recognised.
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    CCommandParser p(line);
    const auto word = p.OptionalWord();
    if (p.Failed()) {
        return p.Bad();
    }
    if (!word) {
        return clicmd::Empty{};
    }
    // Only the command word is lowered; names, passwords and texts keep their case, and the
    // unknown-command message shows the word as typed.
    const std::string command = Lower(*word);

    if (command == "join") {
        return ParseJoin(p);
    }
    if (command == "create") {
        return ParseCreate(p);
    }
    if (command == "msg") {
        return ParseMessage(p);
    }
    if (command == "nick") {
        return RestAs<clicmd::Nick>(p, "nickname");
    }
    if (command == "status") {
        return ParseStatus(p);
    }
    if (command == "kick") {
        const auto id = p.UserId();
        if (p.Failed()) {
            return p.Bad();
        }
        // 0 means a kick without a ban. It cannot be typed, because a given number must be at
        // least 1: kick 12 gives {12, 0} and kick 12 60 gives {12, 60}.
        int banMinutes = 0;
        if (const auto value = p.OptionalWord()) {
            // The upper limit is 365 days in minutes, 525600, which the message below repeats as
            // text.
            const auto minutes = ReadNumber(*value, 1, 365 * 24 * 60);
            if (!minutes) {
                return clicmd::Bad{"the ban must be a number of minutes from 1 to 525600, not \"" + *value +
                                   "\""};
            }
            banMinutes = *minutes;
        }
        // Failed also catches a badly quoted ban value, which skips the block above just as a
        // missing one does.
        if (p.Failed() || !p.End()) {
            return p.Bad();
        }
        return clicmd::Kick{*id, banMinutes};
    }
    if (command == "admin") {
        return RestAs<clicmd::Admin>(p, "admin password");
    }
    if (command == "deletechannel") {
        const auto path = p.Word("channel");
        if (p.Failed() || !p.End()) {
            return p.Bad();
        }
        return clicmd::DeleteChannel{NormalizeChannelPath(*path)};
    }
    if (command == "say") {
        return RestAs<clicmd::Say>(p, "text");
    }
    if (command == "clearhistory") {
        const auto path = p.Word("channel");
        if (p.Failed() || !p.End()) {
            return p.Bad();
        }
        return clicmd::ClearHistory{NormalizeChannelPath(*path)};
    }
    if (command == "talk" || command == "muteall") {
        const auto on = p.OnOff();
        if (p.Failed() || !p.End()) {
            return p.Bad();
        }
        if (command == "talk") {
            return clicmd::Talk{*on};
        }
        return clicmd::MuteAll{*on};
    }
    if (command == "mute" || command == "forward") {
        const auto id = p.UserId();
        // The switch is not read when the id failed, so both values are present once the check
        // below has passed.
        const auto on = p.Failed() ? std::nullopt : p.OnOff();
        if (p.Failed() || !p.End()) {
            return p.Bad();
        }
        if (command == "mute") {
            return clicmd::Mute{*id, *on};
        }
        return clicmd::Forward{*id, *on};
    }
    if (command == "volume") {
        const auto id = p.UserId();
        const auto value = p.Failed() ? std::nullopt : p.Word("volume");
        if (p.Failed()) {
            return p.Bad();
        }
        // The range is checked before the end of the line, so volume 5 300 x complains about the
        // 300 and not about the x.
        const auto volume = ReadNumber(*value, 0, 255);
        if (!volume) {
            return clicmd::Bad{"the volume must be a number from 0 to 255, not \"" + *value + "\""};
        }
        if (!p.End()) {
            return p.Bad();
        }
        return clicmd::Volume{*id, *volume};
    }
    // These take no arguments, and a stray word makes the line bad rather than being ignored.
    if (command == "users" || command == "stats" || command == "quit") {
        if (!p.End()) {
            return p.Bad();
        }
        if (command == "users") {
            return clicmd::Users{};
        }
        if (command == "stats") {
            return clicmd::Stats{};
        }
        return clicmd::Quit{};
    }
    return clicmd::Bad{
        "unknown command \"" + *word +
        "\" (join, create, msg, nick, status, kick, admin, deletechannel, talk, mute, volume, forward, "
        "muteall, users, stats, quit)"};
}

} // namespace parlavox
