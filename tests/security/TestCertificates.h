#pragma once

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <string>

#include "security/OpenSsl.h"

namespace parlavox::test {

// Keys and certificates a test makes for itself: a small authority, a certificate it signs.

inline KeyPointer NewKey()
{
    return KeyPointer(EVP_EC_gen("P-256"));
}

inline void AddExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for `key` named `commonName`, signed by `issuer` with `issuerKey` (itself when
// both are null); an authority when `authority`, else for a server at `subjectAltName`.
inline X509Pointer Certificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                               bool authority, const char* subjectAltName = nullptr)
{
    X509Pointer certificate(X509_new());
    X509_set_version(certificate.get(), 2);
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial++);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                               -1, -1, 0);
    X509* const signer = issuer != nullptr ? issuer : certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
    if (authority) {
        AddExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
        if (subjectAltName != nullptr) {
            AddExtension(certificate.get(), signer, NID_subject_alt_name, subjectAltName);
        }
    }
    X509_sign(certificate.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256());
    return certificate;
}

// A root authority, an intermediate one it signs, and a server's certificate the intermediate
// signs for `subjectAltName` ("DNS:voice.example", "IP:127.0.0.1").
struct CertificateChain {
    KeyPointer rootKey = NewKey();
    X509Pointer root = Certificate(rootKey.get(), "Root", nullptr, nullptr, true);
    KeyPointer middleKey = NewKey();
    X509Pointer middle = Certificate(middleKey.get(), "Middle", root.get(), rootKey.get(), true);
    KeyPointer serverKey = NewKey();
    X509Pointer server;

    explicit CertificateChain(const char* subjectAltName)
        : server(Certificate(serverKey.get(), "server", middle.get(), middleKey.get(), false, subjectAltName))
    {
    }
};

inline std::string Pem(X509* certificate)
{
    BioPointer bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), certificate);
    return BioText(bio.get());
}

// The key as PEM; protected by `passphrase` when one is given.
inline std::string Pem(EVP_PKEY* key, const char* passphrase = nullptr)
{
    BioPointer bio(BIO_new(BIO_s_mem()));
    if (passphrase != nullptr) {
        PEM_write_bio_PrivateKey(bio.get(), key, EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                 const_cast<char*>(passphrase));
    } else {
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    }
    return BioText(bio.get());
}

// The server's certificate followed by the intermediate, as an admin's certificate-file holds it.
inline std::string ChainPem(const CertificateChain& chain)
{
    return Pem(chain.server.get()) + Pem(chain.middle.get());
}

} // namespace parlavox::test
