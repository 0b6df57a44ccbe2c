/*
 * Parses IPv4 ban rules and finds the one that bans an address. ParseBanAddress stores the network
 * already masked, and Matches relies on that when it masks the address and compares. CBanList
 * looks through the configured rules before the kick bans.
 */
#include "server/BanList.h"

#include <asio/ip/address_v4.hpp>

#include <charconv>

namespace parlavox {

namespace {

uint32_t MaskOf(int prefixLength)
{
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined. Prefix 24
    // gives 0xFFFFFF00.
    return prefixLength == 0 ? 0 : ~uint32_t{0} << (32 - prefixLength);
}

} // namespace

bool BanRule::Matches(const asio::ip::address& address) const
{
    asio::ip::address_v4 v4;
    if (address.is_v4()) {
        v4 = address.to_v4();
    } else if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        // An IPv4 client on an IPv6 socket shows up as a mapped address and must meet the same
        // rules. Other IPv6 addresses match no rule.
        v4 = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    } else {
        return false;
    }
    return (v4.to_uint() & MaskOf(prefixLength)) == network;
}

std::string BanRule::AddressText() const
{
    const std::string address = asio::ip::address_v4(network).to_string();
    return prefixLength == 32 ? address : address + "/" + std::to_string(prefixLength);
}

std::optional<BanRule> ParseBanAddress(std::string_view text)
{
    BanRule rule;
    const std::size_t slash = text.find('/');
    if (slash != std::string_view::npos) {
        const std::string_view digits = text.substr(slash + 1);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), rule.prefixLength);
        // from_chars stops at the first character that is no digit, so `end` is compared as well:
        // "24x" is refused.
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
            rule.prefixLength < 0 || rule.prefixLength > 32) {
            return std::nullopt;
        }
        text = text.substr(0, slash);
    }
    std::error_code error;
    const asio::ip::address_v4 address = asio::ip::make_address_v4(std::string(text), error);
    if (error) {
        return std::nullopt;
    }
    rule.network = address.to_uint() & MaskOf(rule.prefixLength);
    return rule;
}

void CBanList::AddKickBan(BanRule rule)
{
    if (m_kickBans.size() >= kMaxKickBans) {
        m_kickBans.erase(m_kickBans.begin());
    }
    m_kickBans.push_back(std::move(rule));
}

// The pointer leads into one of the two lists, so use it before the next call that changes them,
// this one included.
const BanRule* CBanList::Find(const asio::ip::address& address, WallClock::time_point now)
{
    std::erase_if(m_kickBans, [now](const BanRule& rule) { return rule.EndedAt(now); });
    for (const std::vector<BanRule>* list : {&m_configured, &m_kickBans}) {
        for (const BanRule& rule : *list) {
            if (!rule.EndedAt(now) && rule.Matches(address)) {
                return &rule;
            }
        }
    }
    return nullptr;
}

} // namespace parlavox
