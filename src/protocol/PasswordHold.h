#pragma once

#include <algorithm>
#include <cstdint>

namespace parlavox {

// After a wrong password (the server's or a channel's) our server holds the next attempt from
// that address: 1 s, doubling with each further wrong one up to 30 s. The client uses the same
// figures to tell its user why an answer is slow.
inline constexpr uint32_t kPasswordHoldFirstMs = 1000;
inline constexpr uint32_t kPasswordHoldMaxMs = 30000;

// The hold after the `failures`-th wrong password in a row (at least 1).
constexpr uint32_t PasswordHoldMs(uint32_t failures)
{
    const uint32_t doublings = std::min<uint32_t>(failures > 0 ? failures - 1 : 0, 5);
    return std::min(kPasswordHoldFirstMs << doublings, kPasswordHoldMaxMs);
}

} // namespace parlavox
