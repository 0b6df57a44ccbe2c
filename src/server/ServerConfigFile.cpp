/*
 * Turns a TOML text into a ServerConfig, or into one error of the form "source:line: what".
 * ReadServerConfigFile loads the file and works out its folder, ParseServerConfig runs the TOML
 * parser, and CConfigReader then walks the table and hands each value to a helper that checks its
 * type and range before storing it. A helper that returns false has recorded a fault, which ends
 * the walk, and the half-filled configuration is discarded. Keys that are not written leave their
 * optional fields unset, so the caller can tell them from written ones.
 */
#include "server/ServerConfigFile.h"

#include <toml++/toml.h>

#include <asio/ip/address_v4.hpp>

#include <filesystem>
#include <set>

#include "common/NamedFile.h"
#include "protocol/ChannelPath.h"
#include "protocol/Commands.h"
#include "protocol/LineFields.h"
#include "server/ServerLimits.h"

namespace parlavox {

namespace {

// A failure found while reading the table: the line and what is wrong.
struct ConfigFault {
    int line = 0;
    std::string what;
};

// Gives the line where the value begins, used for faults in a value; the overload for keys serves
// faults about the key itself, such as an unknown name.
int LineOf(const toml::node& node)
{
    return static_cast<int>(node.source().begin.line);
}

int LineOf(const toml::key& key)
{
    return static_cast<int>(key.source().begin.line);
}

// Makes a relative name relative to the configuration file's folder instead of the working
// directory: "../keys/pw" in "/etc/relay" becomes "/etc/keys/pw". The joining works on the text
// alone, so the file need not exist and symbolic links are not followed. With an empty folder the
// name is returned as written.
std::string Resolve(const std::string& folder, const std::string& name)
{
    const std::filesystem::path path(name);
    if (path.is_absolute() || folder.empty())
        return name;
    return (std::filesystem::path(folder) / path).lexically_normal().string();
}

// Reads the tables one key at a time; the first fault ends the reading.
class CConfigReader {
public:
    explicit CConfigReader(std::string folder) : m_folder(std::move(folder)) {}

    // Returns the fault, or nothing when every key was accepted. The library keeps a table sorted
    // by key, so with several faults the one reported is the first in key order, not the first in
    // the file: a bad bind-address is named before a bad name written above it. Use a reader for
    // one table only, because the fault and the channel paths seen stay in it.
    std::optional<ConfigFault> Read(const toml::table& table, ServerConfig& config)
    {
        for (const auto& [key, node] : table) {
            const std::string_view name = key.str();
            if (name == "name") {
                if (!Text(key, node, config.name, kMaxServerNameLength))
                    break;
            } else if (name == "password-file") {
                if (FileName(key, node, config.passwordFile))
                    continue;
                break;
            } else if (name == "host-port") {
                if (!Number(key, node, config.hostPort, 0, 65535))
                    break;
            } else if (name == "sound-port") {
                if (!Number(key, node, config.soundPort, 0, 65535))
                    break;
            } else if (name == "bind-address") {
                if (!Address(key, node, config.bindAddress))
                    break;
            } else if (name == "max-users") {
                if (!Number(key, node, config.maxUsers, 1, kMaxUsers))
                    break;
            } else if (name == "hide-addresses") {
                if (!Flag(key, node, config.hideAddresses))
                    break;
            } else if (name == "relay-threads") {
                if (!Number(key, node, config.relayThreads, 1, kMaxRelayThreads))
                    break;
            } else if (name == "welcome") {
                if (!Welcome(key, node, config.welcome))
                    break;
            } else if (name == "log-file") {
                if (!FileName(key, node, config.logFile))
                    break;
            } else if (name == "admin-password-file") {
                if (!FileName(key, node, config.adminPasswordFile))
                    break;
            } else if (name == "show-all-users") {
                if (!Flag(key, node, config.showAllUsers))
                    break;
            } else if (name == "certificate-file") {
                if (!FileName(key, node, config.certificateFile))
                    break;
            } else if (name == "key-file") {
                if (!FileName(key, node, config.keyFile))
                    break;
            } else if (name == "require-encryption") {
                if (!Flag(key, node, config.requireEncryption))
                    break;
            } else if (name == "channel-history") {
                if (!HistoryMode(key, node, config.channelHistory))
                    break;
            } else if (name == "channel") {
                // The member pointer selects the function that reads one table, so both lists
                // share the array checks in Tables.
                if (!Tables(key, node, "channel", config.channels, &CConfigReader::Channel))
                    break;
            } else if (name == "ban") {
                if (!Tables(key, node, "ban", config.bans, &CConfigReader::Ban))
                    break;
            } else {
                // The names in this message are written by hand: a key added to the chain above
                // has to be added here as well.
                Fail(LineOf(key), "unknown key " + std::string(name) +
                                      " (known: name, password-file, host-port, sound-port, "
                                      "bind-address, max-users, hide-addresses, relay-threads, welcome, log-file, "
                                      "admin-password-file, show-all-users, certificate-file, key-file, "
                                      "require-encryption, channel-history, [[channel]], [[ban]])");
                break;
            }
        }
        return m_fault;
    }

private:
    // Keeps the first fault only; a later call changes nothing, so the message names the original
    // cause.
    void Fail(int line, std::string what)
    {
        if (!m_fault)
            m_fault = ConfigFault{line, std::move(what)};
    }

