#pragma once

#include <openssl/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace parlavox {

// A server is known by its key: the fingerprint is the SHA-256 of the certificate's public key
// (its DER SubjectPublicKeyInfo), not of the whole certificate, so a certificate renewed for the
// same key keeps its pin. It is written as 32 upper-case hex pairs joined by colons
// ("3F:A0:..."), the form people compare by reading it aloud.
inline constexpr std::size_t FINGERPRINT_TEXT_SIZE = 32 * 3 - 1;

// The fingerprint of `key`'s public half; empty when OpenSSL cannot encode it.
std::string KeyFingerprint(EVP_PKEY* key);
// The fingerprint of the key the certificate carries; empty when it has none.
std::string CertificateFingerprint(X509* certificate);

// A fingerprint as someone wrote it (upper or lower case, with or without colons, spaces around
// it) in the form above; nothing unless it is 32 hex pairs.
std::optional<std::string> ParseFingerprint(std::string_view text);

} // namespace parlavox
