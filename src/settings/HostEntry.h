#pragma once

#include <cstdint>
#include <string>

namespace parlavox {

inline constexpr int32_t kDefaultHostPort = 10300;
inline constexpr int32_t kDefaultSoundPort = 10301;

// A server to connect to. The name is used only by the host manager list and host entry files.
struct HostEntry {
    std::string name;
    std::string address;
    std::string password; // empty = none
    int32_t port = 0;
    int32_t soundport = 0;

    bool operator==(const HostEntry&) const = default;
};

// Two entries stand for the same host when address, password and both ports are equal (the name
// does not count); letter case counts.
inline bool IsSameHost(const HostEntry& a, const HostEntry& b)
{
    return a.address == b.address && a.password == b.password && a.port == b.port &&
           a.soundport == b.soundport;
}

} // namespace parlavox
