// Arbitrary bytes of any length through the datagram readers: a plain datagram is accepted only
// at exactly 150 bytes with a voice payload of at most 139, an Opus datagram only at its
// header plus the length its field gives (1 to 1000), and an accepted payload lies inside the
// datagram.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "protocol/Datagram.h"

namespace {

void CheckInside(const parlavox::SoundPacket& packet, const uint8_t* data, std::size_t size)
{
    if (!packet.payload.empty() &&
        (packet.payload.data() < data || packet.payload.data() + packet.payload.size() > data + size)) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    using namespace parlavox;
    const std::span<const uint8_t> bytes(data, size);
    if (const auto opus = ReadOpusDatagram(bytes)) {
        if (opus->payload.empty() || opus->payload.size() > MAX_OPUS_PAYLOAD ||
            size != OPUS_DATAGRAM_HEADER + opus->payload.size() ||
            (opus->type != SOUND_OPUS_VOICE && opus->type != SOUND_OPUS_FORWARD)) {
            std::abort();
        }
        CheckInside(*opus, data, size);
        std::vector<uint8_t> relayed(bytes.begin(), bytes.end());
        MakeRelayedOpus(relayed);
        if (!ReadSoundDatagram(relayed)) {
            std::abort();
        }
    }
    const auto packet = ReadDatagram(bytes);
    if (!packet) {
        ReadSoundDatagram(bytes);
        return 0;
    }
    if (size != DATAGRAM_SIZE || packet->payload.size() > MAX_VOICE_PAYLOAD) {
        std::abort();
    }
    CheckInside(*packet, data, size);
    SoundDatagram copy{};
    std::copy(bytes.begin(), bytes.end(), copy.begin());
    MakeRelayedVoice(copy);
    ReadDatagram(copy);
    return 0;
}
