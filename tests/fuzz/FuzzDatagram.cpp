// Arbitrary bytes of any length through the datagram reader: nothing but exactly 150 bytes is
// accepted, and an accepted voice payload lies inside the datagram and is at most 139 bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/Datagram.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    using namespace parlavox;
    const std::span<const uint8_t> bytes(data, size);
    const auto packet = ReadDatagram(bytes);
    if (!packet) {
        return 0;
    }
    if (size != DATAGRAM_SIZE || packet->payload.size() > MAX_VOICE_PAYLOAD) {
        std::abort();
    }
    if (!packet->payload.empty() &&
        (packet->payload.data() < data || packet->payload.data() + packet->payload.size() > data + size)) {
        std::abort();
    }
    SoundDatagram copy{};
    std::copy(bytes.begin(), bytes.end(), copy.begin());
    MakeRelayedVoice(copy);
    ReadDatagram(copy);
    return 0;
}
