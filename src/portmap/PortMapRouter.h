#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "portmap/PortMapReport.h"

namespace parlavox {

// The router's answer to a mapping request.
struct MapAnswer {
    MappingResult result = MappingResult::NoAnswer;
    uint16_t externalPort = 0;
    uint32_t leaseSeconds = 0; // granted; 0 = until removed
    std::string reason;        // when refused
};

// A router found on the network that can be asked to forward ports, through UPnP IGD or
// NAT-PMP.
// Thread contract: used on the port mapper's thread only. Every call blocks until the router
// has answered or its time-out has passed.
class IPortMapRouter {
public:
    virtual ~IPortMapRouter() = default;
    virtual const char* Method() const = 0; // "UPnP" or "NAT-PMP"
    // The router's outside IPv4 address in dotted form; nothing when it does not tell.
    virtual std::optional<std::string> GetExternalAddress() = 0;
    // Asks for `internalPort` of this machine to be forwarded from the same outside port.
    virtual MapAnswer Map(MapProtocol protocol, uint16_t internalPort, uint32_t leaseSeconds) = 0;
    // Removes a mapping this program made; true when the router confirmed it or no longer had it.
    virtual bool Unmap(MapProtocol protocol, uint16_t internalPort, uint16_t externalPort) = 0;
};

} // namespace parlavox
