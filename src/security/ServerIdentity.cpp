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

bool Exists(const std::filesystem::path& path)
{
    std::error_code ignored;
    return std::filesystem::symlink_status(path, ignored).type() != std::filesystem::file_type::not_found;
}

std::optional<std::vector<X509Pointer>> ParseCertificates(const std::string& text, const std::string& path,
                                                          std::string& error)
{
    BioPointer bio = ReadingBio(text);
    std::vector<X509Pointer> certificates;
    ERR_clear_error();
    while (bio) {
        X509Pointer certificate(PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr));
        if (!certificate) {
            const unsigned long code = ERR_peek_last_error();
            if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
                ERR_clear_error();
                break;
            }
            error = path + ": a damaged certificate (" + OpenSslFailure("unreadable") + ")";
            return std::nullopt;
        }
        if (certificates.size() == kMaxChainCertificates) {
            error = path + ": more than " + std::to_string(kMaxChainCertificates) + " certificates";
            return std::nullopt;
        }
        certificates.push_back(std::move(certificate));
    }
    if (certificates.empty()) {
        error = path + ": no certificate in it (a PEM file with BEGIN CERTIFICATE is expected)";
        return std::nullopt;
    }
    return certificates;
}

KeyPointer ParseKey(const std::string& text, const std::string& path, std::string& error)
{
    BioPointer bio = ReadingBio(text);
    ERR_clear_error();
    KeyPointer key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr) : nullptr);
    if (key) {
        return key;
    }
    ERR_clear_error();
    if (text.find("ENCRYPTED") != std::string::npos) {
        error = path + ": the key is protected by a passphrase; the server needs it unprotected (mode 0600)";
    } else {
        error = path + ": no private key in it (a PEM file with BEGIN PRIVATE KEY is expected)";
    }
    return nullptr;
}

std::optional<std::string> ReadPem(const std::filesystem::path& path, std::string& error)
{
    Result<std::string> text = ReadNamedFile(path.string(), kMaxPemBytes);
    if (!text) {
        error = text.GetFailure().message;
        return std::nullopt;
    }
    return std::move(text).Value();
}

KeyPointer LoadKey(const std::filesystem::path& path, std::string& error)
{
    std::optional<std::string> text = ReadPem(path, error);
    if (!text) {
        return nullptr;
    }
    KeyPointer key = ParseKey(*text, path.string(), error);
    OPENSSL_cleanse(text->data(), text->size());
    return key;
}

KeyPointer GenerateKey(std::string& error)
{
    KeyPointer key(EVP_EC_gen("P-256"));
    if (!key) {
        error = "Unable to make a key for the server: " + OpenSslFailure("EC P-256 unavailable");
    }
    return key;
}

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
    X509_EXTENSION_free(extension);
    return added;
}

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

X509Pointer MakeSelfSignedCertificate(EVP_PKEY* key, std::string& error)
{
    X509Pointer certificate(X509_new());
    X509_NAME* name = certificate ? X509_get_subject_name(certificate.get()) : nullptr;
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
        error = "Unable to make the server's certificate: " + OpenSslFailure("signing failed");
        return nullptr;
    }
    return certificate;
}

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

bool WriteNewPem(const std::filesystem::path& path, std::optional<std::string> pem, std::string& error)
{
    if (!pem) {
        error = "Unable to write " + path.string() + ": " + OpenSslFailure("encoding failed");
        return false;
    }
    const bool written = CreateFileAtomically(path, *pem, kPrivateMode, error);
    OPENSSL_cleanse(pem->data(), pem->size());
    return written;
}

} // namespace

CServerIdentity::CServerIdentity(X509Pointer certificate, std::vector<X509Pointer> chain, KeyPointer key)
    : m_certificate(std::move(certificate)), m_chain(std::move(chain)), m_key(std::move(key)),
      m_fingerprint(CertificateFingerprint(m_certificate.get()))
{
}

std::optional<CServerIdentity> CServerIdentity::Load(const std::filesystem::path& certificateFile,
                                                     const std::filesystem::path& keyFile, std::string& error)
{
    const std::optional<std::string> certificateText = ReadPem(certificateFile, error);
    if (!certificateText) {
        return std::nullopt;
    }
    std::optional<std::vector<X509Pointer>> certificates =
        ParseCertificates(*certificateText, certificateFile.string(), error);
    if (!certificates) {
        return std::nullopt;
    }
    KeyPointer key = LoadKey(keyFile, error);
    if (!key) {
        return std::nullopt;
    }
    X509Pointer own = std::move(certificates->front());
    certificates->erase(certificates->begin());
    if (X509_check_private_key(own.get(), key.get()) != 1) {
        ERR_clear_error();
        error =
            keyFile.string() + ": this key does not belong to the certificate in " + certificateFile.string();
        return std::nullopt;
    }
    CServerIdentity identity(std::move(own), std::move(*certificates), std::move(key));
    if (identity.m_fingerprint.empty()) {
        error = certificateFile.string() + ": the certificate's key cannot be read";
        return std::nullopt;
    }
    return identity;
}

std::optional<CServerIdentity> CServerIdentity::LoadOrCreate(const std::filesystem::path& folder,
                                                             std::string& error)
{
    if (!EnsureDataFolder(folder, error)) {
        return std::nullopt;
    }
    const std::filesystem::path certificateFile = folder / kServerCertificateFileName;
    const std::filesystem::path keyFile = folder / kServerKeyFileName;
    const bool haveKey = Exists(keyFile);
    if (Exists(certificateFile)) {
        if (!haveKey) {
            error = certificateFile.string() + ": its key " + keyFile.filename().string() +
                    " is missing; remove the certificate to make a new identity";
            return std::nullopt;
        }
        return Load(certificateFile, keyFile, error);
    }
    KeyPointer key = haveKey ? LoadKey(keyFile, error) : GenerateKey(error);
    if (!key || (!haveKey && !WriteNewPem(keyFile, KeyPem(key.get()), error))) {
        return std::nullopt;
    }
    X509Pointer certificate = MakeSelfSignedCertificate(key.get(), error);
    if (!certificate || !WriteNewPem(certificateFile, CertificatePem(certificate.get()), error)) {
        return std::nullopt;
    }
    return CServerIdentity(std::move(certificate), {}, std::move(key));
}

std::optional<CServerIdentity> LoadServerIdentity(const ServerIdentityFiles& files, std::string& error)
{
    const bool certificate = !files.certificateFile.empty();
    const bool key = !files.keyFile.empty();
    if (certificate != key) {
        error = certificate ? "certificate-file is set without key-file"
                            : "key-file is set without certificate-file";
        return std::nullopt;
    }
    if (certificate) {
        return CServerIdentity::Load(files.certificateFile, files.keyFile, error);
    }
    return CServerIdentity::LoadOrCreate(files.generatedFolder, error);
}

} // namespace parlavox
