#pragma once

#include <string>
#include <vector>

namespace parlavox {

// Which others can reach this computer at an address.
enum class AddressClass { LoopBack, Private, Public };

// The class of a dotted IPv4 address: 127.x.x.x loop-back; 10.x.x.x, 172.16.x.x to
// 172.31.x.x and 192.168.x.x private; anything else public.
AddressClass ClassifyAddress(const std::string& address);

// The IPv4 addresses of this computer's interfaces that are up, in dotted decimal, in the
// order the system lists them (loop-back included). Empty when the system lists none.
std::vector<std::string> EnumerateLocalAddresses();

// The advice of "What is my IP-address?" on the addresses given, lines ended by "\r\n".
std::string BuildAdviceText(const std::vector<std::string>& addresses);

} // namespace parlavox
