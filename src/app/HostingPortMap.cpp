#include "app/HostingPortMap.h"

namespace parlavox {

CHostingPortMap::CHostingPortMap(PortMapOptions options) : m_options(std::move(options))
{
    m_options.listener = this;
}

CHostingPortMap::~CHostingPortMap()
{
    Close();
}

void CHostingPortMap::Start(uint16_t hostPort, uint16_t soundPort)
{
    if (!m_mapper)
        m_mapper = std::make_unique<CPortMapper>(m_options);
    m_active = true;
    m_report.reset();
    m_mapper->Start(hostPort, soundPort);
}

void CHostingPortMap::Stop()
{
    if (m_mapper)
        m_mapper->Stop();
    m_active = false;
    m_report.reset();
}

void CHostingPortMap::Close()
{
    m_mapper.reset();
    m_active = false;
    m_report.reset();
}

void CHostingPortMap::OnPortMapReport(const PortMapReport& report)
{
    QMetaObject::invokeMethod(
        &m_context, [this, report] { Deliver(report); }, Qt::QueuedConnection);
}

void CHostingPortMap::Deliver(const PortMapReport& report)
{
    // The mapper ends one hosting (Closed) before it begins the next, so a report still queued
    // from an earlier hosting is followed by its Closed before the new one's reports come.
    if (report.state == PortMapState::Closed)
        m_report.reset();
    else if (m_active)
        m_report = report;
    if (m_handler)
        m_handler(report);
}

} // namespace parlavox
