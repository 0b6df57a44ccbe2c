#pragma once

// The byte order of every number in a sound datagram: least significant byte first.

#include <cstddef>
#include <cstdint>

namespace parlavox {

inline void PutLittleEndian16(uint8_t* at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>(value >> 8);
}

inline uint16_t GetLittleEndian16(const uint8_t* at)
{
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

inline void PutLittleEndian64(uint8_t* at, uint64_t value)
{
    for (std::size_t i = 0; i < 8; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

inline uint64_t GetLittleEndian64(const uint8_t* at)
{
    uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        value |= uint64_t{at[i]} << (8 * i);
    }
    return value;
}

} // namespace parlavox
