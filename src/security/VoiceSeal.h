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
inline constexpr std::size_t SEALED_DATAGRAM_SIZE = 172;
inline constexpr uint8_t SOUND_VOICE_SEALED = 6;
inline constexpr uint8_t SOUND_VOICE_SEALED_FORWARD = 7;
inline constexpr std::size_t VOICE_KEY_SIZE = 32;

using SealedDatagram = std::array<uint8_t, SEALED_DATAGRAM_SIZE>;
using VoiceKey = std::array<uint8_t, VOICE_KEY_SIZE>;

// A new random key for a sender; a Failure when libsodium cannot start, never a weak key.
Result<VoiceKey> NewVoiceKey();
// The same with the start of libsodium handed in (sodium_init's contract: negative on failure).
Result<VoiceKey> NewVoiceKey(int (*startLibrary)());

// The sender of a sealed datagram as it arrived, so that the receiver can pick its opener;
// nothing unless the size and type are those of a sealed datagram.
std::optional<uint16_t> SealedDatagramSender(std::span<const uint8_t> bytes);

// Turns a sealed datagram into the one the server relays to `recipientId` (type 7).
void MakeSealedForward(SealedDatagram& datagram, uint16_t recipientId);
// What the server does to a type 7 before it relays it: type 6 (the recipient stays).
void MakeRelayedSealedVoice(SealedDatagram& datagram);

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

    // The payload sealed as the next packet. Nothing without a key, for a payload longer than
    // MAX_VOICE_PAYLOAD, or once the counter is spent (never in practice: 2^64 packets).
    std::optional<SealedDatagram> Seal(std::span<const uint8_t> payload);

    uint64_t NextCounter() const { return m_counter; }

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

    // Checks and opens a datagram as it arrived. `voice` holds the payload only on Opened.
    OpenOutcome Open(std::span<const uint8_t> bytes, OpenedVoice& voice);

private:
    uint16_t m_senderId;
    CSenderKey m_key;
    bool m_ready;
    CReplayWindow m_window;
};

} // namespace parlavox
