/*
 * Builds, checks and relabels sealed voice and registration datagrams. CVoiceSealer::Seal pads a
 * payload to a fixed plaintext and passes it to SealAs, which writes the header, takes the next
 * counter and encrypts in place. CVoiceOpener::Open goes through OpenAs, which checks header, key
 * generation and replay window before it decrypts, and enters the counter in the window only once
 * the tag has matched. Both sides get their nonce and associated data from the same two helpers,
 * so a change there makes old and new peers unable to open each other's datagrams. SetKey has to
 * come before sealing or opening.
 */
#include "security/VoiceSeal.h"

#include <sodium.h>

#include <algorithm>
#include <limits>

#include "protocol/LittleEndian.h"

namespace parlavox {

namespace {

constexpr std::size_t kTypeOffset = 0;
constexpr std::size_t kVersionOffset = 1;
constexpr std::size_t kSenderOffset = 2;
constexpr std::size_t kRecipientOffset = 4;
constexpr std::size_t kGenerationOffset = 6;
constexpr std::size_t kCounterOffset = 8;
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kSealedSize = 1 + MAX_VOICE_PAYLOAD;
constexpr std::size_t kTagSize = crypto_aead_chacha20poly1305_ietf_ABYTES;
static_assert(kHeaderSize == SEALED_HEADER_SIZE && kTagSize == SEALED_TAG_SIZE);
// The layout is stated here and in the header, and the build stops when the two drift apart: 16 +
// (1 + 139) + 16 = 172.
static_assert(kHeaderSize + kSealedSize + kTagSize == SEALED_DATAGRAM_SIZE);
static_assert(crypto_aead_chacha20poly1305_ietf_KEYBYTES == VOICE_KEY_SIZE);
static_assert(crypto_aead_chacha20poly1305_ietf_NPUBBYTES == 12);

using Nonce = std::array<uint8_t, crypto_aead_chacha20poly1305_ietf_NPUBBYTES>;
using AssociatedData = std::array<uint8_t, kHeaderSize>;

constexpr auto Put16 = PutLittleEndian16;
constexpr auto Get16 = GetLittleEndian16;
constexpr auto Put64 = PutLittleEndian64;
constexpr auto Get64 = GetLittleEndian64;

// Bytes 2 and 3 keep the zero they are initialised with, and the counter fills bytes 4 to 11,
// exactly up to the nonce's end. Sealer and opener must build the same bytes, or the tag does not
// match.
Nonce MakeNonce(uint16_t senderId, uint64_t counter)
{
    Nonce nonce{};
    Put16(nonce.data(), senderId);
    Put64(nonce.data() + 4, counter);
    return nonce;
}

// Works on a copy, so the datagram keeps its real type and recipient. `header` must have 16
// readable bytes. A type 7 datagram for recipient 9 and the type 6 it is relayed as both give type
// 6 and recipient 0 here, which is why the server can relay without the key.
AssociatedData MakeAssociatedData(const uint8_t* header)
{
    AssociatedData data{};
    std::copy_n(header, kHeaderSize, data.begin());
    data[kTypeOffset] = SealedDeliveredType(header[kTypeOffset]);
    Put16(data.data() + kRecipientOffset, 0);
    return data;
}

bool IsForwardType(uint8_t type)
{
    return type == SOUND_VOICE_SEALED_FORWARD || type == SOUND_VARIABLE_SEALED_FORWARD;
}

// Whether a datagram of `type` may have `size` bytes.
bool SizeFits(uint8_t type, std::size_t size)
{
    // The variable types may carry an empty plaintext (32 bytes in all) up to 1168 bytes of it
    // (1200). Whatever size passes here covers the whole header, and callers rely on that when
    // they read header fields afterwards.
    if (type == SOUND_VARIABLE_SEALED || type == SOUND_VARIABLE_SEALED_FORWARD)
        return size >= SEALED_OVERHEAD && size <= MAX_SEALED_DATAGRAM_SIZE;
    return size == SEALED_DATAGRAM_SIZE;
}

constexpr std::array<uint8_t, 1> kVoiceType{SOUND_VOICE_SEALED};

} // namespace

Result<VoiceKey> NewVoiceKey()
{
    return NewVoiceKey(sodium_init);
}

Result<VoiceKey> NewVoiceKey(int (*startLibrary)())
{
    // sodium_init returns 1 when the library is already running, so only a negative result is a
    // failure. The start has to come before randombytes_buf.
    if (startLibrary() < 0) {
        return Failure{"Unable to make a voice key: the cryptography library libsodium did not start",
                       "sodium_init failed"};
    }
    VoiceKey key{};
    randombytes_buf(key.data(), key.size());
    return key;
}

bool IsSealedType(uint8_t type)
{
    return type == SOUND_VOICE_SEALED || type == SOUND_VOICE_SEALED_FORWARD ||
           type == SOUND_REGISTER_SEALED || type == SOUND_VARIABLE_SEALED ||
           type == SOUND_VARIABLE_SEALED_FORWARD;
}

uint8_t SealedDeliveredType(uint8_t type)
{
    if (type == SOUND_VOICE_SEALED_FORWARD)
        return SOUND_VOICE_SEALED;
    if (type == SOUND_VARIABLE_SEALED_FORWARD)
        return SOUND_VARIABLE_SEALED;
    return type;
}

std::optional<uint16_t> SealedDatagramSender(std::span<const uint8_t> bytes)
{
    // The order matters: byte 0 can be read only once the span is known not to be empty. The tag
    // is not checked here, so the id returned is merely what the header claims until an opener has
    // accepted the datagram.
    if (bytes.empty() || !IsSealedType(bytes[kTypeOffset]) || !SizeFits(bytes[kTypeOffset], bytes.size())) {
        return std::nullopt;
    }
    return Get16(bytes.data() + kSenderOffset);
}

std::optional<uint16_t> SealedDatagramRecipient(std::span<const uint8_t> bytes)
{
    // Asking for the sender doubles as the size and type check, which makes byte 0 and the
    // recipient field readable.
    if (!SealedDatagramSender(bytes) || !IsForwardType(bytes[kTypeOffset])) {
        return std::nullopt;
    }
    return Get16(bytes.data() + kRecipientOffset);
}

void MakeSealedForward(std::span<uint8_t> datagram, uint16_t recipientId)
{
    if (datagram.size() < kHeaderSize)
        return;
    // Type 11 becomes 12 and everything else becomes 7, so the caller passes only types 6 and 11.
    // The tag stays valid because MakeAssociatedData evens out both fields written here.
    datagram[kTypeOffset] = datagram[kTypeOffset] == SOUND_VARIABLE_SEALED ? SOUND_VARIABLE_SEALED_FORWARD
                                                                           : SOUND_VOICE_SEALED_FORWARD;
    Put16(datagram.data() + kRecipientOffset, recipientId);
}

void MakeRelayedSealedVoice(std::span<uint8_t> datagram)
{
    if (!datagram.empty())
        datagram[kTypeOffset] = SealedDeliveredType(datagram[kTypeOffset]);
}

CSenderKey::~CSenderKey()
{
    // A plain fill of memory that is about to go may be optimised away; sodium_memzero is not.
    sodium_memzero(m_key.data(), m_key.size());
}

void CSenderKey::Set(uint16_t generation, const VoiceKey& key)
{
    m_generation = generation;
    m_key = key;
    m_set = true;
}

// sodium_init may be called repeatedly. A constructor cannot return its failure, so m_ready keeps
// it and SealAs then refuses to seal.
CVoiceSealer::CVoiceSealer(uint16_t senderId) : m_senderId(senderId), m_ready(sodium_init() >= 0) {}

std::optional<SealedDatagram> CVoiceSealer::Seal(std::span<const uint8_t> payload)
{
    if (payload.size() > MAX_VOICE_PAYLOAD) {
        return std::nullopt;
    }
    // Zeros fill whatever the payload leaves free: for 50 bytes, plaintext[0] is 50, bytes 1 to 50
    // hold the payload and bytes 51 to 139 stay zero.
    std::array<uint8_t, kSealedSize> plaintext{};
    plaintext[0] = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), plaintext.begin() + 1);
    SealedDatagram datagram{};
    if (!SealAs(SOUND_VOICE_SEALED, 0, plaintext, datagram)) {
        return std::nullopt;
    }
    return datagram;
}

