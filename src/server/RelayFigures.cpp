/*
 * Turns traffic counts and address kinds into the relay's figures and prints them as one line,
 * keeping no state between calls; RelayRates fills only the per-second fields and leaves users and
 * relayedStreams at 0 for its caller.
 */
#include "server/RelayFigures.h"

#include <cstdio>

namespace parlavox {

RelayFigures RelayRates(const TrafficCount& before, const TrafficCount& after, uint32_t elapsedMs)
{
    RelayFigures figures;
    if (elapsedMs == 0)
        return figures;
    const double seconds = elapsedMs / 1000.0;
    const auto rate = [seconds](uint64_t from, uint64_t to) {
        // A count that went backwards gives 0, since the unsigned difference would wrap to a huge
        // number.
        return to >= from ? static_cast<double>(to - from) / seconds : 0.0;
    };
    figures.datagramsInPerSecond = rate(before.datagramsIn, after.datagramsIn);
    figures.datagramsOutPerSecond = rate(before.datagramsOut, after.datagramsOut);
    figures.bytesInPerSecond = rate(before.bytesIn, after.bytesIn);
    figures.bytesOutPerSecond = rate(before.bytesOut, after.bytesOut);
    return figures;
}

int64_t RelayedStreams(const ChannelAddressKinds& kinds)
{
    const auto pairs = [](int64_t n) { return n * (n - 1) / 2; };
    // With 1 hidden, 2 private and 1 public, the 6 pairs less 1 private pair leave 5, so 10
    // streams.
    const int64_t known = kinds.hidden + kinds.loopBack + kinds.privateNet + kinds.publicNet;
    // Only two private or two public addresses, neither hidden, reach each other directly.
    return 2 * (pairs(known) - pairs(kinds.privateNet) - pairs(kinds.publicNet));
}

std::string RelayFiguresText(const RelayFigures& figures)
{
    char text[256];
    std::snprintf(
        text, sizeof text,
        "%d %s, %lld relayed %s, %.0f datagrams/s in, %.0f out, %.1f KB/s in, %.1f KB/s out", figures.users,
        figures.users == 1 ? "user" : "users", static_cast<long long>(figures.relayedStreams),
        figures.relayedStreams == 1 ? "stream" : "streams", figures.datagramsInPerSecond,
        figures.datagramsOutPerSecond, figures.bytesInPerSecond / 1000.0, figures.bytesOutPerSecond / 1000.0);
    return text;
}

} // namespace parlavox
