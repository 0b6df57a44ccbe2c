/*
 * Holds the server list in memory as an ordered vector of records, each either one server or a run
 * of kept text, told apart by an empty host. Load fills the vector, Find and Remember search it by
 * lower-case host and port, and Save writes it back in the same order. Remember changes memory
 * only, so a change reaches the file with the next Save. RememberServer runs the whole sequence on
 * a store of its own.
 */
#include "security/KnownServers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>
#include <system_error>

#include "common/NamedFile.h"
#include "security/Fingerprint.h"
#include "settings/AtomicFile.h"

namespace parlavox {

namespace {

constexpr std::size_t kMaxFileBytes = 1024 * 1024;
constexpr mode_t kPrivateMode = 0600;
constexpr std::string_view kEncrypted = "encrypted";
constexpr std::string_view kPlain = "plain";

std::string LowerCase(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::vector<std::string_view> Words(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) {
            ++at;
        }
        const std::size_t start = at;
        while (at < line.size() && !std::isspace(static_cast<unsigned char>(line[at]))) {
            ++at;
        }
        if (at > start) {
            words.push_back(line.substr(start, at - start));
        }
    }
    return words;
}

// The number must fill the whole text and lie in 1 to 65535: "80x" stops before the end, and
// "70000" fits the unsigned value but not a port.
std::optional<uint16_t> ParsePort(std::string_view text)
{
    unsigned value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

} // namespace

Result<void> CKnownServers::Load()
{
    m_lines.clear();
    std::error_code ignored;
    // The status is that of the name itself, not of a link's target, so a link that points nowhere
    // is not taken for a missing file and goes on to the read.
    if (std::filesystem::symlink_status(m_file, ignored).type() == std::filesystem::file_type::not_found) {
        return {};
    }
    const Result<std::string> text = ReadNamedFile(m_file.string(), kMaxFileBytes);
    if (!text) {
        return text.GetFailure();
    }
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // The words are views into `line` and hold only until the next getline; what a record
        // keeps of them is copied.
        const std::vector<std::string_view> words = Words(line);
        const std::optional<uint16_t> port = words.size() == 4 ? ParsePort(words[1]) : std::nullopt;
        const std::optional<std::string> fingerprint =
            words.size() == 4 ? ParseFingerprint(words[2]) : std::nullopt;
        const bool state = words.size() == 4 && (words[3] == kEncrypted || words[3] == kPlain);
        if (!line.starts_with('#') && port && fingerprint && state) {
            // A comment can have four words too, so the '#' test is needed besides the field
            // checks.
            m_lines.push_back(
                Line{LowerCase(words[0]), *port, KnownServer{*fingerprint, words[3] == kEncrypted}, {}});
        } else if (!m_lines.empty() && m_lines.back().host.empty()) {
            // Kept lines in a row share one record, so a file of empty or short lines costs its
            // bytes, not a record a line.
            m_lines.back().text += '\n';
            m_lines.back().text += line;
        } else {
            // The first kept line after a server, or at the top of the file, opens a new record.
            // Its host stays empty even when the line is blank, which marks it as text.
            Line kept;
            kept.text = line;
            m_lines.push_back(std::move(kept));
        }
    }
    return {};
}

std::optional<KnownServer> CKnownServers::Find(std::string_view host, uint16_t port) const
{
    const std::string key = LowerCase(host);
    for (const Line& line : m_lines) {
        // The first match wins here as in Remember, so when a file lists a server twice, the later
        // entry has no effect.
        if (!line.host.empty() && line.host == key && line.port == port) {
            return line.server;
        }
    }
    return std::nullopt;
}

bool CKnownServers::Remember(std::string_view host, uint16_t port, const KnownServer& server)
{
    // A line starting with '#' reads back as a comment, and port 0 as a line not understood.
    const bool writable = !host.empty() && !host.starts_with('#') && port != 0 &&
                          std::none_of(host.begin(), host.end(),
                                       [](unsigned char c) { return std::isspace(c) || std::iscntrl(c); });
    // Parsing must give back the very same text; a fingerprint that does not parse gives nullopt,
    // which equals no string.
    if (!writable || ParseFingerprint(server.fingerprint) != server.fingerprint) {
        return false;
    }
    const std::string key = LowerCase(host);
    for (Line& line : m_lines) {
        if (!line.host.empty() && line.host == key && line.port == port) {
            // Replacing the entry in place keeps its position among the comments around it.
            line.server = server;
            return true;
        }
    }
    m_lines.push_back(Line{key, port, server, {}});
    return true;
}

Result<void> CKnownServers::Save() const
{
    std::string text;
    for (const Line& line : m_lines) {
        if (line.host.empty()) {
            text += line.text;
        } else {
            text += line.host + ' ' + std::to_string(line.port) + ' ' + line.server.fingerprint + ' ' +
                    std::string(line.server.offeredEncryption ? kEncrypted : kPlain);
        }
        // A kept run has line breaks only between its lines, so this one ends its last line, just
        // as it ends a server's line.
        text += '\n';
    }
    return WriteFileAtomically(m_file, text, kPrivateMode);
}

Result<void> RememberServer(const std::filesystem::path& file, std::string_view host, uint16_t port,
                            const KnownServer& server)
{
    CKnownServers store(file);
    // A failed load must end here: the store is then empty, and saving it would replace the file
    // with this one server.
    if (const Result<void> loaded = store.Load(); !loaded) {
        return loaded;
    }
    if (!store.Remember(host, port, server)) {
        return Failure{"Unable to remember the server \"" + std::string(host) + "\" with the key \"" +
                       server.fingerprint + "\""};
    }
    return store.Save();
}

} // namespace parlavox
