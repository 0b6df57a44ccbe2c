#pragma once

#include <string>

namespace parlavox {

// What the window says about the encryption of the connection: the status bar's state, its
// tool tip and the line of the user information for myself.
struct ConnectionSecurity {
    bool encrypted = false;
    std::string version;     // as the library names it: "TLSv1.3"
    std::string cipher;      // as the library names it: "TLS_CHACHA20_POLY1305_SHA256"
    std::string fingerprint; // of the server's key
};

// "TLS 1.3" for "TLSv1.3"; other names as they are.
std::string TlsVersionName(const std::string& version);
// "ChaCha20-Poly1305", "AES-256-GCM", "AES-128-GCM" ... for the TLS 1.3 cipher suites; other
// names as they are.
std::string TlsCipherName(const std::string& cipher);

// "Encrypted" or "Not encrypted".
std::string EncryptionStateText(const ConnectionSecurity& security);
// "Encrypted (TLS 1.3, ChaCha20-Poly1305)" or "Not encrypted".
std::string EncryptionLineText(const ConnectionSecurity& security);
// The details: the protocol and cipher and the server's key, or what is in the clear.
std::string EncryptionDetailsText(const ConnectionSecurity& security);

} // namespace parlavox
