#pragma once

#include <asio/ssl.hpp>

#include <string>

#include "common/Result.h"

namespace parlavox {

class CServerIdentity;

// The TLS settings of the control connection, one for each side: TLS 1.3 only (a peer that
// offers less fails the handshake), no renegotiation, no compression, the library's default
// cipher suites and groups. No session tickets and no session cache: every connection makes a
// full handshake, so the client sees the server's certificate, and checks its pin, every time.
// Nothing throws.

// The server's side, showing `identity` (its certificate, chain and key).
Result<asio::ssl::context> MakeServerTlsContext(const CServerIdentity& identity);

// The client's side. It does not stop a handshake over the certificate: the client decides by
// its pins after the handshake (ServerSeen). The system's trust store is loaded, so that a
// certificate that verifies for the host name can be taken without asking.
Result<asio::ssl::context> MakeClientTlsContext();

// Before the client's handshake: names `host` for the server (SNI, for a name) and as what the
// certificate's verification checks (a name or an IPv4/IPv6 address).
Result<void> PrepareClientHandshake(SSL* ssl, const std::string& host);

// What the client saw of the server once the handshake is done.
struct TlsServerSeen {
    std::string fingerprint;       // of the server's key (Fingerprint.h); empty without a certificate
    bool verifiedBySystem = false; // the chain verifies against the system's trust store for the host
    std::string version;           // "TLSv1.3"
    std::string cipher;            // "TLS_CHACHA20_POLY1305_SHA256"
};
TlsServerSeen ServerSeen(SSL* ssl);

// A TLS version and cipher suite as the user reads them: "TLSv1.3" and
// "TLS_CHACHA20_POLY1305_SHA256" are "TLS 1.3, ChaCha20-Poly1305".
std::string DescribeTls(const std::string& version, const std::string& cipher);

} // namespace parlavox
