// Arbitrary bytes as a received Opus packet: the first byte picks the sender's frame duration,
// the rest is the packet, decoded as it stands and as the FEC copy of a packet that went missing,
// then concealed. Every call writes exactly one frame (a guard behind it stays untouched), a
// packet outside the bounds is refused, and nothing crashes.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "audio/opus/OpusDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    using namespace parlavox;
    if (size == 0) {
        return 0;
    }
    const int frameMs = (data[0] & 1) != 0 ? 10 : 20;
    const std::span<const uint8_t> packet(data + 1, size - 1);
    auto decoder = COpusDecoder::Create(frameMs);
    if (!decoder) {
        std::abort();
    }
    constexpr int16_t kGuard = 0x5a5a;
    std::array<int16_t, OpusFrameSamples(20) + 64> out{};
    std::fill(out.begin(), out.end(), kGuard);
    const std::span<int16_t> frame(out.data(), static_cast<std::size_t>((*decoder)->FrameSamples()));
    const bool decoded = static_cast<bool>((*decoder)->Decode(packet, frame));
    if (decoded && (packet.empty() || packet.size() > kOpusMaxPacketBytes)) {
        std::abort();
    }
    (void)(*decoder)->DecodeFec(packet, frame);
    (*decoder)->Conceal(frame);
    if (std::any_of(out.begin() + static_cast<std::ptrdiff_t>(frame.size()), out.end(),
                    [](int16_t s) { return s != kGuard; })) {
        std::abort();
    }
    return 0;
}
