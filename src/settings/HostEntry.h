#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace parlavox {

inline constexpr int32_t kDefaultHostPort = 10300;
// The longest values a host entry file may give: the name and the address as long as the
// protocol lets a nickname be, the password as long as a server's password file lets it be.
inline constexpr std::size_t kMaxHostEntryNameLength = 255;
inline constexpr std::size_t kMaxHostAddressLength = 255;
inline constexpr std::size_t kMaxHostPasswordLength = 1024;
inline constexpr int32_t kMaxHostEntryPort = 65535;
inline constexpr int32_t kDefaultSoundPort = 10301;

// A server to connect to. The name is used only by the host manager list and host entry files.
struct HostEntry {
    std::string name;
    std::string address;
    std::string password; // empty = none
    int32_t port = 0;
    int32_t soundport = 0;
    // The fingerprint of the server's key in its written form (common/FingerprintText.h), as it
    // was pinned or as a host file handed it over; empty when none is known. Kept in the
    // element `fingerprint` after `soundport`, which older files lack.
    std::string fingerprint = {};

    bool operator==(const HostEntry&) const = default;
};

// Two entries stand for the same host when address, password and both ports are equal (the name
// and the fingerprint do not count); letter case counts.
inline bool IsSameHost(const HostEntry& a, const HostEntry& b)
{
    return a.address == b.address && a.password == b.password && a.port == b.port &&
           a.soundport == b.soundport;
}

} // namespace parlavox
