/*
 * Checks a written fingerprint and rebuilds it in one form, so that different spellings of the
 * same digits become equal strings.
 */
#include "common/FingerprintText.h"

#include <cctype>

namespace parlavox {

namespace {

constexpr std::size_t kDigestSize = 32;

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

std::optional<std::string> ParseFingerprint(std::string_view text)
{
    text = Trimmed(text);
    // The length alone picks the form: 95 characters must have colons, 64 must have none.
    const bool colons = text.size() == FINGERPRINT_TEXT_SIZE;
    if (!colons && text.size() != kDigestSize * 2) {
        return std::nullopt;
    }
    std::string canonical;
    canonical.reserve(FINGERPRINT_TEXT_SIZE);
    std::size_t digits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Colons belong at indexes 2, 5 and so on up to 92.
        if (colons && i % 3 == 2) {
            if (c != ':') {
                return std::nullopt;
            }
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        // Counts digits rather than positions, so both forms get the same colons and none comes
        // first or last.
        if (digits > 0 && digits % 2 == 0) {
            canonical += ':';
        }
        canonical += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        ++digits;
    }
    return canonical;
}

} // namespace parlavox
