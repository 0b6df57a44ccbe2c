#include "server/WriteTurn.h"

#include <asio/post.hpp>

#include "server/UserSocket.h"

namespace parlavox {

CWriteTurn::CWriteTurn(asio::io_context& io, Clock::duration announcementGap, Clock::duration crowdGap)
    : m_gap(announcementGap), m_crowdGap(crowdGap), m_timer(io)
{
}

void CWriteTurn::Hold(std::shared_ptr<CUserSocket> socket, Clock::time_point due)
{
    m_held.push(Held{due, std::move(socket)});
}

void CWriteTurn::EndTurn()
{
    m_writing.swap(m_waiting);
    for (const std::shared_ptr<CUserSocket>& socket : m_writing)
        socket->EndTurn();
    m_writing.clear();
    const Clock::time_point now = Clock::now();
    std::size_t released = 0;
    for (; released < kHeldWritesPerTurn && !m_held.empty() && m_held.top().due <= now; ++released) {
        const std::shared_ptr<CUserSocket> socket = m_held.top().socket;
        m_held.pop();
        socket->EndHold();
    }
    if (released == kHeldWritesPerTurn && !m_held.empty() && m_held.top().due <= now)
        asio::post(m_timer.get_executor(), [] {}); // the next turn writes the next of them
    else
        WakeForHeld();
}

void CWriteTurn::WakeForHeld()
{
    if (m_held.empty() || m_held.top().due >= m_timerDue)
        return;
    m_timerDue = m_held.top().due;
    m_timer.expires_at(m_timerDue);
    // Its handler is a turn of the loop like any other: the turn's end writes what is due.
    m_timer.async_wait([this](const std::error_code& error) {
        if (!error)
            m_timerDue = Clock::time_point::max();
    });
}

} // namespace parlavox
