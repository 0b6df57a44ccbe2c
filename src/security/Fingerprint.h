#pragma once

#include <openssl/types.h>

#include <string>

#include "common/FingerprintText.h"

namespace parlavox {

// A server is known by its key: the fingerprint is the SHA-256 of the certificate's public key
// (its DER SubjectPublicKeyInfo), not of the whole certificate, so a certificate renewed for the
// same key keeps its pin. Its written form and ParseFingerprint are in common/FingerprintText.h.

// The fingerprint of `key`'s public half; empty when OpenSSL cannot encode it.
std::string KeyFingerprint(EVP_PKEY* key);
// The fingerprint of the key the certificate carries; empty when it has none.
std::string CertificateFingerprint(X509* certificate);

} // namespace parlavox
