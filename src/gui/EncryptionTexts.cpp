#include "gui/EncryptionTexts.h"

#include <array>
#include <utility>

namespace parlavox {

std::string TlsVersionName(const std::string& version)
{
    if (version.starts_with("TLSv")) {
        return "TLS " + version.substr(4);
    }
    return version;
}

std::string TlsCipherName(const std::string& cipher)
{
    static constexpr std::array<std::pair<const char*, const char*>, 5> kNames{{
        {"TLS_CHACHA20_POLY1305_SHA256", "ChaCha20-Poly1305"},
        {"TLS_AES_256_GCM_SHA384", "AES-256-GCM"},
        {"TLS_AES_128_GCM_SHA256", "AES-128-GCM"},
        {"TLS_AES_128_CCM_SHA256", "AES-128-CCM"},
        {"TLS_AES_128_CCM_8_SHA256", "AES-128-CCM-8"},
    }};
    for (const auto& [suite, name] : kNames) {
        if (cipher == suite) {
            return name;
        }
    }
    return cipher;
}

std::string EncryptionStateText(const ConnectionSecurity& security)
{
    return security.encrypted ? "Encrypted" : "Not encrypted";
}

std::string EncryptionLineText(const ConnectionSecurity& security)
{
    if (!security.encrypted) {
        return "Not encrypted";
    }
    std::string parts = TlsVersionName(security.version);
    const std::string cipher = TlsCipherName(security.cipher);
    if (!cipher.empty()) {
        parts += parts.empty() ? cipher : ", " + cipher;
    }
    return parts.empty() ? "Encrypted" : "Encrypted (" + parts + ")";
}

std::string EncryptionDetailsText(const ConnectionSecurity& security)
{
    if (!security.encrypted) {
        return "The connection to the server is not encrypted: passwords, messages and voice can be read "
               "on the way.";
    }
    return EncryptionLineText(security) + "\nServer key: " + security.fingerprint;
}

} // namespace parlavox
