/*
 * Lists the computer's IPv4 addresses and explains in words who can reach each one.
 * EnumerateLocalAddresses asks the system for them, and BuildAdviceText sorts each into a class
 * through ClassifyAddress and joins the matching sentence to it. Between these steps an address is
 * plain text, so classifying needs no network call.
 */
#include "gui/IpAdvisor.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace parlavox {

namespace {

// The 32-bit value of a.b.c.d, each part read as leading decimal digits (none gives 0); a
// fourth dot gives 0.
uint32_t AddressValue(const std::string& address)
{
    uint32_t parts[4] = {0, 0, 0, 0};
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t dot = address.find('.', start);
        // At the fourth part there must be no dot left, so "1.2.3.4.5" gives 0.
        if (i == 3 && dot != std::string::npos) {
            return 0;
        }
        const std::string part =
            address.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // The mask keeps each part within its own byte when shifted below; 256 becomes 0.
        parts[i] = static_cast<uint32_t>(std::strtoul(part.c_str(), nullptr, 10) & 0xFF);
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    return (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
}

// Each sentence starts with the quote that closes the address, which BuildAdviceText opens.
const char* ClassSentence(AddressClass addressClass)
{
    switch (addressClass) {
    case AddressClass::LoopBack:
        return "\" is for a loop-back interface and not accesible for others than yourself.\r\n\r\n";
    case AddressClass::Private:
        return "\" is a private IP-address, meaning that it can only be accessed by people from your local "
               "area network and NOT by people on the internet. You therefore cannot use this IP-address to "
               "host a Parlavox server. Still you should be able to connect to other Parlavox "
               "servers\r\n\r\n";
    case AddressClass::Public:
        return "\" is a public IP-address that is accessible from the internet, so if you host a server then "
               "tell others to join this IP-address\r\n\r\n";
    }
    return "";
}

} // namespace

AddressClass ClassifyAddress(const std::string& address)
{
    const uint32_t value = AddressValue(address);
    const uint32_t a = value >> 24;
    const uint32_t b = (value >> 16) & 0xFF;
    if (a == 127) {
        return AddressClass::LoopBack;
    }
    if (a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168)) {
        return AddressClass::Private;
    }
    return AddressClass::Public;
}

std::vector<std::string> EnumerateLocalAddresses()
{
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return addresses;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface may have no address, so the null test has to precede reading the family.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        sockaddr_in address{};
        // Copying avoids reading the address through a pointer to another structure type.
        std::memcpy(&address, entry->ifa_addr, sizeof address);
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) != nullptr) {
            addresses.emplace_back(text);
        }
    }
    // The caller of getifaddrs has to free the list; the texts were copied out, so nothing
    // returned points into it.
    freeifaddrs(list);
    return addresses;
}

std::string BuildAdviceText(const std::vector<std::string>& addresses)
{
    if (addresses.empty()) {
        return "Parlavox was unable to retrieve any IP-addresses from your computer.\r\n\r\n";
    }
    std::string text = "Alright, here's the list of IP-addresses available on your computer:\r\n\r\n";
    for (const std::string& address : addresses) {
        text += "- " + address + "\r\n";
    }
    text += "\r\n";
    bool anyPublic = false;
    for (const std::string& address : addresses) {
        // One public address anywhere in the list is enough to drop the closing paragraph about
        // having none.
        const AddressClass addressClass = ClassifyAddress(address);
        anyPublic = anyPublic || addressClass == AddressClass::Public;
        text += "The IP-address \"" + address + ClassSentence(addressClass);
    }
    if (!anyPublic) {
        text +=
            "Since you have no public IP-addresses available you cannot host a server that is accessible by "
            "other internet users. If, however, you are allowed to configure your proxy or router try "
            "reading the section on Routers and proxies in the manual that comes with Parlavox.\r\n\r\n";
    }
    return text;
}

} // namespace parlavox
