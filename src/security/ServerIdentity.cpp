/*
 * Reads or makes a server's certificate and private key and holds them together with the key's
 * fingerprint. LoadServerIdentity chooses between Load, which parses two PEM files and checks that
 * they belong together, and LoadOrCreate, which looks into a folder, makes what is absent and
 * hands a complete pair to Load. Errors travel as Failure values that often carry OpenSSL's
 * reason, so the helpers clear its error queue before a parse and after an error they drop.
 */
#include "security/ServerIdentity.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <array>
#include <system_error>

#include "common/NamedFile.h"
#include "security/Fingerprint.h"
#include "settings/AtomicFile.h"
#include "settings/DataFolder.h"

namespace parlavox {

namespace {

// A certificate with its chain, or a key, is a few KiB; the bound keeps a wrong file out.
constexpr std::size_t kMaxPemBytes = 256 * 1024;
// Counts the server's own certificate too: 16 in a file pass, the 17th is refused.
constexpr std::size_t kMaxChainCertificates = 16;
constexpr mode_t kPrivateMode = 0600;
constexpr const char* kGeneratedCommonName = "Parlavox server";
// RFC 5280 4.1.2.5: a certificate without a well-defined end. Clients know the server by its
// key, so the generated certificate never needs renewing.
constexpr const char* kNoEnd = "99991231235959Z";

// No prompt for a passphrase on the terminal: a protected key is refused.
int NoPassphrase(char*, int, int, void*)
{
    return -1;
}

// Looks at the entry itself without following a link, so a dangling link counts as there. So does
// a path whose status cannot be read: only a definite "not found" lets LoadOrCreate make something
// new.
bool Exists(const std::filesystem::path& path)
{
    std::error_code ignored;
    return std::filesystem::symlink_status(path, ignored).type() != std::filesystem::file_type::not_found;
}

// "PATH: what", with `cause` beneath it.
Failure Refused(const std::string& path, const std::string& what, std::string cause = {})
{
    return Failure{path + ": " + what, cause.empty() ? what : std::move(cause)};
}

// Reads certificates one after another until the PEM reader finds no further start line, and keeps
// the order of the file, on which Load relies. A BIO that could not be made skips the loop and
// ends as "no certificate".
Result<std::vector<X509Pointer>> ParseCertificates(const std::string& text, const std::string& path)
{
    BioPointer bio = ReadingBio(text);
    std::vector<X509Pointer> certificates;
    // The reason for leaving the loop is read from the error queue, so nothing older may be in it.
    ERR_clear_error();
    while (bio) {
        X509Pointer certificate(PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr));
        if (!certificate) {
            const unsigned long code = ERR_peek_last_error();
            // Running out of PEM blocks is reported as an error as well, and it is the normal end
            // here. Any other code means that a block began but could not be read, and then the
            // whole file is refused rather than cut short at the damaged certificate.
            if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
                ERR_clear_error();
                break;
            }
            const std::string reason = OpenSslFailure("unreadable");
            return Refused(path, "a damaged certificate (" + reason + ")", reason);
        }
        if (certificates.size() == kMaxChainCertificates) {
            return Refused(path, "more than " + std::to_string(kMaxChainCertificates) + " certificates");
        }
        certificates.push_back(std::move(certificate));
    }
    if (certificates.empty()) {
        return Refused(path, "no certificate in it (a PEM file with BEGIN CERTIFICATE is expected)");
    }
    return certificates;
}

Result<KeyPointer> ParseKey(const std::string& text, const std::string& path)
{
    BioPointer bio = ReadingBio(text);
    ERR_clear_error();
    KeyPointer key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr) : nullptr);
    if (key) {
        return key;
    }
    ERR_clear_error();
    // Reached only after parsing failed, so the word merely selects the message. It stands in both
    // PEM forms of a protected key: in the BEGIN line of PKCS#8 and in the Proc-Type header of the
    // older format.
    if (text.find("ENCRYPTED") != std::string::npos) {
        return Refused(path,
                       "the key is protected by a passphrase; the server needs it unprotected (mode 0600)");
    }
    return Refused(path, "no private key in it (a PEM file with BEGIN PRIVATE KEY is expected)");
}

Result<std::string> ReadPem(const std::filesystem::path& path)
{
    return ReadNamedFile(path.string(), kMaxPemBytes);
}

Result<KeyPointer> LoadKey(const std::filesystem::path& path)
{
    Result<std::string> text = ReadPem(path);
    if (!text) {
        return text.GetFailure();
    }
    Result<KeyPointer> key = ParseKey(*text, path.string());
    // Overwrites the private key's text whether or not it parsed; OPENSSL_cleanse is not optimised
    // away as a plain fill could be. It must come after ParseKey, whose BIO reads this very
    // buffer, while the parsed key does not depend on it.
    OPENSSL_cleanse(text->data(), text->size());
    return key;
}

