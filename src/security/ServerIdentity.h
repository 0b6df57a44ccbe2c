#pragma once

#include <openssl/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/Result.h"
#include "security/OpenSsl.h"

namespace parlavox {

// The generated identity's files in the server's folder (the data folder for the desktop's
// hosting, the state directory for parlavox-server).
inline constexpr const char* kServerCertificateFileName = "server-certificate.pem";
inline constexpr const char* kServerKeyFileName = "server-key.pem";

// The key and certificate a server shows in the TLS handshake, with the certificates of the
// chain that follow its own. Immutable once loaded; a reload (SIGHUP) loads a new one and the
// server takes it only when that succeeded.
class CServerIdentity {
public:
    // A certificate an admin got elsewhere: `certificateFile` holds the server's certificate
    // first and then the rest of its chain (PEM), `keyFile` its unprotected private key.
    static Result<CServerIdentity> Load(const std::filesystem::path& certificateFile,
                                        const std::filesystem::path& keyFile);

    // The generated identity in `folder`: read when there, else made (an EC P-256 key and a
    // self-signed certificate, each file written atomically with mode 0600; the folder is
    // made with 0700 when missing). A key without its certificate gets a new certificate for the
    // same key, so the fingerprint stays; a certificate without its key is refused.
    static Result<CServerIdentity> LoadOrCreate(const std::filesystem::path& folder);

    // See Fingerprint.h: SHA-256 of the certificate's public key, "AB:CD:...".
    const std::string& Fingerprint() const { return m_fingerprint; }
    X509* Certificate() const { return m_certificate.get(); }
    const std::vector<X509Pointer>& Chain() const { return m_chain; }
    EVP_PKEY* Key() const { return m_key.get(); }

private:
    CServerIdentity(X509Pointer certificate, std::vector<X509Pointer> chain, KeyPointer key);

    X509Pointer m_certificate;
    std::vector<X509Pointer> m_chain;
    KeyPointer m_key;
    std::string m_fingerprint;
};

// Where a server's identity comes from: the configured pair when both files are named, else
// the generated one in `generatedFolder`. One of the two files alone is refused.
struct ServerIdentityFiles {
    std::filesystem::path certificateFile;
    std::filesystem::path keyFile;
    std::filesystem::path generatedFolder;
};

// The identity at the start and at every reload.
Result<CServerIdentity> LoadServerIdentity(const ServerIdentityFiles& files);

} // namespace parlavox
