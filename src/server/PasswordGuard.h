#pragma once

#include <asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>

#include "protocol/PasswordHold.h"

namespace parlavox {

// Compares without stopping at the first difference, so that the time taken tells nothing
// about how much of a guess was right.
bool SamePassword(std::string_view a, std::string_view b);

// Wrong passwords (the server's and channels') per address. After one, the next attempt from
// that address waits: 1 s, doubling with each further wrong one up to 30 s. An address is
// remembered until kMemoryMs after its last wrong password, also after its connections have
// gone, so reconnecting does not start afresh.
// Not thread-safe: used on the server thread only. Times are ticks of the server's clock.
class CPasswordGuard {
public:
    static constexpr uint32_t kFirstDelayMs = kPasswordHoldFirstMs;
    static constexpr uint32_t kMaxDelayMs = kPasswordHoldMaxMs;
    static constexpr uint32_t kMemoryMs = 15 * 60 * 1000;
    // Addresses remembered at most; past it the one remembered longest is forgotten.
    static constexpr std::size_t kMaxAddresses = 8192;

    // How long an attempt from `address` must still wait; 0: it may be checked now.
    uint32_t WaitFor(const asio::ip::address& address, uint32_t now) const;
    // Counts a wrong password from `address`; returns how many it has made while remembered.
    uint32_t Failed(const asio::ip::address& address, uint32_t now);
    // The right server password: the address starts afresh.
    void Succeeded(const asio::ip::address& address) { m_addresses.erase(address); }
    // Forgets the addresses whose last wrong password is kMemoryMs old.
    void Expire(uint32_t now);

private:
    struct Record {
        uint32_t failures = 0;
        uint32_t lastFailure = 0;
        uint32_t allowedFrom = 0; // the tick from which the next attempt is checked
    };
    std::map<asio::ip::address, Record> m_addresses;
};

} // namespace parlavox
