/*
 * Checks the binary sound datagrams byte by byte, then through their readers. Two layouts share
 * their first ten bytes: type, version, user, recipient, two reserved bytes and packet number,
 * with the numbers low byte first. The plain layout has a fixed size, one length byte and zero
 * padding; the Opus layout is as long as its payload needs and has a length of two bytes. Tests
 * build a datagram, compare its bytes and read it back, or damage the length and expect a refusal.
 * Relaying is checked to rewrite the type byte in place.
 */
#include "protocol/Datagram.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace parlavox {
namespace {

// Counts up from 1, so a shifted or cut payload shows, and short ones hold no zero that could pass
// for padding. The value wraps: the byte at index 255 is 0.
std::vector<uint8_t> Payload(std::size_t size)
{
    std::vector<uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), uint8_t{1});
    return bytes;
}

// The offset must not be past the end of the datagram; an offset equal to its size checks nothing
// and gives true.
bool AllZeroFrom(const SoundDatagram& datagram, std::size_t offset)
{
    return std::all_of(datagram.begin() + static_cast<std::ptrdiff_t>(offset), datagram.end(),
                       [](uint8_t b) { return b == 0; });
}

TEST(Datagram, ControlTypesCarryOnlyTypeVersionAndUser)
{
    struct Case {
        SoundDatagram datagram;
        uint8_t type;
    };
    // The two bytes of 0x1234 differ, so a swapped byte order can't go unnoticed.
    const std::vector<Case> cases = {
        {BuildRegisterDatagram(0x1234), SOUND_REGISTER},
        {BuildRegisterAckDatagram(0x1234), SOUND_REGISTER_ACK},
        {BuildKeepAliveDatagram(0x1234), SOUND_KEEPALIVE},
    };
    for (const auto& c : cases) {
        // As an int the type is printed as a number, not as a character.
        SCOPED_TRACE(int{c.type});
        EXPECT_EQ(c.datagram[0], c.type);
        EXPECT_EQ(c.datagram[1], DATAGRAM_VERSION);
        EXPECT_EQ(c.datagram[2], 0x34); // little-endian
        EXPECT_EQ(c.datagram[3], 0x12);
        EXPECT_TRUE(AllZeroFrom(c.datagram, 4));
        const auto packet = ReadDatagram(c.datagram);
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->type, c.type);
        EXPECT_EQ(packet->userId, 0x1234);
        EXPECT_TRUE(packet->payload.empty());
    }
}

TEST(Datagram, VoiceForwardLaysOutEveryField)
{
    const auto payload = Payload(56);
    // Both numbers need two bytes: 300 is 1 * 256 + 44 and goes out as 44, 1, and 0xABCD goes out
    // as 0xCD, 0xAB.
    const SoundDatagram datagram = BuildVoiceForwardDatagram(7, 300, 0xABCD, payload);
    EXPECT_EQ(datagram[0], SOUND_VOICE_FORWARD);
    EXPECT_EQ(datagram[1], 2);
    EXPECT_EQ(datagram[2], 7);
    EXPECT_EQ(datagram[3], 0);
    EXPECT_EQ(datagram[4], 44); // recipient 300
    EXPECT_EQ(datagram[5], 1);
    EXPECT_EQ(datagram[6], 0); // reserved
    EXPECT_EQ(datagram[7], 0);
    EXPECT_EQ(datagram[8], 0xCD);
    EXPECT_EQ(datagram[9], 0xAB);
    EXPECT_EQ(datagram[10], 56);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), datagram.begin() + 11));
    // The 56 payload bytes fill offsets 11 to 66, and the rest up to the fixed size of 150 has to
    // be zero.
    EXPECT_TRUE(AllZeroFrom(datagram, 11 + 56));

    const auto packet = ReadDatagram(datagram);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->userId, 7);
    EXPECT_EQ(packet->recipientId, 300);
    EXPECT_EQ(packet->packetNumber, 0xABCD);
    EXPECT_TRUE(std::ranges::equal(packet->payload, payload));
}

