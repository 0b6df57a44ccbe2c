/*
 * Puts the state of the port mapping into English for the status bar, the IP-address advisor and
 * the log. The texts first ask why the internet cannot reach the server, which depends on the
 * mapping state and, once both ports are mapped, on the kind of outside address the router gave.
 * An empty reason means that nothing known speaks against it, and the state then picks the text.
 * Nothing here locks or keeps state, so a thread with its own copy of a report can describe it.
 */
#include "portmap/PortMapReport.h"

#include <arpa/inet.h>

namespace parlavox {

namespace {

std::string PortText(const MappingReport& mapping)
{
    return std::string(ProtocolName(mapping.protocol)) + " port " + std::to_string(mapping.internalPort);
}

// What an outside address says about reaching this machine from the internet.
enum class OutsideAddress {
    Public,
    Private,   // 10/8, 172.16/12, 192.168/16, a provider's shared 100.64/10, link-local 169.254/16
    LoopBack,  // 127/8
    NoNetwork, // 0/8 (a router without a connection says 0.0.0.0), multicast 224/4, reserved 240/4
};

// Sorts an IPv4 address by its leading bits, in host byte order so that the constants read like
// the dotted form: 0xc0a80000 is 192.168.0.0.
OutsideAddress ClassifyOutsideAddress(const std::string& address)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        return OutsideAddress::Public; // not given: nothing is known against it
    const uint32_t value = ntohl(parsed.s_addr);
    const auto within = [value](uint32_t network, int bits) {
        return value >> (32 - bits) == network >> (32 - bits);
    };
    if (within(0x7f000000, 8))
        return OutsideAddress::LoopBack;
    if (within(0x00000000, 8) || within(0xe0000000, 4) || within(0xf0000000, 4))
        return OutsideAddress::NoNetwork;
    if (within(0x0a000000, 8) || within(0xac100000, 12) || within(0xc0a80000, 16) || within(0x64400000, 10) ||
        within(0xa9fe0000, 16))
        return OutsideAddress::Private;
    return OutsideAddress::Public;
}

// Why the internet cannot reach the server at the router's outside address; empty when it can.
std::string OutsideAddressReason(const std::string& address)
{
    switch (ClassifyOutsideAddress(address)) {
    case OutsideAddress::Private:
        return "the router's outside address " + address +
               " is private (another router stands in front of it)";
    case OutsideAddress::LoopBack:
        return "the router's outside address " + address + " is a loop-back address";
    case OutsideAddress::NoNetwork:
        return "the router's outside address " + address +
               " is no address on the internet (the router may not be connected)";
    case OutsideAddress::Public:
        break;
    }
    return {};
}

// Looks at the host port first, so a result both ports share is told of the host port. The pointer
// leads into `report` and lasts no longer than it.
const MappingReport* FirstWith(const PortMapReport& report, MappingResult result)
{
    if (report.host.result == result)
        return &report.host;
    if (report.sound.result == result)
        return &report.sound;
    return nullptr;
}

// Why others cannot reach the server; empty when they can (or nothing was asked).
std::string NotReachableReason(const PortMapReport& report)
{
    switch (report.state) {
    case PortMapState::Mapped:
        return OutsideAddressReason(report.externalAddress);
    case PortMapState::Refused:
        if (const MappingReport* refused = FirstWith(report, MappingResult::Refused))
            return "the router refused " + PortText(*refused) + " (" + refused->reason + ")";
        return "the router refused the ports";
    case PortMapState::NoAnswer:
        return "the router did not answer";
    case PortMapState::NoRouter:
        return "no router that opens ports (UPnP / NAT-PMP) was found";
    case PortMapState::Opening:
    case PortMapState::Closed:
        return {};
    }
    return {};
}

} // namespace

const char* ProtocolName(MapProtocol protocol)
{
    return protocol == MapProtocol::Tcp ? "TCP" : "UDP";
}

