#pragma once

#include <string>

namespace parlavox {

// What the window says about encryption: the status bar's state of the connection and its
// tool tip, and the line of the user information.
struct ConnectionSecurity {
    bool encrypted = false;
    std::string description; // how: "TLS 1.3, AES-256-GCM"; may be empty
    std::string fingerprint; // of the server's key; may be empty
};

// How another user's encryption is: every encrypted connection is TLS 1.3, and its voice is
// sealed with ChaCha20-Poly1305 (the only voice cipher).
inline constexpr const char* kEncryptedUserDescription = "TLS 1.3, ChaCha20-Poly1305";

// "Encrypted" or "Not encrypted".
std::string EncryptionStateText(const ConnectionSecurity& security);
// "Encrypted (TLS 1.3, ChaCha20-Poly1305)" or "Not encrypted".
std::string EncryptionLineText(const ConnectionSecurity& security);
// The details for the tool tip: how, and the server's key; or what goes in the clear.
std::string EncryptionDetailsText(const ConnectionSecurity& security);

} // namespace parlavox
