#pragma once

#include <asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlavox {

using WallClock = std::chrono::system_clock;

// One banned IPv4 address or network, with why and until when.
struct BanRule {
    uint32_t network = 0; // host byte order, the bits past the prefix cleared
    int prefixLength = 32;
    std::string reason; // may be empty
    std::optional<WallClock::time_point> until; // none: as long as the rule stands
    bool operator==(const BanRule&) const = default;

    bool Matches(const asio::ip::address& address) const;
    bool EndedAt(WallClock::time_point now) const { return until && *until <= now; }
    // "198.51.100.0/24", or the address alone for a single one.
    std::string AddressText() const;
};

// "192.0.2.7" or "198.51.100.0/24" (prefix 0 to 32); nothing for anything else. The bits of the
// address past the prefix are cleared.
std::optional<BanRule> ParseBanAddress(std::string_view text);

// The bans a server keeps: those of its configuration, replaced whenever it is read again, and
// those made by an admin's kick, kept across reloads until they end.
// Thread contract: not synchronised; the server thread.
class CBanList {
public:
    // Bans made by kicks that are kept at once; the oldest goes when one more is made.
    static constexpr std::size_t kMaxKickBans = 1024;

    void SetConfigured(std::vector<BanRule> rules) { m_configured = std::move(rules); }
    void AddKickBan(BanRule rule);
    // The rule that bans `address` at `now`, null when none does; kick bans that ended are
    // forgotten.
    const BanRule* Find(const asio::ip::address& address, WallClock::time_point now);

private:
    std::vector<BanRule> m_configured;
    std::vector<BanRule> m_kickBans;
};

} // namespace parlavox