    // `lineBreaks`: the text may hold CR and LF (it goes out a line at a time).
    bool Text(const toml::key& key, const toml::node& node, std::optional<std::string>& out,
              std::size_t limit, bool lineBreaks = false)
    {
        const auto value = node.value<std::string>();
        if (!node.is_string() || !value) {
            Fail(LineOf(node), std::string(key.str()) + " must be a text in double quotes");
            return false;
        }
        // The cast matters where char is signed: the bytes of a UTF-8 character, 0x80 and up,
        // would be negative there and count as control characters. A tab is refused like the rest,
        // even where line breaks are allowed.
        for (const char c : *value) {
            // Each text goes out within one control line, which a line break would end.
            if ((static_cast<unsigned char>(c) < 0x20 || c == 0x7f) &&
                !(lineBreaks && (c == '\r' || c == '\n'))) {
                Fail(LineOf(node),
                     std::string(key.str()) + " may not hold line breaks or other control characters");
                return false;
            }
        }
        // The limit applies to the escaped form, the one that is sent, so a text that grows when
        // escaped can be refused although it is shorter as written.
        if (EscapeText(*value).size() > limit) {
            Fail(LineOf(node),
                 std::string(key.str()) + " is longer than " + std::to_string(limit) + " bytes");
            return false;
        }
        out = *value;
        return true;
    }

    bool FileName(const toml::key& key, const toml::node& node, std::optional<std::string>& out)
    {
        // Read into a local first, so that `out` stays as it was unless the name passes the check
        // for emptiness too. The 4096 bytes limit the name as written, before the folder is put in
        // front.
        std::optional<std::string> name;
        if (!Text(key, node, name, 4096))
            return false;
        if (name->empty()) {
            Fail(LineOf(node), std::string(key.str()) + " is empty");
            return false;
        }
        out = Resolve(m_folder, *name);
        return true;
    }

    bool Number(const toml::key& key, const toml::node& node, std::optional<int>& out, int low, int high)
    {
        // The exact getter converts nothing, so 8080.0 and "8080" are refused. The range is tested
        // on the 64-bit value before it is narrowed: 4294967297 cut to 32 bits would be 1 and pass
        // as a valid number.
        const auto value = node.value_exact<int64_t>();
        if (!value || *value < low || *value > high) {
            Fail(LineOf(node), std::string(key.str()) + " must be a whole number from " +
                                   std::to_string(low) + " to " + std::to_string(high));
            return false;
        }
        out = static_cast<int>(*value);
        return true;
    }

    bool Flag(const toml::key& key, const toml::node& node, std::optional<bool>& out)
    {
        // Exact here too, so that 1 or "true" does not pass for a flag.
        const auto value = node.value_exact<bool>();
        if (!value) {
            Fail(LineOf(node), std::string(key.str()) + " must be true or false");
            return false;
        }
        out = *value;
        return true;
    }

    bool Address(const toml::key& key, const toml::node& node, std::optional<std::string>& out)
    {
        std::optional<std::string> text;
        if (!Text(key, node, text, 64))
            return false;
        // With an error code given, a malformed address is reported through it instead of an
        // exception, which nothing here would catch. The parsed result is dropped; only the text
        // is kept.
        std::error_code error;
        asio::ip::make_address_v4(*text, error);
        if (error) {
            Fail(LineOf(node),
                 "bind-address \"" + *text + "\" is not an IPv4 address such as 0.0.0.0 or 192.0.2.10");
            return false;
        }
        out = *text;
        return true;
    }

    bool HistoryMode(const toml::key& key, const toml::node& node, std::optional<ChannelHistoryMode>& out)
    {
        std::optional<std::string> text;
        if (!Text(key, node, text, 16))
            return false;
        // The comparison is exact, so "Memory" with a capital letter is refused.
        if (*text == "memory") {
            out = ChannelHistoryMode::Memory;
        } else if (*text == "disk") {
            out = ChannelHistoryMode::Disk;
        } else if (*text == "off") {
            out = ChannelHistoryMode::Off;
        } else {
            Fail(LineOf(node), "channel-history must be \"memory\", \"disk\" or \"off\"");
            return false;
        }
        return true;
    }

