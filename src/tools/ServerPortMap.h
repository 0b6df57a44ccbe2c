#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "portmap/PortMapper.h"
#include "server/ServerLog.h"

namespace parlavox {

// parlavox-server's router port mapping: its options, and a listener that logs each report.
struct ServerPortMapOptions {
    bool mapPorts = false;
    std::string igdUrl;
    std::string natPmpGateway;
};

void AddPortMapOptions(CLI::App& app, ServerPortMapOptions& options);

// Writes every report of the port mapper to the server log as one line.
// A port that is not open is a warning.
// Thread contract: called on the port mapper's threads, so `log` must take lines from any thread
// (CServerLogWriter does).
class CPortMapLog final : public IPortMapListener {
public:
    explicit CPortMapLog(IServerLog& log) : m_log(log) {}
    void OnPortMapReport(const PortMapReport& report) override;

private:
    IServerLog& m_log;
};

// A mapper for the server's bound ports when --map-ports was given, else null.
std::unique_ptr<CPortMapper> StartPortMapping(const ServerPortMapOptions& options, IPortMapListener& listener,
                                              uint16_t hostPort, uint16_t soundPort);

} // namespace parlavox