std::string MappingReport::Describe() const
{
    std::string text = std::string(ProtocolName(protocol)) + " " + std::to_string(internalPort) + ": ";
    switch (result) {
    case MappingResult::NotAsked:
        return text + "not mapped";
    case MappingResult::Mapped:
        text += "mapped as port " + std::to_string(externalPort);
        return text + (leaseSeconds == 0 ? " until removed" : " for " + std::to_string(leaseSeconds) + " s");
    case MappingResult::Refused:
        return text + "refused (" + reason + ")";
    case MappingResult::NoAnswer:
        return text + "no answer";
    }
    return text;
}

bool PortMapReport::IsReachable() const
{
    // An empty address yields no reason either, so it needs its own test; without it a router that
    // does not tell its address would count as reachable.
    return IsMapped() && !externalAddress.empty() && OutsideAddressReason(externalAddress).empty();
}

std::string PortMapReport::StatusText() const
{
    // The reason comes before the state, since a Mapped report with a private outside address must
    // still read as not reachable.
    const std::string reason = NotReachableReason(*this);
    if (!reason.empty())
        return "Not reachable from the internet: " + reason;
    switch (state) {
    case PortMapState::Opening:
        return "Opening ports " + std::to_string(host.internalPort) + " (TCP) and " +
               std::to_string(sound.internalPort) + " (UDP) on the router...";
    case PortMapState::Mapped:
        if (externalAddress.empty())
            return "Ports open on the router, but it does not tell its outside address";
        return "Reachable at " + externalAddress + ":" + std::to_string(host.externalPort);
    case PortMapState::Closed:
        // The worker's Close marks a mapping whose removal went unconfirmed as NoAnswer, on an
        // otherwise closed report.
        if (FirstWith(*this, MappingResult::NoAnswer) != nullptr)
            return "The router did not confirm closing the ports; they close when their lease ends";
        return "Ports closed on the router";
    // Refused, NoAnswer and NoRouter have a reason and were answered above.
    default:
        return {};
    }
}

std::string PortMapReport::AdviceText() const
{
    const std::string ports = "TCP port " + std::to_string(host.internalPort) + " and UDP port " +
                              std::to_string(sound.internalPort);
    const std::string byHand =
        " To be reachable from the internet, open " + ports +
        " on the router by hand (see the section on Routers and proxies in the manual).";
    const std::string reason = NotReachableReason(*this);
    // Here the router did its part and the address is the obstacle, so the text must not say that
    // opening the ports failed, as the next one does.
    if (state == PortMapState::Mapped && !reason.empty())
        return "Your router opens " + ports + " for Parlavox (" + method + "), but " + reason + "." + byHand +
               "\r\n\r\n";
    if (!reason.empty())
        return "Parlavox could not open the ports on your router: " + reason + "." + byHand + "\r\n\r\n";
    switch (state) {
    case PortMapState::Opening:
        return "Parlavox is asking your router to open " + ports + "...\r\n\r\n";
    case PortMapState::Mapped:
        if (externalAddress.empty())
            return "Your router opens " + ports + " for Parlavox (" + method +
                   "), but it does not tell its outside address: others reach your server at your public "
                   "address, port " +
                   std::to_string(host.externalPort) + ".\r\n\r\n";
        return "Your router opens " + ports + " for Parlavox (" + method +
               ") while you host: others on the internet reach your server at the IP-address " +
               externalAddress + ", port " + std::to_string(host.externalPort) + ".\r\n\r\n";
    default:
        return {};
    }
}

// The worker also compares this line to tell whether a report is new, so a difference that does
// not show in it is not passed to the listener.
std::string PortMapReport::LogLine() const
{
    std::string line = "port mapping";
    if (!method.empty())
        line += " (" + method + ")";
    line += ": " + StatusText();
    if (state != PortMapState::Opening && state != PortMapState::NoRouter && state != PortMapState::Closed) {
        line += "; " + host.Describe();
        line += "; " + sound.Describe();
    }
    return line;
}

} // namespace parlavox
