/*
 * Asks a UPnP router for port mappings over SOAP, with miniupnpc for the search and for parsing
 * the device description. Adopt makes a router object once the description has been read and names
 * a connection service; its requests then go to the control URL and service type kept from there,
 * and ports are forwarded to the local address noted during that reading. The object owns the
 * miniupnpc URLs and frees them at its end. Answers become the results the mapping worker acts on:
 * mapped, refused or silent.
 */
#include "portmap/UpnpRouter.h"

#include <miniupnpc/upnperrors.h>

#include <arpa/inet.h>

#include "portmap/BoundedHttp.h"
#include "portmap/UpnpSoap.h"

namespace parlavox {

namespace {

bool HasConnectionService(const UPNPUrls& urls, const IGDdatas& data)
{
    return urls.controlURL != nullptr && urls.controlURL[0] != '\0' && data.first.servicetype[0] != '\0';
}

// "718 ConflictInMappingEntry": the router's error number and the standard name of it.
std::string ErrorText(int code)
{
    // Null for a number the library has no name for; the text is then the number alone.
    const char* name = strupnperror(code);
    return std::to_string(code) + (name != nullptr ? std::string(" ") + name : std::string());
}

// Reads the device description at `url` within the bound and takes the router's addresses
// from it (miniupnpc's parser); false when it cannot be read.
bool ReadDescription(const std::string& url, unsigned scope, UPNPUrls& urls, IGDdatas& data,
                     std::string& lanAddress)
{
    HttpRequest request;
    request.url = url;
    request.maxBody = kMaxRouterAnswer;
    const HttpAnswer answer = ExchangeHttp(request);
    // Returns before GetUPNPUrls has allocated anything, so on false the caller has nothing to
    // free.
    if (answer.outcome != HttpAnswer::Outcome::Answered || answer.status != 200 || answer.body.empty())
        return false;
    data = IGDdatas{};
    urls = UPNPUrls{};
    parserootdesc(answer.body.data(), static_cast<int>(answer.body.size()), &data);
    GetUPNPUrls(&urls, &data, url.c_str(), scope);
    lanAddress = answer.localAddress;
    return true;
}

// The connection service says it is connected to the internet.
bool IsConnected(const UPNPUrls& urls, const IGDdatas& data)
{
    const SoapAnswer answer =
        CallSoap(urls.controlURL, data.first.servicetype, "GetStatusInfo", {}, "NewConnectionStatus");
    // No answer, a fault and any other status all count as not connected, which costs the router
    // just its preference in Discover.
    return answer.outcome == SoapAnswer::Outcome::Done && answer.value == "Connected";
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

// Takes `urls` over in both cases: they pass to the new router, whose destructor frees them, or
// are freed here when there is no usable service. The caller must not free them.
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
    std::string lanAddress;
    if (!ReadDescription(url, 0, urls, data, lanAddress))
        return nullptr;
    return Adopt(urls, data, lanAddress.c_str(), std::move(mappingName));
}

std::unique_ptr<CUpnpRouter> CUpnpRouter::Discover(int waitMs, std::string mappingName)
{
    int error = 0;
    // Blocks for the search. Interface and minissdpd socket are left at their defaults, and the 0
    // and 2 ask for IPv4 and a TTL of 2.
    UPNPDev* devices = upnpDiscover(waitMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    if (devices == nullptr)
        return nullptr;
    // A gateway that says it is connected first; else the first one found (some say wrongly
    // that they are not).
    std::unique_ptr<CUpnpRouter> first;
    for (const UPNPDev* device = devices; device != nullptr; device = device->pNext) {
        UPNPUrls urls{};
        IGDdatas data{};
        std::string lanAddress;
        if (!ReadDescription(device->descURL, device->scope_id, urls, data, lanAddress))
            continue;
        auto router = Adopt(urls, data, lanAddress.c_str(), mappingName);
        if (!router)
            continue;
        if (IsConnected(router->m_urls, router->m_data)) {
            // Replaces an earlier candidate, whose destructor frees its URLs: with A unconnected
            // and B connected, A goes and B is returned without asking further devices.
            first = std::move(router);
            break;
        }
        if (!first)
            first = std::move(router);
    }
    freeUPNPDevlist(devices);
    return first;
}

std::optional<std::string> CUpnpRouter::GetExternalAddress()
{
    const SoapAnswer answer = CallSoap(m_urls.controlURL, m_data.first.servicetype, "GetExternalIPAddress",
                                       {}, "NewExternalIPAddress");
    if (answer.outcome != SoapAnswer::Outcome::Done)
        return std::nullopt;
    // The text comes from the network: only a well-formed IPv4 address is taken.
    in_addr parsed{};
    if (inet_pton(AF_INET, answer.value.c_str(), &parsed) != 1)
        return std::nullopt;
    return answer.value;
}

// Asks for the same port number outside and inside, so Map can report internalPort as the external
// one.
SoapAnswer CUpnpRouter::AddMapping(MapProtocol protocol, uint16_t port, uint32_t leaseSeconds)
{
    const std::string portText = std::to_string(port);
    return CallSoap(m_urls.controlURL, m_data.first.servicetype, "AddPortMapping",
                    {{"NewRemoteHost", ""},
                     {"NewExternalPort", portText},
                     {"NewProtocol", ProtocolName(protocol)},
                     {"NewInternalPort", portText},
                     {"NewInternalClient", m_lanAddress},
                     {"NewEnabled", "1"},
                     {"NewPortMappingDescription", m_mappingName},
                     {"NewLeaseDuration", std::to_string(leaseSeconds)}});
}

MapAnswer CUpnpRouter::Map(MapProtocol protocol, uint16_t internalPort, uint32_t leaseSeconds)
{
    constexpr int kOnlyPermanentLeasesSupported = 725;
    MapAnswer answer;
    SoapAnswer soap = AddMapping(protocol, internalPort, leaseSeconds);
    // A router that takes no timed lease answers with error 725. Asked for 3600 s, it gets a
    // second request with 0, and the answer then carries 0, so the worker sets no renewal. The
    // test for 0 keeps a request that was already without an end from being repeated.
    if (soap.outcome == SoapAnswer::Outcome::Fault && soap.errorCode == kOnlyPermanentLeasesSupported &&
        leaseSeconds != 0) {
        leaseSeconds = 0; // removed when hosting stops, as every mapping
        soap = AddMapping(protocol, internalPort, leaseSeconds);
    }
    switch (soap.outcome) {
    case SoapAnswer::Outcome::Done:
        answer.result = MappingResult::Mapped;
        answer.externalPort = internalPort;
        answer.leaseSeconds = leaseSeconds;
        break;
    case SoapAnswer::Outcome::NoAnswer:
        answer.result = MappingResult::NoAnswer;
        break;
    // Refused, not NoAnswer, because the router did reply: after NoAnswer the worker drops its
    // router and searches anew.
    case SoapAnswer::Outcome::Unreadable:
        answer.result = MappingResult::Refused;
        answer.reason = "the router's answer could not be read";
        break;
    case SoapAnswer::Outcome::Fault:
        answer.result = MappingResult::Refused;
        answer.reason = ErrorText(soap.errorCode);
        break;
    }
    return answer;
}

bool CUpnpRouter::Unmap(MapProtocol protocol, uint16_t, uint16_t externalPort)
{
    constexpr int kNoSuchEntryInArray = 714; // gone already (the router restarted, the lease ended)
    const SoapAnswer answer = CallSoap(m_urls.controlURL, m_data.first.servicetype, "DeletePortMapping",
                                       {{"NewRemoteHost", ""},
                                        {"NewExternalPort", std::to_string(externalPort)},
                                        {"NewProtocol", ProtocolName(protocol)}});
    // An entry that is already gone counts as removed; otherwise the closing report would say that
    // the router did not confirm.
    return answer.outcome == SoapAnswer::Outcome::Done ||
           (answer.outcome == SoapAnswer::Outcome::Fault && answer.errorCode == kNoSuchEntryInArray);
}

} // namespace parlavox
