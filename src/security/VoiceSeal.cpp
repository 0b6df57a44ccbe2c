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
constexpr std::size_t kTagOffset = kHeaderSize + kSealedSize;
constexpr std::size_t kTagSize = crypto_aead_chacha20poly1305_ietf_ABYTES;
static_assert(kTagOffset + kTagSize == SEALED_DATAGRAM_SIZE);
static_assert(crypto_aead_chacha20poly1305_ietf_KEYBYTES == VOICE_KEY_SIZE);
static_assert(crypto_aead_chacha20poly1305_ietf_NPUBBYTES == 12);

using Nonce = std::array<uint8_t, crypto_aead_chacha20poly1305_ietf_NPUBBYTES>;
using AssociatedData = std::array<uint8_t, kHeaderSize>;

constexpr auto Put16 = PutLittleEndian16;
constexpr auto Get16 = GetLittleEndian16;
constexpr auto Put64 = PutLittleEndian64;
constexpr auto Get64 = GetLittleEndian64;

Nonce MakeNonce(uint16_t senderId, uint64_t counter)
{
    Nonce nonce{};
    Put16(nonce.data(), senderId);
    Put64(nonce.data() + 4, counter);
    return nonce;
}

AssociatedData MakeAssociatedData(const uint8_t* header)
{
    AssociatedData data{};
    std::copy_n(header, kHeaderSize, data.begin());
    data[kTypeOffset] = SOUND_VOICE_SEALED;
    Put16(data.data() + kRecipientOffset, 0);
    return data;
}

} // namespace

Result<VoiceKey> NewVoiceKey()
{
    return NewVoiceKey(sodium_init);
}

Result<VoiceKey> NewVoiceKey(int (*startLibrary)())
{
    if (startLibrary() < 0) {
        return Failure{"Unable to make a voice key: the cryptography library libsodium did not start",
                       "sodium_init failed"};
    }
    VoiceKey key{};
    randombytes_buf(key.data(), key.size());
    return key;
}

std::optional<uint16_t> SealedDatagramSender(std::span<const uint8_t> bytes)
{
    if (bytes.size() != SEALED_DATAGRAM_SIZE ||
        (bytes[kTypeOffset] != SOUND_VOICE_SEALED && bytes[kTypeOffset] != SOUND_VOICE_SEALED_FORWARD)) {
        return std::nullopt;
    }
    return Get16(bytes.data() + kSenderOffset);
}

void MakeSealedForward(SealedDatagram& datagram, uint16_t recipientId)
{
    datagram[kTypeOffset] = SOUND_VOICE_SEALED_FORWARD;
    Put16(datagram.data() + kRecipientOffset, recipientId);
}

void MakeRelayedSealedVoice(SealedDatagram& datagram)
{
    datagram[kTypeOffset] = SOUND_VOICE_SEALED;
}

CSenderKey::~CSenderKey()
{
    sodium_memzero(m_key.data(), m_key.size());
}

void CSenderKey::Set(uint16_t generation, const VoiceKey& key)
{
    m_generation = generation;
    m_key = key;
    m_set = true;
}

CVoiceSealer::CVoiceSealer(uint16_t senderId) : m_senderId(senderId), m_ready(sodium_init() >= 0) {}

std::optional<SealedDatagram> CVoiceSealer::Seal(std::span<const uint8_t> payload)
{
    if (!m_ready || !m_key.IsSet() || payload.size() > MAX_VOICE_PAYLOAD ||
        m_counter == std::numeric_limits<uint64_t>::max()) {
        return std::nullopt;
    }
    const uint64_t counter = m_counter++;
    SealedDatagram datagram{};
    datagram[kTypeOffset] = SOUND_VOICE_SEALED;
    datagram[kVersionOffset] = DATAGRAM_VERSION;
    Put16(datagram.data() + kSenderOffset, m_senderId);
    Put16(datagram.data() + kGenerationOffset, m_key.Generation());
    Put64(datagram.data() + kCounterOffset, counter);
    uint8_t* const sealed = datagram.data() + kHeaderSize;
    sealed[0] = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), sealed + 1);

    const AssociatedData associated = MakeAssociatedData(datagram.data());
    const Nonce nonce = MakeNonce(m_senderId, counter);
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(sealed, datagram.data() + kTagOffset, nullptr, sealed,
                                                       kSealedSize, associated.data(), associated.size(),
                                                       nullptr, nonce.data(), m_key.Bytes());
    return datagram;
}

const char* OpenOutcomeName(OpenOutcome outcome)
{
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
    if (!m_ready || bytes.size() != SEALED_DATAGRAM_SIZE || bytes[kTypeOffset] != SOUND_VOICE_SEALED ||
        bytes[kVersionOffset] != DATAGRAM_VERSION || Get16(bytes.data() + kSenderOffset) != m_senderId) {
        return OpenOutcome::Malformed;
    }
    if (!m_key.IsSet() || Get16(bytes.data() + kGenerationOffset) != m_key.Generation()) {
        return OpenOutcome::UnknownKey;
    }
    const uint64_t counter = Get64(bytes.data() + kCounterOffset);
    switch (m_window.Check(counter)) {
    case CReplayWindow::Verdict::Replayed:
        return OpenOutcome::Replayed;
    case CReplayWindow::Verdict::TooOld:
        return OpenOutcome::TooOld;
    case CReplayWindow::Verdict::New:
        break;
    }

    std::array<uint8_t, kSealedSize> opened{};
    const AssociatedData associated = MakeAssociatedData(bytes.data());
    const Nonce nonce = MakeNonce(m_senderId, counter);
    if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(
            opened.data(), nullptr, bytes.data() + kHeaderSize, kSealedSize, bytes.data() + kTagOffset,
            associated.data(), associated.size(), nonce.data(), m_key.Bytes()) != 0) {
        return OpenOutcome::Forged;
    }
    // Only the key's holder can have sealed a length past the bound; it is still not taken.
    if (opened[0] > MAX_VOICE_PAYLOAD) {
        return OpenOutcome::Malformed;
    }
    m_window.Accept(counter);
    voice.counter = counter;
    voice.packetNumber = static_cast<uint16_t>(counter & 0xFFFF);
    voice.length = opened[0];
    std::copy_n(opened.begin() + 1, voice.length, voice.payload.begin());
    return OpenOutcome::Opened;
}

} // namespace parlavox