TEST(Datagram, VoiceHasNoRecipientAndCutsLongPayloads)
{
    // 20 bytes more than fit. The header takes 11 of the 150 bytes, which leaves 139, so the
    // builder drops the tail and writes 139 as the length.
    const auto payload = Payload(MAX_VOICE_PAYLOAD + 20);
    const SoundDatagram datagram = BuildVoiceDatagram(9, 65535, payload);
    EXPECT_EQ(datagram[0], SOUND_VOICE);
    EXPECT_EQ(datagram[4], 0);
    EXPECT_EQ(datagram[5], 0);
    EXPECT_EQ(datagram[10], MAX_VOICE_PAYLOAD);
    // The last byte of the datagram is the last payload byte that fits, so no padding is left.
    EXPECT_EQ(datagram[DATAGRAM_SIZE - 1], payload[MAX_VOICE_PAYLOAD - 1]);
    const auto packet = ReadDatagram(datagram);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->packetNumber, 65535);
    EXPECT_EQ(packet->payload.size(), MAX_VOICE_PAYLOAD);
    // The counter that follows 65535 is 0.
    EXPECT_EQ(ReadDatagram(BuildVoiceDatagram(9, static_cast<uint16_t>(65535 + 1), {}))->packetNumber, 0);
}

TEST(Datagram, ReadingDropsWrongLengthsAndOversizedPayloads)
{
    const SoundDatagram voice = BuildVoiceDatagram(1, 1, Payload(10));
    std::vector<uint8_t> bytes(voice.begin(), voice.end());
    struct Case {
        std::size_t length;
        uint8_t type;
        uint8_t payloadLength;
        bool accepted;
    };
    // A row is accepted only at exactly 150 bytes, whatever its type. For the two voice types the
    // length byte must also fit behind the header: 11 + 139 is 150, so 139 passes and 140 does
    // not.
    const std::vector<Case> cases = {
        {150, SOUND_VOICE, 139, true},
        {150, SOUND_VOICE, 140, false},
        {150, SOUND_VOICE_FORWARD, 140, false},
        {150, SOUND_VOICE_FORWARD, 255, false},
        {150, SOUND_REGISTER, 255, true}, // only voice has a payload length
        {149, SOUND_VOICE, 10, false},
        {151, SOUND_VOICE, 10, false},
        {149, SOUND_REGISTER, 0, false},
        {151, SOUND_KEEPALIVE, 0, false},
        {0, SOUND_VOICE, 0, false},
        {150, 0, 0, true}, // unknown types are handed on for the receiver to ignore
        {150, 99, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " type " + std::to_string(c.type) + " payload " +
                     std::to_string(c.payloadLength));
        std::vector<uint8_t> datagram = bytes;
        // Grown to at least 11 bytes first so that offsets 0 and 10 exist for the writes below;
        // the second resize then cuts to the length under test, even to 0.
        datagram.resize(std::max<std::size_t>(c.length, 11));
        datagram[0] = c.type;
        datagram[10] = c.payloadLength;
        datagram.resize(c.length);
        const auto packet = ReadDatagram(datagram);
        ASSERT_EQ(packet.has_value(), c.accepted);
        if (packet) {
            EXPECT_EQ(packet->type, c.type);
        }
    }
}

TEST(Datagram, RelayingChangesOnlyTheType)
{
    SoundDatagram datagram = BuildVoiceForwardDatagram(3, 300, 17, Payload(20));
    const SoundDatagram before = datagram;
    // Works in place. The recipient 300 stays in bytes 4 and 5, so a relayed datagram differs from
    // a built voice datagram, which has zeros there.
    MakeRelayedVoice(datagram);
    EXPECT_EQ(datagram[0], SOUND_VOICE);
    EXPECT_TRUE(std::equal(datagram.begin() + 1, datagram.end(), before.begin() + 1));
}

