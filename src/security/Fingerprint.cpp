#include "security/Fingerprint.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <cctype>

namespace parlavox {

namespace {

constexpr std::size_t kDigestSize = 32;
constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string HexPairs(const unsigned char* bytes, std::size_t count)
{
    std::string text;
    text.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            text += ':';
        }
        text += kHexDigits[bytes[i] >> 4];
        text += kHexDigits[bytes[i] & 0x0F];
    }
    return text;
}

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

std::string KeyFingerprint(EVP_PKEY* key)
{
    if (key == nullptr) {
        return {};
    }
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0) {
        ERR_clear_error(); // the empty text says it; a later call must not see this error
        return {};
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestLength = 0;
    const bool ok = EVP_Digest(der, static_cast<std::size_t>(length), digest.data(), &digestLength,
                               EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    if (!ok || digestLength != kDigestSize) {
        ERR_clear_error();
        return {};
    }
    return HexPairs(digest.data(), kDigestSize);
}

std::string CertificateFingerprint(X509* certificate)
{
    if (certificate == nullptr) {
        return {};
    }
    return KeyFingerprint(X509_get0_pubkey(certificate));
}

std::optional<std::string> ParseFingerprint(std::string_view text)
{
    text = Trimmed(text);
    const bool colons = text.size() == FINGERPRINT_TEXT_SIZE;
    if (!colons && text.size() != kDigestSize * 2) {
        return std::nullopt;
    }
    std::string canonical;
    canonical.reserve(FINGERPRINT_TEXT_SIZE);
    std::size_t digits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (colons && i % 3 == 2) {
            if (c != ':') {
                return std::nullopt;
            }
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        if (digits > 0 && digits % 2 == 0) {
            canonical += ':';
        }
        canonical += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        ++digits;
    }
    return canonical;
}

} // namespace parlavox
