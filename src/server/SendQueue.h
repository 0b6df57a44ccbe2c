#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace parlavox {

// A line built once and sent to many connections; each queue that holds it shares it.
using SharedLine = std::shared_ptr<const std::string>;

inline SharedLine ShareLine(std::string line)
{
    return std::make_shared<const std::string>(std::move(line));
}

// The bytes a connection has still to send, in the order given: lines copied into the queue
// and shared lines referenced by it. What is unsent is handed to the system as one gathered
// write (iovecs over the pieces), and what it took is consumed from the front.
// Not thread-safe: used by its connection on the server thread only.
class CSendQueue {
public:
    // The most pieces Gather hands to one write.
    static constexpr std::size_t kMaxVectors = 1024;

    void Append(std::string_view text);
    void Append(const SharedLine& line);
    bool IsEmpty() const { return m_bytes == 0; }
    std::size_t Bytes() const { return m_bytes; }
    // Fills up to `max` iovecs with the unsent bytes from the front; returns how many.
    std::size_t Gather(iovec* vectors, std::size_t max) const;
    // The front `count` bytes have gone.
    void Consume(std::size_t count);
    // Drops everything and gives the memory back.
    void Clear();

private:
    // A shared line, or (without one) text of the queue's own.
    struct Piece {
        SharedLine shared;
        std::string own;
        std::string_view View() const { return shared ? std::string_view(*shared) : std::string_view(own); }
    };

    std::vector<Piece> m_pieces;
    std::size_t m_head = 0;   // the first piece not sent whole
    std::size_t m_offset = 0; // of it, the bytes sent
    std::size_t m_bytes = 0;  // unsent, all pieces together
};

} // namespace parlavox
