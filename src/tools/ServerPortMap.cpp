/*
 * Connects the command line, the port mapper and the server log: the options fill a
 * ServerPortMapOptions, StartPortMapping starts a mapper from it, and CPortMapLog writes the
 * reports it receives to the log.
 */
#include "tools/ServerPortMap.h"

namespace parlavox {

void AddPortMapOptions(CLI::App& app, ServerPortMapOptions& options)
{
    CLI::Option* mapPorts = app.add_flag(
        "--map-ports", options.mapPorts,
        "Open the host port (TCP) and the sound port (UDP) on the router (UPnP / NAT-PMP) while\n"
        "serving, and log whether others can reach the server");
    // needs() makes CLI11 refuse this option when --map-ports is not given.
    app.add_option(
           "--igd-url", options.igdUrl,
           "With --map-ports: the UPnP router's device description URL, instead of searching the network")
        ->needs(mapPorts);
    app.add_option("--natpmp-gateway", options.natPmpGateway,
                   "With --map-ports: the NAT-PMP gateway's IPv4 address, instead of the default gateway")
        ->check(CLI::ValidIPV4)
        ->needs(mapPorts);
}

void CPortMapLog::OnPortMapReport(const PortMapReport& report)
{
    // Opening and closed are normal stages, so they are logged as information although others
    // cannot reach the server then.
    const bool fine =
        report.IsReachable() || report.state == PortMapState::Opening || report.state == PortMapState::Closed;
    m_log.Write(fine ? LogLevel::Info : LogLevel::Warning, report.LogLine());
}

std::unique_ptr<CPortMapper> StartPortMapping(const ServerPortMapOptions& options, IPortMapListener& listener,
                                              uint16_t hostPort, uint16_t soundPort)
{
    // Without --map-ports the caller gets a null pointer and no mapper is made.
    if (!options.mapPorts)
        return nullptr;
    PortMapOptions mapping;
    // The mapper is given a pointer, so the listener has to outlive it.
    mapping.listener = &listener;
    mapping.igdUrl = options.igdUrl;
    mapping.natPmpGateway = options.natPmpGateway;
    auto mapper = std::make_unique<CPortMapper>(mapping);
    mapper->Start(hostPort, soundPort);
    return mapper;
}

} // namespace parlavox
