#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "security/VoiceSeal.h"

namespace parlavox {

// The lines that hand voice keys over an encrypted control connection (server to client only).
namespace cmd {
// `voicekey id=S generation=G key="BASE64"`: the key sender S seals its voice with from now on.
inline constexpr std::string_view VoiceKeyLine = "voicekey";
// `registrationkey key="BASE64"`: the key this user seals its sound registrations with, known
// only to the user and the server.
inline constexpr std::string_view RegistrationKeyLine = "registrationkey";
} // namespace cmd

struct VoiceKeyGrant {
    int32_t senderId = 0;
    uint16_t generation = 0;
    VoiceKey key{};
};

std::string BuildVoiceKey(const VoiceKeyGrant& grant);
std::string BuildRegistrationKey(const VoiceKey& key);

// Nothing unless every field is there and valid: an id from 1 to 65535, a generation from 1 to
// 65535, a key of exactly VOICE_KEY_SIZE bytes in standard base64.
std::optional<VoiceKeyGrant> ParseVoiceKey(std::string_view line);
std::optional<VoiceKey> ParseRegistrationKey(std::string_view line);

} // namespace parlavox
