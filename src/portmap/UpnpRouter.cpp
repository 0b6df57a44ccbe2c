#include "portmap/UpnpRouter.h"

#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <arpa/inet.h>

namespace parlavox {

namespace {

// The library writes at most this much of this machine's address.
constexpr int kLanAddressSize = 64;

bool HasConnectionService(const UPNPUrls& urls, const IGDdatas& data)
{
    return urls.controlURL != nullptr && urls.controlURL[0] != '\0' && data.first.servicetype[0] != '\0';
}

// "718 ConflictInMappingEntry": the router's error number and the standard name of it.
std::string ErrorText(int code)
{
    const char* name = strupnperror(code);
    return std::to_string(code) + (name != nullptr ? std::string(" ") + name : std::string());
}

} // namespace

CUpnpRouter::CUpnpRouter(const UPNPUrls& urls, const IGDdatas& data, std::string lanAddress,
                         std::string mappingName)
    : m_urls(urls), m_data(data), m_lanAddress(std::move(lanAddress)), m_mappingName(std::move(mappingName))
{
}

CUpnpRouter::~CUpnpRouter()
{
    FreeUPNPUrls(&m_urls);
}

std::unique_ptr<CUpnpRouter> CUpnpRouter::Adopt(UPNPUrls& urls, const IGDdatas& data, const char* lanAddress,
                                                std::string mappingName)
{
    if (!HasConnectionService(urls, data)) {
        FreeUPNPUrls(&urls);
        return nullptr;
    }
    return std::make_unique<CUpnpRouter>(urls, data, lanAddress, std::move(mappingName));
}

std::unique_ptr<CUpnpRouter> CUpnpRouter::FromDescription(const std::string& url, std::string mappingName)
{
    UPNPUrls urls{};
    IGDdatas data{};
    char lanAddress[kLanAddressSize] = "";
    if (UPNP_GetIGDFromUrl(url.c_str(), &urls, &data, lanAddress, sizeof lanAddress) != 1) {
        FreeUPNPUrls(&urls);
        return nullptr;
    }
    return Adopt(urls, data, lanAddress, std::move(mappingName));
}

std::unique_ptr<CUpnpRouter> CUpnpRouter::Discover(int waitMs, std::string mappingName)
{
    int error = 0;
    UPNPDev* devices = upnpDiscover(waitMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    if (devices == nullptr)
        return nullptr;
    UPNPUrls urls{};
    IGDdatas data{};
    char lanAddress[kLanAddressSize] = "";
    // 1: a connected gateway; 2: one that says it is not connected, which some say wrongly.
    const int found = UPNP_GetValidIGD(devices, &urls, &data, lanAddress, sizeof lanAddress);
    freeUPNPDevlist(devices);
    if (found != 1 && found != 2) {
        if (found != 0)
            FreeUPNPUrls(&urls);
        return nullptr;
    }
    return Adopt(urls, data, lanAddress, std::move(mappingName));
}

std::optional<std::string> CUpnpRouter::GetExternalAddress()
{
    char address[64] = "";
    if (UPNP_GetExternalIPAddress(m_urls.controlURL, m_data.first.servicetype, address) !=
        UPNPCOMMAND_SUCCESS)
        return std::nullopt;
    // The text comes from the network: only a well-formed IPv4 address is taken.
    in_addr parsed{};
    if (inet_pton(AF_INET, address, &parsed) != 1)
        return std::nullopt;
    return std::string(address);
}

int CUpnpRouter::AddMapping(MapProtocol protocol, uint16_t port, uint32_t leaseSeconds)
{
    const std::string portText = std::to_string(port);
    const std::string leaseText = std::to_string(leaseSeconds);
    return UPNP_AddPortMapping(m_urls.controlURL, m_data.first.servicetype, portText.c_str(),
                               portText.c_str(), m_lanAddress.c_str(), m_mappingName.c_str(),
                               ProtocolName(protocol), nullptr, leaseText.c_str());
}

MapAnswer CUpnpRouter::Map(MapProtocol protocol, uint16_t internalPort, uint32_t leaseSeconds)
{
    constexpr int kOnlyPermanentLeasesSupported = 725;
    MapAnswer answer;
    int code = AddMapping(protocol, internalPort, leaseSeconds);
    if (code == kOnlyPermanentLeasesSupported && leaseSeconds != 0) {
        leaseSeconds = 0; // removed when hosting stops, as every mapping
        code = AddMapping(protocol, internalPort, leaseSeconds);
    }
    if (code == UPNPCOMMAND_SUCCESS) {
        answer.result = MappingResult::Mapped;
        answer.externalPort = internalPort;
        answer.leaseSeconds = leaseSeconds;
    } else if (code == UPNPCOMMAND_HTTP_ERROR) {
        answer.result = MappingResult::NoAnswer;
    } else if (code < 0) {
        answer.result = MappingResult::Refused;
        answer.reason = "the router's answer could not be read";
    } else {
        answer.result = MappingResult::Refused;
        answer.reason = ErrorText(code);
    }
    return answer;
}

bool CUpnpRouter::Unmap(MapProtocol protocol, uint16_t, uint16_t externalPort)
{
    constexpr int kNoSuchEntryInArray = 714; // gone already (the router restarted, the lease ended)
    const std::string portText = std::to_string(externalPort);
    const int code = UPNP_DeletePortMapping(m_urls.controlURL, m_data.first.servicetype, portText.c_str(),
                                            ProtocolName(protocol), nullptr);
    return code == UPNPCOMMAND_SUCCESS || code == kNoSuchEntryInArray;
}

} // namespace parlavox
