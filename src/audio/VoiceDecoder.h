#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace parlavox {

// What a missing packet played as.
enum class Replacement {
    Silence,   // the codec cannot make anything up (Speex)
    Recovered, // from the copy the next packet carries (Opus in-band FEC)
    Concealed, // the codec continued the sound before it (Opus loss concealment)
};

// The codec side of one user's playback (CPlayback): the rate and packet length it plays, which
// packets it takes, and the samples of a received or a missing packet. The ring, the depth
// control and the stream around it are the same for every codec.
// Thread contract: Accepts and the figures on any thread (they read no codec state); Decode and
// Replace are serialised by the playback's ring lock (the mixer thread, in the fill).
class IVoiceDecoder {
public:
    virtual ~IVoiceDecoder() = default;

    virtual int SampleRate() const = 0;       // R of the stream
    virtual int SamplesPerPacket() const = 0; // S: what one packet plays at R
    // The longest payload the ring must hold.
    virtual std::size_t MaxPacketBytes() const = 0;
    // Whether a missing packet can be made from the packet after it; the playback then keeps a
    // packet more in hand while packets are being lost, so that the next one is there in time.
    virtual bool RecoversFromNext() const = 0;

    // The payload is a packet this codec can play (checked before it is stored).
    virtual bool Accepts(std::span<const uint8_t> payload) const = 0;
    // Writes S samples of the packet into `out` (S long); what the codec refuses plays as silence.
    virtual void Decode(std::span<const uint8_t> payload, std::span<int16_t> out) = 0;
    // Writes S samples in place of a packet that never came; `next` is the packet after it when
    // that has arrived, else empty.
    virtual Replacement Replace(std::span<const uint8_t> next, std::span<int16_t> out) = 0;
};

} // namespace parlavox
