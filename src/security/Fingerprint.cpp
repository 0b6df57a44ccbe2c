/*
 * Encodes a public key as DER, hashes it with SHA-256 and writes the digest as upper-case hex
 * pairs joined by colons. A certificate takes the same path through its key.
 */
#include "security/Fingerprint.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>

namespace parlavox {

namespace {

constexpr std::size_t kDigestSize = 32;
constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string HexPairs(const unsigned char* bytes, std::size_t count)
{
    std::string text;
    // Two digits and a colon per byte: 32 bytes reserve 96 characters and use 95, as no colon
    // leads.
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

} // namespace

std::string KeyFingerprint(EVP_PKEY* key)
{
    if (key == nullptr) {
        return {};
    }
    // With a null pointer here, i2d_PUBKEY allocates the buffer itself, so it is released with
    // OPENSSL_free.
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
    // The get0 call lends the key, which stays owned by the certificate; a null one gives the
    // empty text.
    return KeyFingerprint(X509_get0_pubkey(certificate));
}

} // namespace parlavox
