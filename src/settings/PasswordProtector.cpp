/*
 * Seals passwords with libsodium's secretbox and opens them again, under a random key kept in a
 * file of its own. Both directions load that key for the length of one call into a holder that
 * wipes itself. Only sealing may create the key file; opening never does, since a new key could
 * not open an old value. The sealed bytes run nonce, then authentication tag and ciphertext, and
 * are stored as base64 behind the prefix. Sealing reports why it failed, while opening turns a
 * failure into an empty text.
 */
#include "settings/PasswordProtector.h"

#include "settings/AtomicFile.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>
#include <vector>

namespace parlavox {

namespace {

// Key bytes that are wiped when they go out of scope.
struct SecretKey {
    std::array<unsigned char, crypto_secretbox_KEYBYTES> bytes{};
    SecretKey() = default;
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    ~SecretKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

enum class KeyRead { Ok, Missing, Unusable };

// Missing is returned for ENOENT alone, because the caller answers it by making a new key. Any
// other error gives Unusable, so a key file that exists but cannot be opened is not taken for an
// absent one.
KeyRead ReadKey(const std::filesystem::path& keyFile, SecretKey& key)
{
    int fd = open(keyFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? KeyRead::Missing : KeyRead::Unusable;
    }
    // One byte more than a key, to tell a longer (damaged) file from a good one.
    std::array<unsigned char, crypto_secretbox_KEYBYTES + 1> buffer{};
    size_t total = 0;
    while (total < buffer.size()) {
        ssize_t got = read(fd, buffer.data() + total, buffer.size() - total);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // An error ends the loop just as the end of the file does; the length decides afterwards.
        // With 32-byte keys a 20-byte file stops at 20 and a 40-byte file at 33, and both are
        // refused.
        if (got <= 0) {
            break;
        }
        total += static_cast<size_t>(got);
    }
    close(fd);
    const bool ok = total == crypto_secretbox_KEYBYTES;
    if (ok) {
        std::memcpy(key.bytes.data(), buffer.data(), key.bytes.size());
    }
    // This plain array does not wipe itself as SecretKey does, so it is cleared by hand, whether
    // or not the key was good.
    sodium_memzero(buffer.data(), buffer.size());
    return ok ? KeyRead::Ok : KeyRead::Unusable;
}

Result<void> ReadOrCreateKey(const std::filesystem::path& keyFile, SecretKey& key)
{
    KeyRead state = ReadKey(keyFile, key);
    if (state == KeyRead::Missing) {
        SecretKey fresh;
        randombytes_buf(fresh.bytes.data(), fresh.bytes.size());
        std::string_view content(reinterpret_cast<const char*>(fresh.bytes.data()), fresh.bytes.size());
        if (const Result<void> created = CreateFileAtomically(keyFile, content, 0600); !created) {
            // Another instance may have made it in the meantime; its key is the one to use.
            state = ReadKey(keyFile, key);
            if (state != KeyRead::Ok) {
                return created;
            }
            return {};
        }
        key.bytes = fresh.bytes;
        return {};
    }
    // A damaged key file is reported and not replaced: passwords sealed under the old key would be
    // lost for good if a new one took its place.
    if (state != KeyRead::Ok) {
        return Failure{"The password key file \"" + keyFile.string() + "\" cannot be read or is damaged"};
    }
    return {};
}

} // namespace

// sodium_init gives 1 when the library is already initialised, so a second instance is ready too;
// only a negative result is a failure.
CPasswordProtector::CPasswordProtector(std::filesystem::path keyFile)
    : m_keyFile(std::move(keyFile)), m_ready(sodium_init() >= 0)
{
}

Result<std::string> CPasswordProtector::Protect(std::string_view password) const
{
    if (password.empty()) {
        return std::string();
    }
    if (!m_ready) {
        return Failure{"The password protection library could not be initialised"};
    }
    SecretKey key;
    if (const Result<void> read = ReadOrCreateKey(m_keyFile, key); !read) {
        return read.GetFailure();
    }
    // An 8-byte password takes 24 (nonce) + 16 (tag) + 8 = 48 bytes, which become 64 base64
    // characters.
    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                      password.size());
    unsigned char* nonce = sealed.data();
    // A nonce must not repeat under the same key, so each call draws a new one; sealing the same
    // password twice therefore gives different texts.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(password.data()), password.size(), nonce,
                          key.bytes.data());
    std::string encoded(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), sealed.data(), sealed.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The length macro counts the terminating NUL, which must not become part of the stored value.
    encoded.resize(std::strlen(encoded.c_str()));
    return std::string(kPrefix) + encoded;
}

std::string CPasswordProtector::Unprotect(std::string_view stored) const
{
    if (!IsProtected(stored)) {
        return std::string(stored);
    }
    if (!m_ready) {
        return {};
    }
    const std::string_view encoded = stored.substr(kPrefix.size());
    // An upper bound for the decoded size: 64 characters get room for 51 bytes and need 48. The
    // extra 3 cover a length that is no multiple of 4.
    std::vector<unsigned char> sealed(encoded.size() / 4 * 3 + 3);
    size_t sealedSize = 0;
    // With no end pointer given, decoding also fails on trailing characters. The size check keeps
    // the subtractions below from wrapping around.
    if (sodium_base642bin(sealed.data(), sealed.size(), encoded.data(), encoded.size(), nullptr, &sealedSize,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        sealedSize < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return {};
    }
    SecretKey key;
    if (ReadKey(m_keyFile, key) != KeyRead::Ok) {
        return {};
    }
    const size_t cipherSize = sealedSize - crypto_secretbox_NONCEBYTES;
    // The extra byte keeps the buffer from being empty when the value holds only a nonce and a
    // tag.
    std::vector<unsigned char> plain(cipherSize - crypto_secretbox_MACBYTES + 1);
    if (crypto_secretbox_open_easy(plain.data(), sealed.data() + crypto_secretbox_NONCEBYTES, cipherSize,
                                   sealed.data(), key.bytes.data()) != 0) {
        return {};
    }
    std::string password(reinterpret_cast<const char*>(plain.data()), cipherSize - crypto_secretbox_MACBYTES);
    sodium_memzero(plain.data(), plain.size());
    return password;
}

} // namespace parlavox
