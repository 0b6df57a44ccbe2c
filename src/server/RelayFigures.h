#pragma once

#include <cstdint>
#include <string>

namespace parlavox {

// The sound port's traffic counted so far.
struct TrafficCount {
    uint64_t datagramsIn = 0;
    uint64_t bytesIn = 0;
    uint64_t datagramsOut = 0;
    uint64_t bytesOut = 0;
};

// What the relay costs, over a span of time: the users connected, the streams the server relays
// (one talker's voice to one listener: both directions of each pair of users of a channel whose
// voice goes through the server) and the sound port's traffic per second.
struct RelayFigures {
    int32_t users = 0;
    int64_t relayedStreams = 0;
    double datagramsInPerSecond = 0;
    double datagramsOutPerSecond = 0;
    double bytesInPerSecond = 0;
    double bytesOutPerSecond = 0;
};

// The rates between two counts `elapsedMs` apart (none when no time passed).
RelayFigures RelayRates(const TrafficCount& before, const TrafficCount& after, uint32_t elapsedMs);

// How the members of one channel reach each other, by the kind of their announced address.
struct ChannelAddressKinds {
    int64_t hidden = 0;   // known, and announced to nobody
    int64_t loopBack = 0; // 127/8
    int64_t privateNet = 0;
    int64_t publicNet = 0; // (members without a known address are not counted)
};
// The streams the server relays in such a channel: both directions of every pair whose
// forward value is 1 (a hidden or a loop-back address, or one private and one public).
int64_t RelayedStreams(const ChannelAddressKinds& kinds);

// "12 users, 8 relayed streams, 400 datagrams/s in, 400 out, 58.6 KB/s in, 58.6 KB/s out": the
// server log's periodic line and the service status say it so.
std::string RelayFiguresText(const RelayFigures& figures);

} // namespace parlavox
