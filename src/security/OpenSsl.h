#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace parlavox {

// Owners of OpenSSL's objects, freed with the library's own functions.
struct OpenSslFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using X509Pointer = std::unique_ptr<X509, OpenSslFree>;
using KeyPointer = std::unique_ptr<EVP_PKEY, OpenSslFree>;
using BioPointer = std::unique_ptr<BIO, OpenSslFree>;

// The reason of OpenSSL's most recent failure on this thread ("unsupported", "bad decrypt"),
// or `fallback` when it recorded none; clears its queue of errors.
std::string OpenSslFailure(const std::string& fallback);

// A memory BIO that reads `text` (which must outlive it).
BioPointer ReadingBio(const std::string& text);
// The text written into a memory BIO.
std::string BioText(BIO* bio);

} // namespace parlavox
