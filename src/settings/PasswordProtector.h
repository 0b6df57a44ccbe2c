#pragma once

#include "common/Result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace parlavox {

// Protects the passwords kept in the settings file for the current user: a protected value is
// the prefix "pvx1:" followed by the base64 of a random nonce and the libsodium secretbox of the
// password, sealed with a random key kept in a key file (mode 0600) that only this user reads.
// The key file is made the first time a password is protected.
//
// Thread contract: one thread at a time (the settings' owner). The key is read from its file
// for each call and wiped from memory afterwards; nothing is cached.
class CPasswordProtector {
public:
    static constexpr std::string_view kPrefix = "pvx1:";

    explicit CPasswordProtector(std::filesystem::path keyFile);

    // The protected form of `password`; an empty password stays empty (there is nothing to
    // hide). Fails when no key can be read or made.
    Result<std::string> Protect(std::string_view password) const;

    // The password of a stored value. A value without the prefix is plain text from an older
    // file and is returned as it is. A protected value that cannot be opened (another user's
    // key, a damaged value, no key file) gives the empty password.
    std::string Unprotect(std::string_view stored) const;

    static bool IsProtected(std::string_view stored) { return stored.starts_with(kPrefix); }

    const std::filesystem::path& KeyFile() const { return m_keyFile; }

private:
    std::filesystem::path m_keyFile;
    bool m_ready;
};

} // namespace parlavox
