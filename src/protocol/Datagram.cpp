/*
 * Packs and unpacks the sound ports' datagrams byte by byte, with one set of offsets serving both
 * directions. The fixed 150-byte kinds all start from BuildHeader, which zeroes the whole array;
 * the Opus kind gets a vector of its own length. On the way in, ReadSoundDatagram looks at the
 * type byte and hands the bytes to the reader for that kind, which checks the size before it reads
 * fields. A server can relay a forward datagram by rewriting its type byte in place, without
 * rebuilding it. Nothing here keeps state between calls, but a SoundPacket's payload stays a view
 * into the caller's buffer.
 */
#include "protocol/Datagram.h"

#include <algorithm>

#include "protocol/LittleEndian.h"

namespace parlavox {

namespace {

constexpr std::size_t kTypeOffset = 0;
constexpr std::size_t kVersionOffset = 1;
constexpr std::size_t kUserIdOffset = 2;
constexpr std::size_t kRecipientIdOffset = 4;
constexpr std::size_t kPacketNumberOffset = 8;
constexpr std::size_t kPayloadLengthOffset = 10;
constexpr std::size_t kPayloadOffset = 11;
// Bytes 12 to 15. They lie inside what would be the payload of a voice datagram, so only the type
// byte tells the two uses apart.
constexpr std::size_t kProbeTickOffset = 12; // 32 bits, in a probe and its answer
// 11 bytes of header and 139 of payload fill the 150 exactly; changing one of these constants
// alone stops the build.
static_assert(kPayloadOffset + MAX_VOICE_PAYLOAD == DATAGRAM_SIZE);
// Same place as the voice length but two bytes wide, since an Opus payload may exceed 255 bytes.
// That moves the payload from 11 to 12.
constexpr std::size_t kOpusLengthOffset = 10;
static_assert(kOpusLengthOffset + 2 == OPUS_DATAGRAM_HEADER);

void Put16(SoundDatagram& datagram, std::size_t offset, uint16_t value)
{
    PutLittleEndian16(datagram.data() + offset, value);
}

uint16_t Get16(std::span<const uint8_t> bytes, std::size_t offset)
{
    return GetLittleEndian16(bytes.data() + offset);
}

SoundDatagram BuildHeader(SoundDatagramType type, uint16_t userId)
{
    // The empty braces zero all 150 bytes, which is what keeps the fields a type does not use at
    // 0.
    SoundDatagram datagram{};
    datagram[kTypeOffset] = type;
    datagram[kVersionOffset] = DATAGRAM_VERSION;
    Put16(datagram, kUserIdOffset, userId);
    return datagram;
}

SoundDatagram BuildVoice(SoundDatagramType type, uint16_t senderId, uint16_t recipientId,
                         uint16_t packetNumber, std::span<const uint8_t> payload)
{
    SoundDatagram datagram = BuildHeader(type, senderId);
    Put16(datagram, kRecipientIdOffset, recipientId);
    Put16(datagram, kPacketNumberOffset, packetNumber);
    // A payload of 200 bytes goes out as its first 139. The limit keeps the copy inside the array
    // and lets the length fit its single byte.
    const std::size_t length = std::min(payload.size(), MAX_VOICE_PAYLOAD);
    datagram[kPayloadLengthOffset] = static_cast<uint8_t>(length);
    std::copy_n(payload.begin(), length, datagram.begin() + kPayloadOffset);
    return datagram;
}

bool IsVoiceType(uint8_t type)
{
    return type == SOUND_VOICE || type == SOUND_VOICE_FORWARD;
}

std::vector<uint8_t> BuildOpus(SoundDatagramType type, uint16_t senderId, uint16_t recipientId,
                               uint16_t packetNumber, std::span<const uint8_t> payload)
{
    // Refuses where BuildVoice would cut. Callers have to check for an empty vector before
    // sending.
    if (payload.empty() || payload.size() > MAX_OPUS_PAYLOAD) {
        return {};
    }
    std::vector<uint8_t> datagram(OPUS_DATAGRAM_HEADER + payload.size(), 0);
    datagram[kTypeOffset] = type;
    datagram[kVersionOffset] = DATAGRAM_VERSION;
    PutLittleEndian16(datagram.data() + kUserIdOffset, senderId);
    PutLittleEndian16(datagram.data() + kRecipientIdOffset, recipientId);
    PutLittleEndian16(datagram.data() + kPacketNumberOffset, packetNumber);
    PutLittleEndian16(datagram.data() + kOpusLengthOffset, static_cast<uint16_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), datagram.begin() + OPUS_DATAGRAM_HEADER);
    return datagram;
}

// The header fields both kinds share; `bytes` holds at least the Opus header.
SoundPacket ReadHeader(std::span<const uint8_t> bytes)
{
    // Leaves the payload empty for the caller to set, and hands type and version on as read,
    // without judging them.
    SoundPacket packet;
    packet.type = bytes[kTypeOffset];
    packet.version = bytes[kVersionOffset];
    packet.userId = Get16(bytes, kUserIdOffset);
    packet.recipientId = Get16(bytes, kRecipientIdOffset);
    packet.packetNumber = Get16(bytes, kPacketNumberOffset);
    return packet;
}

bool IsOpusType(uint8_t type)
{
    return type == SOUND_OPUS_VOICE || type == SOUND_OPUS_FORWARD;
}

} // namespace