TEST(Datagram, OpusForwardLaysOutEveryFieldAndRelaysByTypeAlone)
{
    const auto payload = Payload(MAX_OPUS_PAYLOAD);
    std::vector<uint8_t> datagram = BuildOpusForwardDatagram(7, 300, 0xABCD, payload);
    // 12 header bytes and 1000 of payload make 1012, with no padding behind them.
    ASSERT_EQ(datagram.size(), OPUS_DATAGRAM_HEADER + MAX_OPUS_PAYLOAD);
    EXPECT_LT(datagram.size(), 1200u);
    const std::vector<uint8_t> header(datagram.begin(), datagram.begin() + OPUS_DATAGRAM_HEADER);
    // The last two bytes are the payload length, low byte first: 0x03E8 is 1000. One length byte,
    // as in the plain layout, could not hold it.
    EXPECT_EQ(header,
              (std::vector<uint8_t>{SOUND_OPUS_FORWARD, 2, 7, 0, 44, 1, 0, 0, 0xCD, 0xAB, 0xE8, 0x03}));
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), datagram.begin() + OPUS_DATAGRAM_HEADER));

    const auto packet = ReadSoundDatagram(datagram);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->type, SOUND_OPUS_FORWARD);
    EXPECT_EQ(packet->userId, 7);
    EXPECT_EQ(packet->recipientId, 300);
    EXPECT_EQ(packet->packetNumber, 0xABCD);
    EXPECT_TRUE(std::ranges::equal(packet->payload, payload));

    const std::vector<uint8_t> before = datagram;
    MakeRelayedOpus(datagram);
    EXPECT_EQ(datagram[0], SOUND_OPUS_VOICE);
    EXPECT_TRUE(std::equal(datagram.begin() + 1, datagram.end(), before.begin() + 1));
    EXPECT_EQ(BuildOpusVoiceDatagram(7, 1, payload)[4], 0); // no recipient
}

TEST(Datagram, OpusReadingTakesOnlyTheLengthItsFieldGives)
{
    struct Case {
        std::size_t payload; // bytes behind the header
        std::size_t lengthField;
        uint8_t type;
        bool accepted;
    };
    // The length field must match the bytes behind the header exactly and lie between 1 and 1000.
    // The 138 row has the plain size, 12 + 138 = 150, and its lengths agree, so the type alone
    // makes the reader refuse it.
    const std::vector<Case> cases = {
        {1, 1, SOUND_OPUS_VOICE, true},
        {MAX_OPUS_PAYLOAD, MAX_OPUS_PAYLOAD, SOUND_OPUS_FORWARD, true},
        {0, 0, SOUND_OPUS_VOICE, false},                                         // no payload
        {10, 11, SOUND_OPUS_VOICE, false},                                       // truncated
        {11, 10, SOUND_OPUS_VOICE, false},                                       // trailing bytes
        {MAX_OPUS_PAYLOAD + 1, MAX_OPUS_PAYLOAD + 1, SOUND_OPUS_FORWARD, false}, // oversized
        {138, 138, SOUND_VOICE, false}, // 150 bytes, but a plain type
        {20, 20, 99, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.payload) + " bytes, field " + std::to_string(c.lengthField));
        // Header bytes not set below keep the filler 0x55; the type and the lengths decide the
        // result.
        std::vector<uint8_t> datagram(OPUS_DATAGRAM_HEADER + c.payload, 0x55);
        datagram[0] = c.type;
        // The length is split low byte first, so the oversized 1001, or 0x03E9, becomes 0xE9 and
        // 0x03.
        datagram[10] = static_cast<uint8_t>(c.lengthField & 0xFF);
        datagram[11] = static_cast<uint8_t>(c.lengthField >> 8);
        EXPECT_EQ(ReadOpusDatagram(datagram).has_value(), c.accepted);
    }
    // The Opus builder gives an empty vector for a payload that is empty or too long, where the
    // plain builder cuts it, so a caller has to check for an empty result before sending.
    EXPECT_TRUE(BuildOpusVoiceDatagram(1, 1, {}).empty());
    EXPECT_TRUE(BuildOpusVoiceDatagram(1, 1, Payload(MAX_OPUS_PAYLOAD + 1)).empty());
    // The plain datagrams still read through the common reader.
    EXPECT_TRUE(ReadSoundDatagram(BuildVoiceDatagram(1, 1, Payload(10))));
}

} // namespace
} // namespace parlavox
