#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/Result.h"
#include "protocol/Datagram.h"
#include "security/ReplayWindow.h"

namespace parlavox {

// Voice sealed per datagram for the members of an encrypted channel: ChaCha20-Poly1305 (IETF)
// from libsodium under a key of the sender's own, which the sender replaces (a new generation)
// whenever somebody leaves its channel, so that whoever left holds a key that opens nothing
// said afterwards.
//
// The sealed datagram, 172 bytes, little-endian fields:
//   0      type: SOUND_VOICE_SEALED (6), or SOUND_VOICE_SEALED_FORWARD (7) to the server, which
//          relays it to `recipient` as type 6 (only byte 0 changes, as for plain voice)
//   1      version: DATAGRAM_VERSION
//   2..3   sender id
//   4..5   recipient id (forwarded datagrams only; else 0)
//   6..7   key generation
//   8..15  packet counter of the sender, 64 bits; its low 16 bits are the packet number
//   16..155 sealed: the payload length (0..139) and the payload, zeros after it, always 140
//          bytes, so the size tells nothing of the voice
//   156..171 Poly1305 tag
// Nonce (12 bytes): the sender id (2), two zero bytes, the counter (8). The counter only grows
// (across key generations too), so a key never sees a nonce twice. Associated data: the 16-byte
// header with byte 0 taken as 6 and the recipient as 0, so relaying changes nothing that is
// checked while the sender, the type, the generation and the counter are.
//
// Every sealed datagram type shares that header, nonce and associated data; only what lies between
// the header and the tag differs (the caller's plaintext, sealed as it is):
//   6 / 7  voice of the 150-byte family, as above
//   8      sound registration under the user's registration key (known only to the user and the
//          server): an empty voice payload, so 172 bytes as well
//   11 / 12 voice of variable length (forward 12 relayed as 11)
// A forward type is checked as the type it is relayed as, so relaying changes nothing checked.
inline constexpr std::size_t SEALED_DATAGRAM_SIZE = 172;
inline constexpr std::size_t SEALED_HEADER_SIZE = 16;
inline constexpr std::size_t SEALED_TAG_SIZE = 16;
inline constexpr std::size_t SEALED_OVERHEAD = SEALED_HEADER_SIZE + SEALED_TAG_SIZE;
// No sealed datagram is longer: it stays under the path's usual MTU.
inline constexpr std::size_t MAX_SEALED_DATAGRAM_SIZE = 1200;
inline constexpr uint8_t SOUND_VOICE_SEALED = 6;
inline constexpr uint8_t SOUND_VOICE_SEALED_FORWARD = 7;
inline constexpr uint8_t SOUND_REGISTER_SEALED = 8;
inline constexpr uint8_t SOUND_VARIABLE_SEALED = 11;
inline constexpr uint8_t SOUND_VARIABLE_SEALED_FORWARD = 12;
inline constexpr std::size_t VOICE_KEY_SIZE = 32;

// True for a byte 0 of a sealed datagram type (6, 7, 8, 11, 12).
bool IsSealedType(uint8_t type);
// The type a sealed datagram is checked (and delivered) as: 7 -> 6, 12 -> 11, others unchanged.
uint8_t SealedDeliveredType(uint8_t type);

using SealedDatagram = std::array<uint8_t, SEALED_DATAGRAM_SIZE>;
using VoiceKey = std::array<uint8_t, VOICE_KEY_SIZE>;

// A new random key for a sender; a Failure when libsodium cannot start, never a weak key.
Result<VoiceKey> NewVoiceKey();
// The same with the start of libsodium handed in (sodium_init's contract: negative on failure).
Result<VoiceKey> NewVoiceKey(int (*startLibrary)());

// The sender of a sealed datagram as it arrived, so that the receiver can pick its opener;
// nothing unless the size and type are those of a sealed datagram (172 bytes for 6/7/8, from
// SEALED_OVERHEAD to MAX_SEALED_DATAGRAM_SIZE for 11/12).
std::optional<uint16_t> SealedDatagramSender(std::span<const uint8_t> bytes);
// The recipient a forwarded sealed datagram (7, 12) names; nothing for any other.
std::optional<uint16_t> SealedDatagramRecipient(std::span<const uint8_t> bytes);

// Turns a sealed datagram into the one the server relays to `recipientId` (type 7, or 12 for 11).
void MakeSealedForward(std::span<uint8_t> datagram, uint16_t recipientId);
// What the server does to a forward before it relays it: 7 -> 6, 12 -> 11 (the recipient stays).
void MakeRelayedSealedVoice(std::span<uint8_t> datagram);

// A sender's key of one generation, wiped when it is replaced or goes.
class CSenderKey {
public:
    CSenderKey() = default;
    ~CSenderKey();
    CSenderKey(const CSenderKey&) = delete;
    CSenderKey& operator=(const CSenderKey&) = delete;