    bool Welcome(const toml::key& key, const toml::node& node, std::optional<std::string>& out)
    {
        std::optional<std::string> text;
        // Line breaks are let through here because the text is split into lines before it is sent.
        // This first limit covers the whole text.
        if (!Text(key, node, text, kMaxLineLength, true))
            return false;
        // Each line is built into the message that would carry it and that is measured, since the
        // command and sender around it take room as well: a line that fits by itself can still be
        // too long once wrapped.
        for (const std::string& line : WelcomeLines(*text)) {
            if (BuildMessageDeliver(kServerSenderId, line).size() > kMaxLineLength) {
                Fail(LineOf(node), "a line of welcome is too long for one message (at most about " +
                                       std::to_string(kMaxLineLength - 40) + " bytes as sent)");
                return false;
            }
        }
        out = *text;
        return true;
    }

    // A list of [[name]] tables, each read by `read` into `out`.
    template <class Entry>
    bool Tables(const toml::key& key, const toml::node& node, const std::string& name,
                std::vector<Entry>& out, bool (CConfigReader::*read)(const toml::table&, std::vector<Entry>&))
    {
        // An array passes only if it has elements and all of them are tables, so an empty list is
        // refused, while inline tables in an array are accepted like [[name]] ones. This check is
        // also what makes it valid to dereference as_table() below without a test.
        const toml::array* list = node.as_array();
        if (list == nullptr || !list->is_array_of_tables()) {
            Fail(LineOf(key), name + " must be written as [[" + name + "]] tables");
            return false;
        }
        for (const toml::node& entry : *list) {
            if (!(this->*read)(*entry.as_table(), out))
                return false;
        }
        return true;
    }

    // Appends one rule for a [[ban]] table. The fields are gathered in locals because the keys can
    // come in any order, and the rule is put together once the address is known to be there; a
    // table that fails adds nothing to `out`.
    bool Ban(const toml::table& table, std::vector<BanRule>& out)
    {
        const int line = LineOf(table);
        std::optional<BanRule> rule;
        std::optional<std::string> reason;
        std::optional<WallClock::time_point> until;
        for (const auto& [key, node] : table) {
            const std::string_view name = key.str();
            // Starts false so that an unknown key, which only records its fault, leaves through
            // the same test as a value that failed.
            bool ok = false;
            if (name == "address") {
                std::optional<std::string> text;
                ok = Text(key, node, text, 64);
                // The assignment inside the condition both stores the rule and tests it. `ok` has
                // to come first, as `text` holds nothing after a failed Text.
                if (ok && !(rule = ParseBanAddress(*text))) {
                    Fail(LineOf(node),
                         "ban address \"" + *text +
                             "\" is not an IPv4 address or network such as 192.0.2.7 or 198.51.100.0/24");
                    ok = false;
                }
            } else if (name == "reason") {
                ok = Text(key, node, reason, 256);
            } else if (name == "until") {
                ok = Until(node, until);
            } else {
                Fail(LineOf(key),
                     "unknown key " + std::string(name) + " in [[ban]] (known: address, reason, until)");
            }
            if (!ok)
                return false;
        }
        if (!rule) {
            Fail(line, "[[ban]] has no address");
            return false;
        }
        rule->reason = reason.value_or("");
        rule->until = until;
        out.push_back(std::move(*rule));
        return true;
    }

    // A date (2027-01-31, the start of that day in UTC) or a date and time with its offset
    // (2027-01-31T18:00:00Z, 2027-01-31T18:00:00+01:00).
    bool Until(const toml::node& node, std::optional<WallClock::time_point>& out)
    {
        using namespace std::chrono;
        const auto DayOf = [](const toml::date& date) {
            return sys_days(year(date.year) / month(date.month) / day(date.day));
        };
        if (const auto* date = node.as_date()) {
            out = DayOf(date->get());
            return true;
        }
        // A date and time without an offset is refused, since it names no single instant.
        const auto* dateTime = node.as_date_time();
        if (dateTime != nullptr && dateTime->get().offset) {
            const toml::date_time& value = dateTime->get();
            // The offset says how far local time is ahead of UTC, so it is subtracted: 18:00 at
            // +01:00 has an offset of 60 minutes and gives 17:00 UTC, while -05:30 is -330 minutes
            // and moves the time later. A fraction of a second is not carried over.
            out = DayOf(value.date) + hours(value.time.hour) + minutes(value.time.minute) +
                  seconds(value.time.second) - minutes(value.offset->minutes);
            return true;
        }
        Fail(LineOf(node), "until must be a date such as 2027-01-31 or a time with its offset such as "
                           "2027-01-31T18:00:00Z");
        return false;
    }

