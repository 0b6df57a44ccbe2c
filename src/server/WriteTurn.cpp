#include "server/WriteTurn.h"

#include "server/UserSocket.h"

namespace parlavox {

void CWriteTurn::EndTurn()
{
    m_writing.swap(m_waiting);
    for (const std::shared_ptr<CUserSocket>& socket : m_writing)
        socket->EndTurn();
    m_writing.clear();
}

} // namespace parlavox
