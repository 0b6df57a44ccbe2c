#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace parlavox {

// Checks of what the user types into the dialogs' fields, apart from the widgets.

inline constexpr int32_t kMinPort = 1;
inline constexpr int32_t kMaxPort = 65535;

// The message when a port field does not hold a whole number from 1 to 65535.
inline constexpr const char* kPortRangeMessage = "Please enter an integer between 1 and 65535.";

// A port typed into a field: decimal digits only (blanks around them allowed), 1 to 65535.
// Anything else, an overflowing number included, gives nothing.
std::optional<int32_t> ParsePortField(std::string_view text);

// The same from `minimum` (0 for a local port that the system may choose) to 65535.
std::optional<int32_t> ParsePortField(std::string_view text, int32_t minimum);

// The message when a local port field does not hold a whole number from 0 to 65535.
inline constexpr const char* kLocalPortRangeMessage = "Please enter an integer between 0 and 65535.";

// A host as the lists of hosts show it: the address, and ":port" after it when the port is not
// `defaultPort`, so that two servers on one address with different ports look different.
std::string HostListText(const std::string& address, int32_t port, int32_t defaultPort);

// What an address box holds, picked from such a list or typed: "name" or "name:port". A port is
// split off only when what follows the one colon is a port of 1 to 65535 (an address with
// several colons is left whole).
struct HostAndPort {
    std::string address;
    std::optional<int32_t> port;
    bool operator==(const HostAndPort&) const = default;
};
HostAndPort SplitHostAndPort(std::string_view text);

// A channel name the dialog can hand on: the reason it cannot, or nothing when it can. A "/"
// would make the name a path of several channels, and a backslash at its end would escape the "/"
// that follows the name in its path, so both are refused.
std::optional<std::string> CheckChannelName(std::string_view name);

inline constexpr const char* kEmptyChannelNameMessage = "Enter a channel name";
inline constexpr const char* kSlashInChannelNameMessage =
    "A channel name cannot contain \"/\" or end with \"\\\".";

} // namespace parlavox
