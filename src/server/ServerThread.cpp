/*
 * Ties the life of a server core's thread to this object, sharing ownership of the core with it.
 */
#include "server/ServerThread.h"

namespace parlavox {

CServerThread::CServerThread(ServerOptions options) : m_core(std::make_shared<CServerCore>(options))
{
    m_core->StartThread(m_core);
}

CServerThread::~CServerThread()
{
    m_core->EndThread();
}

} // namespace parlavox
