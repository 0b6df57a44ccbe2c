#include "server/SendQueue.h"

#include <algorithm>

namespace parlavox {

namespace {
// Own text of a piece is appended to while the piece is shorter than this; a longer run of
// lines starts a new piece, so that a long burst is not copied again as its buffer grows.
constexpr std::size_t kPieceBytes = 16 * 1024;
// Pieces kept allocated once the queue is empty.
constexpr std::size_t kKeptPieces = 16;
} // namespace

void CSendQueue::Append(std::string_view text)
{
    if (text.empty())
        return;
    if (m_pieces.size() == m_head || m_pieces.back().shared || m_pieces.back().own.size() >= kPieceBytes)
        m_pieces.emplace_back();
    m_pieces.back().own.append(text);
    m_bytes += text.size();
}

void CSendQueue::Append(const SharedLine& line)
{
    if (!line || line->empty())
        return;
    m_pieces.push_back(Piece{line, {}});
    m_bytes += line->size();
}

std::size_t CSendQueue::Gather(iovec* vectors, std::size_t max) const
{
    std::size_t count = 0;
    for (std::size_t i = m_head; i < m_pieces.size() && count < max; ++i, ++count) {
        std::string_view bytes = m_pieces[i].View();
        if (i == m_head)
            bytes.remove_prefix(m_offset);
        vectors[count].iov_base = const_cast<char*>(bytes.data());
        vectors[count].iov_len = bytes.size();
    }
    return count;
}

void CSendQueue::Consume(std::size_t count)
{
    count = std::min(count, m_bytes);
    m_bytes -= count;
    while (count > 0) {
        Piece& front = m_pieces[m_head];
        const std::size_t rest = front.View().size() - m_offset;
        if (count < rest) {
            m_offset += count;
            return;
        }
        count -= rest;
        front = Piece{};
        ++m_head;
        m_offset = 0;
    }
    if (m_bytes == 0) {
        if (m_pieces.capacity() > kKeptPieces)
            std::vector<Piece>().swap(m_pieces);
        else
            m_pieces.clear();
        m_head = 0;
    } else if (m_head >= kKeptPieces && m_head * 2 >= m_pieces.size()) {
        m_pieces.erase(m_pieces.begin(), m_pieces.begin() + static_cast<std::ptrdiff_t>(m_head));
        m_head = 0;
    }
}

void CSendQueue::Clear()
{
    std::vector<Piece>().swap(m_pieces);
    m_head = 0;
    m_offset = 0;
    m_bytes = 0;
}

} // namespace parlavox