Result<KeyPointer> GenerateKey()
{
    KeyPointer key(EVP_EC_gen("P-256"));
    if (!key) {
        const std::string reason = OpenSslFailure("EC P-256 unavailable");
        return Failure{"Unable to make a key for the server: " + reason, reason};
    }
    return key;
}

// Builds an extension from OpenSSL's configuration syntax, where a leading "critical," marks it
// critical, and appends it (-1). The certificate stands as both issuer and subject in the context;
// the value "hash" is computed from its public key, so that key must be set before.
bool AddExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) {
        return false;
    }
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    // X509_add_ext stores a copy, so ours is freed whether or not it was added.
    X509_EXTENSION_free(extension);
    return added;
}

// Draws 16 random bytes and clears the top bit, which leaves 127 random bits. The number is
// written into the serial the certificate already owns, so only the BIGNUM is freed here, and
// BN_free accepts null.
bool SetRandomSerial(X509* certificate)
{
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return false;
    }
    bytes[0] &= 0x7F; // a positive number
    BIGNUM* number = BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
    const bool set =
        number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate)) != nullptr;
    BN_free(number);
    return set;
}

// Fills an empty certificate step by step; the first step that fails skips the rest and leaves its
// reason in OpenSSL's queue. Signing has to be last, because the signature covers all the fields
// set before it.
Result<X509Pointer> MakeSelfSignedCertificate(EVP_PKEY* key)
{
    X509Pointer certificate(X509_new());
    // Points into the certificate, which keeps ownership: the CN added below changes the subject
    // in place, and the issuer is then set from it, which makes both names equal as a self-signed
    // certificate needs.
    X509_NAME* name = certificate ? X509_get_subject_name(certificate.get()) : nullptr;
    // Versions count from zero, so 2 means X.509 v3, the one that allows extensions. The start
    // lies 86400 seconds back, so a client whose clock is up to a day slow does not find the
    // certificate not yet valid.
    const bool made = name != nullptr && X509_set_version(certificate.get(), 2) == 1 &&
                      SetRandomSerial(certificate.get()) &&
                      X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -24 * 60 * 60) != nullptr &&
                      ASN1_TIME_set_string(X509_getm_notAfter(certificate.get()), kNoEnd) == 1 &&
                      X509_set_pubkey(certificate.get(), key) == 1 &&
                      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                                 reinterpret_cast<const unsigned char*>(kGeneratedCommonName),
                                                 -1, -1, 0) == 1 &&
                      X509_set_issuer_name(certificate.get(), name) == 1 &&
                      AddExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE") &&
                      AddExtension(certificate.get(), NID_key_usage, "critical,digitalSignature") &&
                      AddExtension(certificate.get(), NID_ext_key_usage, "serverAuth") &&
                      AddExtension(certificate.get(), NID_subject_key_identifier, "hash") &&
                      X509_sign(certificate.get(), key, EVP_sha256()) > 0;
    if (!made) {
        const std::string reason = OpenSslFailure("signing failed");
        return Failure{"Unable to make the server's certificate: " + reason, reason};
    }
    return certificate;
}

// Encodes the key without a cipher, since LoadKey would refuse a protected one. The text is
// therefore the bare private key: WriteNewPem wipes it and gives the file mode 0600.
std::optional<std::string> KeyPem(EVP_PKEY* key)
{
    BioPointer bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return std::nullopt;
    }
    return BioText(bio.get());
}

std::optional<std::string> CertificatePem(X509* certificate)
{
    BioPointer bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) {
        return std::nullopt;
    }
    return BioText(bio.get());
}

// Takes the encoder's result directly, so a failed encoding (no value) and a failed write are
// reported from one place. The text comes by value because it is overwritten here, and that
// happens before the result of the write is looked at, so a failure wipes it too.
Result<void> WriteNewPem(const std::filesystem::path& path, std::optional<std::string> pem)
{
    if (!pem) {
        const std::string reason = OpenSslFailure("encoding failed");
        return Failure{"Unable to write " + path.string() + ": " + reason, reason};
    }
    Result<void> written = CreateFileAtomically(path, *pem, kPrivateMode);
    OPENSSL_cleanse(pem->data(), pem->size());
    if (!written) {
        return written;
    }
    return {};
}

} // namespace

// The fingerprint is computed from the member, as the parameter is null once moved from. This
// relies on the class declaring m_certificate before m_fingerprint, because members are
// initialised in the order of their declaration.
CServerIdentity::CServerIdentity(X509Pointer certificate, std::vector<X509Pointer> chain, KeyPointer key)
    : m_certificate(std::move(certificate)), m_chain(std::move(chain)), m_key(std::move(key)),
      m_fingerprint(CertificateFingerprint(m_certificate.get()))
{
}