std::optional<std::size_t> CVoiceSealer::SealAs(uint8_t type, uint16_t recipient,
                                                std::span<const uint8_t> plaintext, std::span<uint8_t> out)
{
    const std::size_t size = kHeaderSize + plaintext.size() + kTagSize;
    // Every refusal comes before the counter is taken and before `out` is written, so a failed
    // call uses up no packet number. The highest counter value is given up, since stepping past it
    // would wrap to 0 and repeat nonces under the same key.
    if (!m_ready || !m_key.IsSet() || !IsSealedType(type) || !SizeFits(type, size) || out.size() < size ||
        m_counter == std::numeric_limits<uint64_t>::max()) {
        return std::nullopt;
    }
    const uint64_t counter = m_counter++;
    uint8_t* const datagram = out.data();
    std::fill_n(datagram, kHeaderSize, uint8_t{0});
    datagram[kTypeOffset] = type;
    datagram[kVersionOffset] = DATAGRAM_VERSION;
    Put16(datagram + kSenderOffset, m_senderId);
    Put16(datagram + kRecipientOffset, IsForwardType(type) ? recipient : 0);
    Put16(datagram + kGenerationOffset, m_key.Generation());
    Put64(datagram + kCounterOffset, counter);
    uint8_t* const sealed = datagram + kHeaderSize;
    std::copy(plaintext.begin(), plaintext.end(), sealed);

    // The associated data is taken from the finished header, so this must stay below the last
    // header write.
    const AssociatedData associated = MakeAssociatedData(datagram);
    const Nonce nonce = MakeNonce(m_senderId, counter);
    // Encrypts in place, with the tag written directly behind the ciphertext.
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(sealed, sealed + plaintext.size(), nullptr, sealed,
                                                       plaintext.size(), associated.data(), associated.size(),
                                                       nullptr, nonce.data(), m_key.Bytes());
    return size;
}

