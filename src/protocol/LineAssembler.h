#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>

namespace parlavox {

// Cuts the byte stream of one connection into lines. The socket reads into FreeSpace(),
// reports the count with Commit(), then takes lines with NextLine() until it returns false.
// When the buffer is full and holds no LF, Overflowed() is true and the connection is to be
// closed: a line longer than 4095 bytes cannot be valid.
// Not thread-safe: it belongs to the one thread that receives its socket's data.
class CLineAssembler {
public:
    static constexpr std::size_t kBufferSize = 4096;

    std::span<char> FreeSpace();
    void Commit(std::size_t count);

    // The next complete line, LF (and any CR before it) included.
    bool NextLine(std::string& line);

    bool Overflowed() const;
    std::size_t Buffered() const { return m_count; }
    void Reset() { m_count = 0; m_start = 0; }

private:
    std::array<char, kBufferSize> m_buffer{};
    std::size_t m_start = 0; // first byte not yet handed out
    std::size_t m_count = 0; // bytes in the buffer, from index 0
};

} // namespace parlavox
