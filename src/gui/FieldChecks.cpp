/*
 * Checks typed ports and channel names, and joins or splits hosts and ports. Both port parsers end
 * in the one with a minimum; splitting a host uses the stricter one, so a port of 0 is never split
 * off. Nothing is shared between calls.
 */
#include "gui/FieldChecks.h"

#include <charconv>

namespace parlavox {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

std::optional<int32_t> ParsePortField(std::string_view text)
{
    return ParsePortField(text, kMinPort);
}

std::optional<int32_t> ParsePortField(std::string_view text, int32_t minimum)
{
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return std::nullopt; // no sign, no empty field
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing must use up the whole text, so "80a" fails, and 64 bits let "70000" parse and then
    // fail the range test.
    if (error != std::errc{} || end != text.data() + text.size() || value < minimum || value > kMaxPort) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

std::optional<std::string> CheckChannelName(std::string_view name)
{
    if (name.empty()) {
        return std::string(kEmptyChannelNameMessage);
    }
    // back() needs the empty name to have been turned away above.
    if (name.find('/') != std::string_view::npos || name.back() == '\\') {
        return std::string(kSlashInChannelNameMessage);
    }
    return std::nullopt;
}

std::string HostListText(const std::string& address, int32_t port, int32_t defaultPort)
{
    return port == defaultPort ? address : address + ":" + std::to_string(port);
}

HostAndPort SplitHostAndPort(std::string_view text)
{
    const std::size_t colon = text.find(':');
    // A second colon, as in "::1", keeps the text whole.
    if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
        if (const std::optional<int32_t> port = ParsePortField(text.substr(colon + 1))) {
            return {std::string(text.substr(0, colon)), port};
        }
    }
    return {std::string(text), std::nullopt};
}

} // namespace parlavox
