#include "server/WelcomeWindow.h"

namespace parlavox {

CWelcomeWindow::CWelcomeWindow(asio::io_context& io, std::size_t size, Clock::duration limit)
    : m_size(size), m_limit(limit), m_timer(io)
{
}

bool CWelcomeWindow::HasRoom()
{
    const Clock::time_point now = Clock::now();
    while (!m_welcomed.empty() && m_welcomed.front().due <= now) {
        m_onTheWay.erase(m_welcomed.front().id);
        m_welcomed.pop_front();
    }
    return m_onTheWay.size() < m_size;
}

void CWelcomeWindow::Welcomed(int32_t id)
{
    // An id given again while its last user's entry is still here: the older entry ends it
    // early, which only lets the crowd in sooner.
    m_onTheWay.insert(id);
    m_welcomed.push_back(Entry{Clock::now() + m_limit, id});
}

void CWelcomeWindow::WakeWhenRoom()
{
    if (m_timerSet || m_welcomed.empty())
        return;
    m_timerSet = true;
    m_timer.expires_at(m_welcomed.front().due);
    // Its handler is a turn of the loop like any other: the turn's end welcomes the next.
    m_timer.async_wait([this](const std::error_code&) { m_timerSet = false; });
}

void CWelcomeWindow::Clear()
{
    m_timer.cancel();
    m_welcomed.clear();
    m_onTheWay.clear();
}

} // namespace parlavox
