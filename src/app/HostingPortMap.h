#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "portmap/PortMapper.h"

namespace parlavox {

// The router port mapping of the hosted server, for the main window: maps the server's bound
// ports, removes them when hosting stops or the window closes, and hands each report to the
// window on the user-interface thread (the status bar text, the IP-address advisor).
//
// Thread contract: the user-interface thread only; the mapper's reports are queued to it.
class CHostingPortMap final : private IPortMapListener {
public:
    // `options`: the timing and where to look for the router; the listener is this object.
    explicit CHostingPortMap(PortMapOptions options = {});
    ~CHostingPortMap() override;
    CHostingPortMap(const CHostingPortMap&) = delete;
    CHostingPortMap& operator=(const CHostingPortMap&) = delete;

    // What the window does with each report; runs on the user-interface thread.
    void SetReportHandler(std::function<void(const PortMapReport&)> handler)
    {
        m_handler = std::move(handler);
    }
    // Hosting started on these bound ports: maps them (the router is asked off this thread).
    void Start(uint16_t hostPort, uint16_t soundPort);
    // Hosting stopped: removes the mappings.
    void Stop();
    // The window closes: removes the mappings, waiting for the router at most the timing's
    // threadStopWait.
    void Close();
    bool IsActive() const { return m_active; }
    // The newest report delivered while hosting with the mapping; none before the first one and
    // after Stop or Close.
    const std::optional<PortMapReport>& GetReport() const { return m_report; }

private:
    // Called on the mapper's threads: queues the report.
    void OnPortMapReport(const PortMapReport& report) override;
    void Deliver(const PortMapReport& report);

    PortMapOptions m_options;
    std::function<void(const PortMapReport&)> m_handler;
    std::optional<PortMapReport> m_report;
    bool m_active = false;
    QObject m_context; // on the user-interface thread; its destruction drops what is queued
    // Declared last: destroyed first, so no report is queued to a half-destroyed object.
    std::unique_ptr<CPortMapper> m_mapper;
};

} // namespace parlavox
