#pragma once

#include <cstdint>
#include <string_view>

namespace parlavox {

// The address a server announces for a user whose address it keeps to itself (with sound port
// 0): a client that knows no better relays voice to such a user, as to one it cannot reach.
inline constexpr std::string_view kHiddenAddress = "0.0.0.0";

// The dotted address as one number (first part in the high byte); 0 for an empty text or one
// with a fourth ".". Each part is converted as atoi does.
uint32_t ParseIPv4(std::string_view address);

// What an address is to the forwarding rule; None for 0 (an empty or unreadable address).
enum class AddressKind { None, LoopBack, Private, Public };
AddressKind KindOf(uint32_t address);

// True when voice from a to b must be relayed: b is a loop-back address, or b is private and a
// is not (10/8, 172.16/16, 192.168/16).
bool NeedsForwarding(uint32_t a, uint32_t b);

// The `forward` value of the adduser line that tells R about D: 0 when either address is
// unknown, else 1 when either direction needs forwarding.
int32_t ForwardValue(std::string_view addressR, std::string_view addressD);

} // namespace parlavox
