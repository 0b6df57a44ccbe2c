#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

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
};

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

// Turns a SOUND_VOICE_FORWARD into the SOUND_VOICE its recipient gets: byte 0 alone changes.
void MakeRelayedVoice(SoundDatagram& datagram);

} // namespace parlavox
