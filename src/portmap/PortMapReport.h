#pragma once

#include <cstdint>
#include <string>

namespace parlavox {

enum class MapProtocol { Tcp, Udp };

const char* ProtocolName(MapProtocol protocol); // "TCP" or "UDP"

// What became of one port asked of the router.
enum class MappingResult {
    NotAsked, // not (yet) asked for
    Mapped,   // the router forwards it
    Refused,  // the router said no; `reason` says why
    NoAnswer, // the router did not answer in time
};

struct MappingReport {
    MapProtocol protocol = MapProtocol::Tcp;
    uint16_t internalPort = 0;
    uint16_t externalPort = 0; // the router's port for it; valid when mapped
    uint32_t leaseSeconds = 0; // granted; 0 = until removed
    MappingResult result = MappingResult::NotAsked;
    std::string reason; // the router's reason when refused

    // "TCP 10300: mapped as port 10300 for 3600 s", "UDP 10301: refused (718 ConflictInMappingEntry)"
    std::string Describe() const;
};

// Where the mapping of the host port and the sound port stands.
enum class PortMapState {
    Opening,  // looking for the router and asking it
    Mapped,   // both ports are forwarded: others can reach the server
    Refused,  // the router refused a port (nothing is left mapped)
    NoAnswer, // a router was found but it does not answer
    NoRouter, // no router that opens ports (UPnP IGD or NAT-PMP) answered
    Closed,   // hosting stopped; the mappings have been removed
};

// One event of the port mapper: the state, the router's outside address and both ports. It
// carries values only, so a reader on any thread can show it as it is.
struct PortMapReport {
    PortMapState state = PortMapState::Opening;
    std::string method;          // "UPnP" or "NAT-PMP"; empty while no router is known
    std::string externalAddress; // the router's outside address; empty when unknown
    MappingReport host;          // the host port (TCP)
    MappingReport sound;         // the sound port (UDP)

    // Both ports forwarded, and the router's outside address is one the internet reaches (not
    // a private or shared address given by another router in front of it, not a loop-back
    // address, not 0.0.0.0 from a router without a connection).
    bool IsReachable() const;
    // Both ports forwarded, whatever the outside address.
    bool IsMapped() const { return state == PortMapState::Mapped; }
    // The status bar's text: "Reachable at 203.0.113.7:10300", or why not.
    std::string StatusText() const;
    // What the IP-address advisor adds: whether the router holds the ports and the address others
    // reach the server at, or why not; "\r\n"-ended paragraphs, empty when nothing was asked.
    std::string AdviceText() const;
    // One line for a log: the method, the status text and both ports' results.
    std::string LogLine() const;
};

} // namespace parlavox
