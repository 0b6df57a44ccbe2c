#include "server/ServerThread.h"

#include "server/ServerCore.h"

namespace parlavox {

CServerThread::CServerThread(ServerOptions options) : m_core(std::make_shared<CServerCore>(options))
{
    m_core->StartThread(m_core);
}

CServerThread::~CServerThread()
{
    EndThread();
}

bool CServerThread::Start(const std::string& name, const std::string& password, int hostPort, int soundPort)
{
    return m_core->Start(name, password, hostPort, soundPort);
}

std::string CServerThread::GetStartError() const
{
    return m_core->GetStartError();
}

std::string CServerThread::GetStartErrorCause() const
{
    return m_core->GetStartErrorCause();
}

uint16_t CServerThread::GetHostPort() const
{
    return m_core->GetHostPort();
}

uint16_t CServerThread::GetSoundPort() const
{
    return m_core->GetSoundPort();
}

void CServerThread::SetServerInfo(const std::string& name, const std::string& password)
{
    m_core->SetServerInfo(name, password);
}

void CServerThread::SetSettings(ServerSettings settings)
{
    m_core->SetSettings(std::move(settings));
}

void CServerThread::DetachWindow()
{
    m_core->DetachWindow();
}

bool CServerThread::Stop()
{
    return m_core->Stop();
}

bool CServerThread::EndThread()
{
    return m_core->EndThread();
}

ServerStats CServerThread::GetStats() const
{
    return m_core->GetStats();
}

uint64_t CServerThread::GetGeneration() const
{
    return m_core->GetGeneration();
}

} // namespace parlavox