    // Appends one channel for a [[channel]] table, with its path brought to one form and checked
    // against the channels read before it. As with bans, nothing is appended when a check fails.
    bool Channel(const toml::table& table, std::vector<ConfigChannel>& out)
    {
        ConfigChannel channel;
        // Faults that concern the table as a whole, such as a missing path or a duplicate, are
        // reported at this line.
        channel.line = LineOf(table);
        std::optional<std::string> path;
        std::optional<std::string> topic;
        std::optional<std::string> passwordFile;
        for (const auto& [key, node] : table) {
            const std::string_view name = key.str();
            bool ok = false;
            if (name == "path")
                ok = Text(key, node, path, kMaxChannelPathLength);
            else if (name == "topic")
                ok = Text(key, node, topic, kMaxTopicLength);
            else if (name == "password-file")
                ok = FileName(key, node, passwordFile);
            else
                Fail(LineOf(key), "unknown key " + std::string(name) +
                                      " in [[channel]] (known: path, topic, password-file)");
            if (!ok)
                return false;
        }
        if (!path) {
            Fail(channel.line, "[[channel]] has no path");
            return false;
        }
        const std::vector<std::string> names = SplitChannelPath(*path);
        if (names.empty()) {
            Fail(channel.line, "channel path \"" + *path + "\" names no channel (write it as \"/Lobby/\")");
            return false;
        }
        // The path is put together again from its parts, so that "Lobby" and "Music" give
        // "/Lobby/Music/". Two spellings that split into the same parts thus become equal strings,
        // which the duplicate check below depends on.
        channel.path.assign(1, '/');
        for (const std::string& part : names) {
            channel.path += part;
            channel.path += '/';
        }
        if (!m_paths.insert(channel.path).second) {
            Fail(channel.line, "channel " + channel.path + " is written twice");
            return false;
        }
        // This channel is already in the set, so exactly kMaxChannels are accepted and the next
        // one fails.
        if (static_cast<int>(m_paths.size()) > kMaxChannels) {
            Fail(channel.line, "more than " + std::to_string(kMaxChannels) + " channels");
            return false;
        }
        channel.topic = topic.value_or("");
        channel.passwordFile = passwordFile.value_or("");
        out.push_back(std::move(channel));
        return true;
    }

    const std::string m_folder;
    // The rebuilt paths of the channels read so far; it outlives the single calls of Channel,
    // which is how duplicates across tables are found.
    std::set<std::string> m_paths;
    std::optional<ConfigFault> m_fault;
};

} // namespace

// On failure returns nothing and sets `error`; on success `error` is left untouched, so judge by
// the result and not by the text. `source` only names the text in messages, and `folder` is where
// relative file names start.
std::optional<ServerConfig> ParseServerConfig(std::string_view text, const std::string& source,
                                              const std::string& folder, std::string& error)
{
    // Debian's library is built to throw its parse errors; they end here.
    toml::table table;
    try {
        table = toml::parse(text, source);
    } catch (const toml::parse_error& failure) {
        error = source + ":" + std::to_string(failure.source().begin.line) + ": " +
                std::string(failure.description());
        return std::nullopt;
    }
    ServerConfig config;
    CConfigReader reader(folder);
    if (const auto fault = reader.Read(table, config)) {
        // Has the same form as a parse error above, so a value out of range reads like
        // "server.toml:12: max-users must be a whole number from 1 to" and the limit.
        error = source + ":" + std::to_string(fault->line) + ": " + fault->what;
        return std::nullopt;
    }
    return config;
}

std::optional<ServerConfig> ReadServerConfigFile(const std::string& path, std::string& error)
{
    // The size limit is handed to the read itself, so a file that fails there never reaches the
    // parser.
    const Result<std::string> text = ReadNamedFile(path, kMaxServerConfigBytes);
    if (!text) {
        error = "cannot read the configuration file " + text.GetFailure().message;
        return std::nullopt;
    }
    // Made absolute before the folder is taken: a bare "server.toml" has an empty parent path, and
    // Resolve would then leave the names in it relative to the working directory. It also keeps
    // the resolved names valid if that directory changes later.
    const std::string folder = std::filesystem::absolute(std::filesystem::path(path)).parent_path().string();
    return ParseServerConfig(*text, path, folder, error);
}

} // namespace parlavox