SoundDatagram BuildRegisterDatagram(uint16_t userId)
{
    return BuildHeader(SOUND_REGISTER, userId);
}

SoundDatagram BuildRegisterAckDatagram(uint16_t userId)
{
    return BuildHeader(SOUND_REGISTER_ACK, userId);
}

SoundDatagram BuildKeepAliveDatagram(uint16_t userId)
{
    return BuildHeader(SOUND_KEEPALIVE, userId);
}

SoundDatagram BuildVoiceDatagram(uint16_t senderId, uint16_t packetNumber, std::span<const uint8_t> payload)
{
    return BuildVoice(SOUND_VOICE, senderId, 0, packetNumber, payload);
}

SoundDatagram BuildVoiceForwardDatagram(uint16_t senderId, uint16_t recipientId, uint16_t packetNumber,
                                        std::span<const uint8_t> payload)
{
    return BuildVoice(SOUND_VOICE_FORWARD, senderId, recipientId, packetNumber, payload);
}

std::optional<SoundPacket> ReadDatagram(std::span<const uint8_t> bytes)
{
    // With the size settled here, the reads at fixed offsets below stay within the buffer.
    if (bytes.size() != DATAGRAM_SIZE) {
        return std::nullopt;
    }
    SoundPacket packet = ReadHeader(bytes);
    if (IsVoiceType(packet.type)) {
        // The length byte can say up to 255, so it is checked before it is used to cut the view. A
        // length of 0 passes and gives an empty payload; types other than voice never have this
        // byte looked at.
        const std::size_t length = bytes[kPayloadLengthOffset];
        if (length > MAX_VOICE_PAYLOAD) {
            return std::nullopt;
        }
        // A view, not a copy: the packet must not be used after the receive buffer is reused or
        // freed.
        packet.payload = bytes.subspan(kPayloadOffset, length);
    }
    return packet;
}

SoundDatagram BuildPathProbeDatagram(const PathProbe& probe)
{
    // Any type other than SOUND_PATH_ANSWER is sent as a probe, so no other type byte can leave
    // through here.
    SoundDatagram datagram =
        BuildHeader(probe.type == SOUND_PATH_ANSWER ? SOUND_PATH_ANSWER : SOUND_PATH_PROBE, probe.senderId);
    Put16(datagram, kRecipientIdOffset, probe.recipientId);
    Put16(datagram, kPacketNumberOffset, probe.sequence);
    // Low half first, which makes the two 16-bit writes one little-endian 32-bit field: tick
    // 0x12345678 becomes 78 56 at 12 and 34 12 at 14.
    Put16(datagram, kProbeTickOffset, static_cast<uint16_t>(probe.sentTick & 0xFFFF));
    Put16(datagram, kProbeTickOffset + 2, static_cast<uint16_t>(probe.sentTick >> 16));
    return datagram;
}