Result<CServerIdentity> CServerIdentity::Load(const std::filesystem::path& certificateFile,
                                              const std::filesystem::path& keyFile)
{
    const Result<std::string> certificateText = ReadPem(certificateFile);
    if (!certificateText) {
        return certificateText.GetFailure();
    }
    Result<std::vector<X509Pointer>> certificates =
        ParseCertificates(*certificateText, certificateFile.string());
    if (!certificates) {
        return certificates.GetFailure();
    }
    Result<KeyPointer> key = LoadKey(keyFile);
    if (!key) {
        return key.GetFailure();
    }
    // Splits the list: a file with A, B and C gives A as the server's own certificate and B, C as
    // its chain. The move leaves a null pointer in front, which has to be erased before the rest
    // is used as the chain.
    X509Pointer own = std::move(certificates->front());
    certificates->erase(certificates->begin());
    // Compares the certificate's public key with that of the private key. The mismatch has its own
    // message, so OpenSSL's record of it is dropped.
    if (X509_check_private_key(own.get(), key->get()) != 1) {
        ERR_clear_error();
        return Refused(keyFile.string(),
                       "this key does not belong to the certificate in " + certificateFile.string());
    }
    CServerIdentity identity(std::move(own), std::move(*certificates), std::move(*key));
    // Clients know the server by its fingerprint, so an identity without one is not handed out.
    if (identity.m_fingerprint.empty()) {
        return Refused(certificateFile.string(), "the certificate's key cannot be read");
    }
    return identity;
}

Result<CServerIdentity> CServerIdentity::LoadOrCreate(const std::filesystem::path& folder)
{
    if (Result<void> made = EnsureDataFolder(folder); !made) {
        return made.GetFailure();
    }
    const std::filesystem::path certificateFile = folder / kServerCertificateFileName;
    const std::filesystem::path keyFile = folder / kServerKeyFileName;
    // Another process (a second --fingerprint run) may make the identity at the same moment.
    // Each file is written whole and linked into place, never replacing one: when our link finds
    // the other's file there, a new look reads what it wrote. Each new look follows a file that
    // appeared, and there are two files.
    constexpr int kLooks = 3;
    // The longest run: look 1 finds nothing, but the other process's key appears before ours is
    // written; look 2 loads that key and finds the other's certificate in place of its own; look 3
    // finds both files and loads them.
    for (int look = 1;; ++look) {
        // Asked after a failed write. With no file there the cause was something else, such as a
        // full disk, and the failure is returned; on the last look it is returned in either case,
        // which ends the loop.
        const auto anotherWrote = [&](const std::filesystem::path& file) {
            return look < kLooks && Exists(file);
        };
        const bool haveKey = Exists(keyFile);
        if (Exists(certificateFile)) {
            if (!haveKey) {
                return Refused(certificateFile.string(),
                               "its key " + keyFile.filename().string() +
                                   " is missing; remove the certificate to make a new identity");
            }
            return Load(certificateFile, keyFile);
        }
        Result<KeyPointer> key = haveKey ? LoadKey(keyFile) : GenerateKey();
        if (!key) {
            return key.GetFailure();
        }
        // The key is written before the certificate. A stop between the two leaves a key alone,
        // which the next start completes under the same fingerprint; a certificate alone would be
        // refused.
        if (!haveKey) {
            if (const Result<void> written = WriteNewPem(keyFile, KeyPem(key->get())); !written) {
                if (anotherWrote(keyFile)) {
                    continue;
                }
                return written.GetFailure();
            }
        }
        Result<X509Pointer> certificate = MakeSelfSignedCertificate(key->get());
        if (!certificate) {
            return certificate.GetFailure();
        }
        if (const Result<void> written = WriteNewPem(certificateFile, CertificatePem(certificate->get()));
            !written) {
            if (anotherWrote(certificateFile)) {
                continue;
            }
            return written.GetFailure();
        }
        // Uses the objects in memory without reading the files back. The chain is empty because a
        // self-signed certificate has no issuer above it.
        return CServerIdentity(std::move(*certificate), {}, std::move(*key));
    }
}

Result<CServerIdentity> LoadServerIdentity(const ServerIdentityFiles& files)
{
    const bool certificate = !files.certificateFile.empty();
    const bool key = !files.keyFile.empty();
    // One path alone must not fall through to the generated identity: the server would then show a
    // key other than the one its admin configured.
    if (certificate != key) {
        return Failure{certificate ? "certificate-file is set without key-file"
                                   : "key-file is set without certificate-file"};
    }
    if (certificate) {
        return CServerIdentity::Load(files.certificateFile, files.keyFile);
    }
    return CServerIdentity::LoadOrCreate(files.generatedFolder);
}

} // namespace parlavox