const char* OpenOutcomeName(OpenOutcome outcome)
{
    // Without a default case, a compiler can point out an outcome that has no name yet.
    switch (outcome) {
    case OpenOutcome::Opened:
        return "opened";
    case OpenOutcome::Malformed:
        return "malformed";
    case OpenOutcome::UnknownKey:
        return "unknown key";
    case OpenOutcome::Forged:
        return "forged";
    case OpenOutcome::Replayed:
        return "replayed";
    case OpenOutcome::TooOld:
        return "too old";
    }
    return "unknown";
}

CVoiceOpener::CVoiceOpener(uint16_t senderId) : m_senderId(senderId), m_ready(sodium_init() >= 0) {}

// The window is kept only when generation and key bytes both match; the same generation with other
// bytes counts as a new key. Late datagrams of the replaced generation come back as UnknownKey.
void CVoiceOpener::SetKey(uint16_t generation, const VoiceKey& key)
{
    // The key held, handed over again (a repeated announcement): a fresh window would take every
    // datagram sealed under it once more.
    if (m_key.IsSet() && m_key.Generation() == generation &&
        sodium_memcmp(m_key.Bytes(), key.data(), key.size()) == 0) {
        return;
    }
    m_key.Set(generation, key);
    m_window = CReplayWindow{};
}

OpenOutcome CVoiceOpener::Open(std::span<const uint8_t> bytes, OpenedVoice& voice)
{
    std::array<uint8_t, kSealedSize> opened{};
    std::size_t length = 0;
    uint64_t counter = 0;
    if (bytes.size() != SEALED_DATAGRAM_SIZE) {
        return OpenOutcome::Malformed;
    }
    const OpenOutcome outcome = OpenAs(kVoiceType, bytes, opened, length, counter);
    if (outcome != OpenOutcome::Opened) {
        return outcome;
    }
    voice.counter = counter;
    // Counter 65537 gives packet number 1; the full counter stays in voice.counter.
    voice.packetNumber = static_cast<uint16_t>(counter & 0xFFFF);
    // OpenAs has already refused a length above MAX_VOICE_PAYLOAD, so the copy below stays inside
    // voice.payload.
    voice.length = opened[0];
    std::copy_n(opened.begin() + 1, voice.length, voice.payload.begin());
    return OpenOutcome::Opened;
}

OpenOutcome CVoiceOpener::OpenAs(std::span<const uint8_t> accepted, std::span<const uint8_t> bytes,
                                 std::span<uint8_t> plaintext, std::size_t& length, uint64_t& counter)
{
    // SizeFits has to come before the version and sender are read and before SEALED_OVERHEAD is
    // subtracted, as it guarantees at least 32 bytes; otherwise the reads could pass the end and
    // the subtraction could wrap.
    if (!m_ready || bytes.empty() || std::ranges::find(accepted, bytes[kTypeOffset]) == accepted.end() ||
        !IsSealedType(bytes[kTypeOffset]) || IsForwardType(bytes[kTypeOffset]) ||
        !SizeFits(bytes[kTypeOffset], bytes.size()) || bytes[kVersionOffset] != DATAGRAM_VERSION ||
        Get16(bytes.data() + kSenderOffset) != m_senderId ||
        plaintext.size() < bytes.size() - SEALED_OVERHEAD) {
        return OpenOutcome::Malformed;
    }
    if (!m_key.IsSet() || Get16(bytes.data() + kGenerationOffset) != m_key.Generation()) {
        return OpenOutcome::UnknownKey;
    }
    const uint64_t sealedCounter = Get64(bytes.data() + kCounterOffset);
    // Asking the window first spares the decryption of a repeated or outdated datagram. The
    // counter is still unproven at this point, so it is only looked up.
    switch (m_window.Check(sealedCounter)) {
    case CReplayWindow::Verdict::Replayed:
        return OpenOutcome::Replayed;
    case CReplayWindow::Verdict::TooOld:
        return OpenOutcome::TooOld;
    case CReplayWindow::Verdict::New:
        break;
    }

    const std::size_t sealedSize = bytes.size() - SEALED_OVERHEAD;
    const AssociatedData associated = MakeAssociatedData(bytes.data());
    const Nonce nonce = MakeNonce(m_senderId, sealedCounter);
    if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(
            plaintext.data(), nullptr, bytes.data() + kHeaderSize, sealedSize,
            bytes.data() + kHeaderSize + sealedSize, associated.data(), associated.size(), nonce.data(),
            m_key.Bytes()) != 0) {
        return OpenOutcome::Forged;
    }
    // Only the key's holder can have sealed a voice length past the bound; it is still not taken.
    if (bytes[kTypeOffset] == SOUND_VOICE_SEALED && plaintext[0] > MAX_VOICE_PAYLOAD) {
        return OpenOutcome::Malformed;
    }
    // Reached only after the tag has matched. Accepting earlier would let a forged datagram use up
    // a counter, and the genuine one carrying it would then be refused as replayed.
    m_window.Accept(sealedCounter);
    length = sealedSize;
    counter = sealedCounter;
    return OpenOutcome::Opened;
}

} // namespace parlavox