std::optional<PathProbe> ReadPathProbe(std::span<const uint8_t> bytes)
{
    // The size is tested first, so the type byte is not read from an empty buffer.
    if (bytes.size() != DATAGRAM_SIZE ||
        (bytes[kTypeOffset] != SOUND_PATH_PROBE && bytes[kTypeOffset] != SOUND_PATH_ANSWER)) {
        return std::nullopt;
    }
    PathProbe probe;
    probe.type = bytes[kTypeOffset];
    probe.senderId = Get16(bytes, kUserIdOffset);
    probe.recipientId = Get16(bytes, kRecipientIdOffset);
    probe.sequence = Get16(bytes, kPacketNumberOffset);
    // The high half is widened to 32 unsigned bits before the shift: 0x5678 | (0x1234 << 16) gives
    // 0x12345678 again.
    probe.sentTick = Get16(bytes, kProbeTickOffset) | (uint32_t{Get16(bytes, kProbeTickOffset + 2)} << 16);
    return probe;
}

PathProbe AnswerTo(const PathProbe& probe)
{
    // The ids trade places: a probe from 7 to 9 is answered from 9 to 7. The tick is the prober's
    // own, so it can take the round trip from one clock. The values follow PathProbe's field
    // order.
    return PathProbe{SOUND_PATH_ANSWER, probe.recipientId, probe.senderId, probe.sequence, probe.sentTick};
}

void MakeRelayedVoice(SoundDatagram& datagram)
{
    // The ids, packet number and payload stay as the sender wrote them, so the recipient id
    // remains filled in, unlike in a datagram from BuildVoiceDatagram, which has 0 there.
    datagram[kTypeOffset] = SOUND_VOICE;
}

std::vector<uint8_t> BuildOpusVoiceDatagram(uint16_t senderId, uint16_t packetNumber,
                                            std::span<const uint8_t> payload)
{
    return BuildOpus(SOUND_OPUS_VOICE, senderId, 0, packetNumber, payload);
}

std::vector<uint8_t> BuildOpusForwardDatagram(uint16_t senderId, uint16_t recipientId, uint16_t packetNumber,
                                              std::span<const uint8_t> payload)
{
    return BuildOpus(SOUND_OPUS_FORWARD, senderId, recipientId, packetNumber, payload);
}

std::optional<SoundPacket> ReadOpusDatagram(std::span<const uint8_t> bytes)
{
    // Being longer than the header also guarantees that the type and length fields can be read.
    if (bytes.size() <= OPUS_DATAGRAM_HEADER || bytes.size() > MAX_OPUS_DATAGRAM ||
        !IsOpusType(bytes[kTypeOffset])) {
        return std::nullopt;
    }
    const std::size_t length = Get16(bytes, kOpusLengthOffset);
    // The length field must agree with the bytes received: a datagram of 92 bytes has to say 80.
    // One cut short or with extra bytes at its end is dropped.
    if (length == 0 || length > MAX_OPUS_PAYLOAD || bytes.size() != OPUS_DATAGRAM_HEADER + length) {
        return std::nullopt;
    }
    SoundPacket packet = ReadHeader(bytes);
    packet.payload = bytes.subspan(OPUS_DATAGRAM_HEADER, length);
    return packet;
}

std::optional<SoundPacket> ReadSoundDatagram(std::span<const uint8_t> bytes)
{
    // The type decides, not the size, because an Opus datagram with a 138-byte payload is also 150
    // bytes long. An empty buffer falls through to ReadDatagram, which refuses it by its size.
    if (!bytes.empty() && IsOpusType(bytes[kTypeOffset])) {
        return ReadOpusDatagram(bytes);
    }
    return ReadDatagram(bytes);
}

void MakeRelayedOpus(std::span<uint8_t> datagram)
{
    // An empty span, such as the result of a refused Opus build, is left alone.
    if (!datagram.empty()) {
        datagram[kTypeOffset] = SOUND_OPUS_VOICE;
    }
}

} // namespace parlavox
