#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>

namespace parlavox {

// Cuts the byte stream of one connection into lines. The socket reads into FreeSpace(),
// reports the count with Commit(), then takes lines with NextLine() until it returns false.
// A complete line, LF included, is at most kMaxLineLength bytes. When that many bytes are
// buffered and none is an LF, Overflowed() is true, FreeSpace() is empty and the connection is
// to be closed: no valid line can come out of it any more.
// Not thread-safe: it belongs to the one thread that receives its socket's data.
class CLineAssembler {
public:
    static constexpr std::size_t kBufferSize = 4096;
    static constexpr std::size_t kMaxLineLength = kBufferSize - 1;

    std::span<char> FreeSpace();
    void Commit(std::size_t count);

    // The next complete line, LF (and any CR before it) included.
    bool NextLine(std::string& line);

    bool Overflowed() const;
    // Bytes received and not yet handed out as a line.
    std::size_t Buffered() const { return m_count - m_start; }
    void Reset()
    {
        m_count = 0;
        m_start = 0;
    }

private:
    // Moves the bytes not yet handed out to the start of the buffer.
    void Compact();

    std::array<char, kBufferSize> m_buffer{};
    std::size_t m_start = 0; // first byte not yet handed out
    std::size_t m_count = 0; // end of the received bytes, counted from index 0
};

} // namespace parlavox
