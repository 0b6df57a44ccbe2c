/*
 * Writes and reads the control lines that carry voice keys as base64 text. The Build functions
 * encode through KeyText, the Parse functions decode through ReadKey, and any field that is absent
 * or out of range rejects the whole line.
 */
#include "security/VoiceKeyLines.h"

#include <sodium.h>

#include "protocol/LineFields.h"

namespace parlavox {

namespace {

constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;

std::string KeyText(const VoiceKey& key)
{
    // The length includes a terminating zero, which the resize below cuts off: 32 bytes would need
    // 45, for 44 characters.
    std::string text(sodium_base64_ENCODED_LEN(VOICE_KEY_SIZE, kVariant), '\0');
    sodium_bin2base64(text.data(), text.size(), key.data(), key.size(), kVariant);
    text.resize(text.find('\0'));
    return text;
}

std::optional<VoiceKey> ReadKey(std::string_view line)
{
    std::string text;
    // sodium_init may be called repeatedly; only a negative result is a failure.
    if (!GetStringField(line, "key", text) || sodium_init() < 0) {
        return std::nullopt;
    }
    VoiceKey key{};
    std::size_t length = 0;
    const char* end = nullptr;
    // Decoding can succeed on a part of the text, so the key must also have its exact size and the
    // decoder must have stopped at the very end.
    if (sodium_base642bin(key.data(), key.size(), text.data(), text.size(), nullptr, &length, &end,
                          kVariant) != 0 ||
        length != key.size() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return key;
}

} // namespace

std::string BuildVoiceKey(const VoiceKeyGrant& grant)
{
    return std::string(cmd::VoiceKeyLine) + " id=" + std::to_string(grant.senderId) +
           " generation=" + std::to_string(grant.generation) + " key=\"" + KeyText(grant.key) + "\"\r\n";
}

std::string BuildRegistrationKey(const VoiceKey& key)
{
    return std::string(cmd::RegistrationKeyLine) + " key=\"" + KeyText(key) + "\"\r\n";
}

std::optional<VoiceKeyGrant> ParseVoiceKey(std::string_view line)
{
    VoiceKeyGrant grant;
    // Read into a wider type and checked first: 65536 cast directly to uint16_t would become 0.
    int32_t generation = 0;
    if (!GetIntField(line, "id", grant.senderId) || grant.senderId < 1 || grant.senderId > 65535 ||
        !GetIntField(line, "generation", generation) || generation < 1 || generation > 65535) {
        return std::nullopt;
    }
    const std::optional<VoiceKey> key = ReadKey(line);
    if (!key) {
        return std::nullopt;
    }
    grant.generation = static_cast<uint16_t>(generation);
    grant.key = *key;
    return grant;
}

std::optional<VoiceKey> ParseRegistrationKey(std::string_view line)
{
    return ReadKey(line);
}

} // namespace parlavox
