#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace parlavox {

// The written form of a server's key fingerprint (security/Fingerprint.h makes them): 32
// upper-case hex pairs joined by colons ("3F:A0:..."), the form people compare by reading it
// aloud. Plain text work, here so that the settings' host entries read it as the pins do.
inline constexpr std::size_t FINGERPRINT_TEXT_SIZE = 32 * 3 - 1;

// A fingerprint as someone wrote it (upper or lower case, with or without colons, spaces around
// it) in the form above; nothing unless it is 32 hex pairs.
std::optional<std::string> ParseFingerprint(std::string_view text);

} // namespace parlavox
