/*
 * Checks how dotted address text becomes a 32-bit number and how a pair of addresses decides
 * whether traffic between them is relayed. The first two tests run tables of literal addresses,
 * while the last one passes numbers made by ParseIPv4 on to NeedsForwarding, so a parsing error
 * shows up there as well. The tests share no state and can run in any order.
 */
#include "protocol/Forwarding.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace parlavox {
namespace {

TEST(ParseIPv4, CombinesFourAtoiParts)
{
    // The first part lands in the highest byte. A part beyond 0..255 keeps its low eight bits and
    // carries nothing into its neighbour: 300 is 0x12C and leaves 2C, -1 leaves FF.
    const std::vector<std::pair<std::string, uint32_t>> cases = {
        {"192.168.0.5", 0xC0A80005u},
        {"127.0.0.1", 0x7F000001u},
        {"8.8.8.8", 0x08080808u},
        {"", 0u},
        {"1.2.3.4.5", 0u}, // a fourth dot
        {"1.2.3.4.", 0u},
        {"10", 0x0A000000u}, // missing parts count as 0
        {"10.1", 0x0A010000u},
        {"1.2.3.4x", 0x01020304u},
        {"a.b.c.d", 0u},
        {"1.2.3.300", 0x0102032Cu}, // a part keeps to its own byte
        {"1.2.3.-1", 0x010203FFu},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseIPv4(text), value);
    }
}

TEST(ForwardValue, RelaysWhenOneSideIsPrivateOrEitherIsLoopBack)
{
    struct Case {
        std::string r, d;
        int32_t forward;
    };
    const std::vector<Case> cases = {
        {"192.168.0.5", "192.168.0.7", 0}, // both private
        {"192.168.0.5", "80.1.2.3", 1},
        {"80.1.2.3", "192.168.0.5", 1},
        {"80.1.2.3", "8.8.8.8", 0}, // both public
        {"10.1.2.3", "8.8.8.8", 1},
        {"172.16.9.9", "8.8.8.8", 1},
        {"172.17.0.1", "8.8.8.8", 0}, // not private
        {"2.0.0.1", "8.8.8.8", 0},
        {"127.0.0.2", "8.8.8.8", 1}, // loop-back towards anything
        {"127.0.0.2", "192.168.1.1", 1},
        {"127.0.0.1", "127.0.0.1", 1},
        {"10.0.0.1", "192.168.1.1", 0}, // different private ranges are both private
        {"", "8.8.8.8", 0},             // unknown address
        {"192.168.0.5", "", 0},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.r + " " + c.d);
        EXPECT_EQ(ForwardValue(c.r, c.d), c.forward);
        EXPECT_EQ(ForwardValue(c.d, c.r), c.forward); // the same both ways
    }
}

TEST(NeedsForwarding, LooksAtBothAddressesOfOneDirection)
{
    const uint32_t privateAddress = ParseIPv4("192.168.1.1");
    const uint32_t publicAddress = ParseIPv4("8.8.8.8");
    const uint32_t loopBack = ParseIPv4("127.0.0.1");
    // Unlike ForwardValue, the order of the arguments matters: a public address first and a
    // private or loop-back one second gives true, the swapped pair false.
    EXPECT_TRUE(NeedsForwarding(publicAddress, privateAddress));
    EXPECT_FALSE(NeedsForwarding(privateAddress, publicAddress));
    EXPECT_TRUE(NeedsForwarding(publicAddress, loopBack));
    EXPECT_FALSE(NeedsForwarding(loopBack, publicAddress));
}

} // namespace
} // namespace parlavox
