#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace parlavox {

// The one datagram of the sound ports: exactly 150 bytes, little-endian fields, every byte
// that the type does not use is 0.
inline constexpr std::size_t DATAGRAM_SIZE = 150;
inline constexpr std::size_t MAX_VOICE_PAYLOAD = 139;
inline constexpr uint8_t DATAGRAM_VERSION = 2;

enum SoundDatagramType : uint8_t {
    SOUND_REGISTER = 1,
    SOUND_REGISTER_ACK = 2,
    SOUND_KEEPALIVE = 3,
    SOUND_VOICE = 4,
    SOUND_VOICE_FORWARD = 5,
    // The opus extension: datagrams of their own length (OPUS_DATAGRAM_HEADER + payload).
    SOUND_OPUS_VOICE = 9,
    SOUND_OPUS_FORWARD = 10,
    // Between two clients that use the probe extension, straight or relayed unchanged by the
    // server within a channel: a round-trip measurement and its answer.
    SOUND_PATH_PROBE = 13,
    SOUND_PATH_ANSWER = 14,
};

// An Opus datagram keeps the plain header's fields where they are (type, version, sender,
// recipient, packet number) and has a 16-bit payload length at 10; the payload follows at 12.
inline constexpr std::size_t OPUS_DATAGRAM_HEADER = 12;
inline constexpr std::size_t MAX_OPUS_PAYLOAD = 1000;
inline constexpr std::size_t MAX_OPUS_DATAGRAM = OPUS_DATAGRAM_HEADER + MAX_OPUS_PAYLOAD;
// The largest datagram either side reads from a sound port.
inline constexpr std::size_t MAX_SOUND_DATAGRAM = MAX_OPUS_DATAGRAM;

using SoundDatagram = std::array<uint8_t, DATAGRAM_SIZE>;

// The fields of a received datagram. `payload` points into the buffer it was read from.
struct SoundPacket {
    uint8_t type = 0;
    uint8_t version = 0;
    uint16_t userId = 0;
    uint16_t recipientId = 0;
    uint16_t packetNumber = 0;
    std::span<const uint8_t> payload;
};

SoundDatagram BuildRegisterDatagram(uint16_t userId);
SoundDatagram BuildRegisterAckDatagram(uint16_t userId);
SoundDatagram BuildKeepAliveDatagram(uint16_t userId);
// Payloads longer than MAX_VOICE_PAYLOAD are cut to it.
SoundDatagram BuildVoiceDatagram(uint16_t senderId, uint16_t packetNumber, std::span<const uint8_t> payload);
SoundDatagram BuildVoiceForwardDatagram(uint16_t senderId, uint16_t recipientId, uint16_t packetNumber,
                                        std::span<const uint8_t> payload);

// Reads a received datagram. Nothing unless it is exactly 150 bytes long and, for the voice
// types, its payload length is at most MAX_VOICE_PAYLOAD. Unknown type bytes are returned as
// they are; receivers branch on `type` and ignore what they do not know.
std::optional<SoundPacket> ReadDatagram(std::span<const uint8_t> bytes);

// An Opus datagram as sent (OPUS_DATAGRAM_HEADER + payload bytes). Empty when the payload is
// empty or longer than MAX_OPUS_PAYLOAD.
std::vector<uint8_t> BuildOpusVoiceDatagram(uint16_t senderId, uint16_t packetNumber,
                                            std::span<const uint8_t> payload);
std::vector<uint8_t> BuildOpusForwardDatagram(uint16_t senderId, uint16_t recipientId, uint16_t packetNumber,
                                              std::span<const uint8_t> payload);

// Reads a received Opus datagram (type 9 or 10). Nothing unless its length field is 1 to
// MAX_OPUS_PAYLOAD and the datagram is exactly the header and that payload long.
std::optional<SoundPacket> ReadOpusDatagram(std::span<const uint8_t> bytes);

// Reads any datagram of a sound port: the Opus types by ReadOpusDatagram, the rest by
// ReadDatagram.
std::optional<SoundPacket> ReadSoundDatagram(std::span<const uint8_t> bytes);

// A path probe or its answer: from `senderId` to `recipientId`, the prober's sequence number and
// the prober's tick count when it sent the probe (an answer carries both back unchanged).
struct PathProbe {
    uint8_t type = SOUND_PATH_PROBE; // or SOUND_PATH_ANSWER
    uint16_t senderId = 0;
    uint16_t recipientId = 0;
    uint16_t sequence = 0;
    uint32_t sentTick = 0;
};
SoundDatagram BuildPathProbeDatagram(const PathProbe& probe);
// Nothing unless exactly 150 bytes of type 13 or 14.
std::optional<PathProbe> ReadPathProbe(std::span<const uint8_t> bytes);
// The answer to `probe`, sent by its recipient.
PathProbe AnswerTo(const PathProbe& probe);

// Turns a SOUND_VOICE_FORWARD into the SOUND_VOICE its recipient gets: byte 0 alone changes.
void MakeRelayedVoice(SoundDatagram& datagram);
// Turns a SOUND_OPUS_FORWARD into the SOUND_OPUS_VOICE its recipient gets (byte 0 alone).
void MakeRelayedOpus(std::span<uint8_t> datagram);

} // namespace parlavox
