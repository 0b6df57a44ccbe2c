#include "protocol/Forwarding.h"

#include "protocol/LineFields.h"

namespace parlavox {

namespace {

uint32_t FirstByte(uint32_t address)
{
    return address >> 24;
}

uint32_t SecondByte(uint32_t address)
{
    return (address >> 16) & 0xFF;
}

bool IsLoopBack(uint32_t address)
{
    return FirstByte(address) == 127;
}

bool IsPrivate(uint32_t address)
{
    const uint32_t first = FirstByte(address);
    const uint32_t second = SecondByte(address);
    return first == 10 || (first == 172 && second == 16) || (first == 192 && second == 168);
}

} // namespace

AddressKind KindOf(uint32_t address)
{
    if (address == 0)
        return AddressKind::None;
    if (IsLoopBack(address))
        return AddressKind::LoopBack;
    return IsPrivate(address) ? AddressKind::Private : AddressKind::Public;
}

uint32_t ParseIPv4(std::string_view address)
{
    if (address.empty()) {
        return 0;
    }
    // Four parts at the first three dots; parts that are missing count as 0. Each part's atoi
    // value is cut to its own byte so that no part spills into its neighbour.
    uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = address.find('.');
        const std::string_view text = address.substr(0, dot);
        const auto byte = static_cast<uint32_t>(AtoiSaturated(text)) & 0xFF;
        value |= byte << (8 * (3 - part));
        if (dot == std::string_view::npos) {
            return value;
        }
        address.remove_prefix(dot + 1);
    }
    return 0; // a fourth dot
}

bool NeedsForwarding(uint32_t a, uint32_t b)
{
    return IsLoopBack(b) || (IsPrivate(b) && !IsPrivate(a));
}

int32_t ForwardValue(std::string_view addressR, std::string_view addressD)
{
    const uint32_t r = ParseIPv4(addressR);
    const uint32_t d = ParseIPv4(addressD);
    if (r == 0 || d == 0) {
        return 0;
    }
    return (NeedsForwarding(r, d) || NeedsForwarding(d, r)) ? 1 : 0;
}

} // namespace parlavox
