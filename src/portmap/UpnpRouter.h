#pragma once

#include <miniupnpc/miniupnpc.h>

#include <memory>
#include <string>

#include "portmap/PortMapRouter.h"
#include "portmap/UpnpSoap.h"

namespace parlavox {

// An Internet gateway device spoken to over UPnP: AddPortMapping with a lease,
// DeletePortMapping, GetExternalIPAddress on its WAN connection service. miniupnpc finds the
// devices and parses what they say; the description and every SOAP answer are read by
// BoundedHttp, at most kMaxRouterAnswer bytes each, so a router cannot make us hold more.
// Thread contract: as IPortMapRouter. Each request waits at most 5 s in all; the port mapper
// reports a router that takes longer than its answer time-out.
class CUpnpRouter final : public IPortMapRouter {
public:
    // The router whose device description is at `url` (no search of the network); null when the
    // description cannot be read or offers no WAN connection service.
    static std::unique_ptr<CUpnpRouter> FromDescription(const std::string& url, std::string mappingName);
    // Searches the local network for an Internet gateway device, waiting `waitMs` for answers;
    // null when none answered. One that says it is connected is taken first.
    static std::unique_ptr<CUpnpRouter> Discover(int waitMs, std::string mappingName);

    // Takes over `urls`, which the destructor releases (FreeUPNPUrls).
    CUpnpRouter(const UPNPUrls& urls, const IGDdatas& data, std::string lanAddress, std::string mappingName);
    ~CUpnpRouter() override;
    CUpnpRouter(const CUpnpRouter&) = delete;
    CUpnpRouter& operator=(const CUpnpRouter&) = delete;

    const char* Method() const override { return "UPnP"; }
    std::optional<std::string> GetExternalAddress() override;
    MapAnswer Map(MapProtocol protocol, uint16_t internalPort, uint32_t leaseSeconds) override;
    bool Unmap(MapProtocol protocol, uint16_t internalPort, uint16_t externalPort) override;

private:
    // A router on `urls` when they lead to a WAN connection service; else frees them, null.
    static std::unique_ptr<CUpnpRouter> Adopt(UPNPUrls& urls, const IGDdatas& data, const char* lanAddress,
                                              std::string mappingName);
    SoapAnswer AddMapping(MapProtocol protocol, uint16_t port, uint32_t leaseSeconds);

    UPNPUrls m_urls;
    IGDdatas m_data;
    std::string m_lanAddress;  // this machine's address as the router sees it
    std::string m_mappingName; // shown in the router's table of mappings
};

} // namespace parlavox