    void Set(uint16_t generation, const VoiceKey& key);
    bool IsSet() const { return m_set; }
    uint16_t Generation() const { return m_generation; }
    const uint8_t* Bytes() const { return m_key.data(); }

private:
    VoiceKey m_key{};
    uint16_t m_generation = 0;
    bool m_set = false;
};

// The sending side of one user. Thread contract: one thread at a time (the encoder's); a new
// key from another thread is handed over by that thread's owner, not set concurrently.
class CVoiceSealer {
public:
    explicit CVoiceSealer(uint16_t senderId);

    // Takes a new key; the datagrams sealed from now on carry `generation`.
    void SetKey(uint16_t generation, const VoiceKey& key) { m_key.Set(generation, key); }

    // The payload sealed as the next packet (type 6). Nothing without a key, for a payload longer
    // than MAX_VOICE_PAYLOAD, or once the counter is spent (never in practice: 2^64 packets).
    std::optional<SealedDatagram> Seal(std::span<const uint8_t> payload);
    // Any sealed type: `plaintext` sealed as it is, as the next packet, into `out`, which must
    // hold SEALED_OVERHEAD + plaintext bytes (at most MAX_SEALED_DATAGRAM_SIZE). The size of the
    // datagram written; nothing without a key, for a type not sealed or a size out of bounds, or
    // once the counter is spent. `type` may be the forward form (then `recipient` is written).
    std::optional<std::size_t> SealAs(uint8_t type, uint16_t recipient, std::span<const uint8_t> plaintext,
                                      std::span<uint8_t> out);

    uint64_t NextCounter() const { return m_counter; }
    // The next packet gets `counter` when that lies ahead; a counter never goes back (a nonce
    // must not repeat). For a sender that numbers its packets itself.
    void SkipTo(uint64_t counter) { m_counter = counter > m_counter ? counter : m_counter; }

private:
    uint16_t m_senderId;
    CSenderKey m_key;
    bool m_ready;
    uint64_t m_counter = 0;
};

struct OpenedVoice {
    uint64_t counter = 0;
    uint16_t packetNumber = 0; // the counter's low 16 bits, as a plain datagram numbers it
    std::array<uint8_t, MAX_VOICE_PAYLOAD> payload{};
    std::size_t length = 0;

    std::span<const uint8_t> Payload() const { return std::span<const uint8_t>(payload).first(length); }
};

// What became of a received datagram; all but Opened are dropped (and counted by the caller).
enum class OpenOutcome {
    Opened,
    Malformed,  // not a sealed datagram of this sender (size, type, version, sender)
    UnknownKey, // a key generation other than the one held: an old key after a rekey
    Forged,     // the tag does not match: changed on the way, or not from the key's holder
    Replayed,   // a counter taken before
    TooOld,     // a counter below the replay window
};

const char* OpenOutcomeName(OpenOutcome outcome);

// The receiving side for one sender. Thread contract: one thread at a time (the receiver's).
class CVoiceOpener {
public:
    explicit CVoiceOpener(uint16_t senderId);

    // Takes the sender's new key; only datagrams of `generation` open from now on, with a
    // replay window of their own. The key already held, set again, keeps its window.
    void SetKey(uint16_t generation, const VoiceKey& key);

    // Checks and opens a voice datagram (type 6) as it arrived. `voice` holds the payload only
    // on Opened.
    OpenOutcome Open(std::span<const uint8_t> bytes, OpenedVoice& voice);
    // Any sealed type of the delivered form (6, 8, 11) that is in `accepted`: the plaintext as
    // sealed into `plaintext` (which holds at least the datagram's size - SEALED_OVERHEAD),
    // its length and the counter into `length`/`counter`, on Opened only.
    OpenOutcome OpenAs(std::span<const uint8_t> accepted, std::span<const uint8_t> bytes,
                       std::span<uint8_t> plaintext, std::size_t& length, uint64_t& counter);

private:
    uint16_t m_senderId;
    CSenderKey m_key;
    bool m_ready;
    CReplayWindow m_window;
};

} // namespace parlavox
