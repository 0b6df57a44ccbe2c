/*
 * Builds the TLS contexts of both sides and, on the client, prepares a connection and reads its
 * result. NewContext sets what the two share; the server's context then gets its identity, the
 * client's the system's trust store. For a client connection the order is PrepareClientHandshake,
 * the handshake, then ServerSeen, whose verification result depends on the host named in the first
 * step.
 */
#include "security/TlsContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <array>
#include <string_view>

#include "security/Fingerprint.h"
#include "security/OpenSsl.h"
#include "security/ServerIdentity.h"

namespace parlavox {

namespace {

constexpr long kOptions = SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET;

// The 16 bytes hold an IPv6 address, the larger of the two forms. Only bare addresses match:
// "[::1]" with its brackets is treated as a name.
bool IsAddress(const std::string& host)
{
    std::array<unsigned char, 16> address{};
    return inet_pton(AF_INET, host.c_str(), address.data()) == 1 ||
           inet_pton(AF_INET6, host.c_str(), address.data()) == 1;
}

// The settings both sides share.
Result<void> Restrict(SSL_CTX* context)
{
    SSL_CTX_set_options(context, static_cast<uint64_t>(kOptions));
    if (SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) != 1) {
        const std::string reason = OpenSslFailure("unsupported");
        return Failure{"TLS 1.3 is not available: " + reason, reason};
    }
    return {};
}

Result<asio::ssl::context> NewContext(asio::ssl::context::method method)
{
    // Asio's context constructor throws when OpenSSL cannot make one; the exception becomes a
    // Failure here, so callers have a single way to check.
    try {
        asio::ssl::context context(method);
        if (const Result<void> restricted = Restrict(context.native_handle()); !restricted) {
            return restricted.GetFailure();
        }
        return context;
    } catch (const std::exception& failure) {
        return Failure{std::string("Unable to set up TLS: ") + failure.what(), failure.what()};
    }
}

} // namespace

Result<asio::ssl::context> MakeServerTlsContext(const CServerIdentity& identity)
{
    Result<asio::ssl::context> context = NewContext(asio::ssl::context::tls_server);
    if (!context) {
        return context;
    }
    SSL_CTX* const native = context->native_handle();
    // Needed besides SSL_OP_NO_TICKET, which in TLS 1.3 only changes the kind of ticket and does
    // not stop the server from sending them.
    SSL_CTX_set_num_tickets(native, 0);
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
    // The context takes its own references to the certificate, the key and the chain, so
    // `identity` keeps its objects and may be destroyed before the context.
    bool shown = SSL_CTX_use_certificate(native, identity.Certificate()) == 1 &&
                 SSL_CTX_use_PrivateKey(native, identity.Key()) == 1;
    for (const X509Pointer& certificate : identity.Chain()) {
        shown = shown && SSL_CTX_add1_chain_cert(native, certificate.get()) == 1;
    }
    if (!shown || SSL_CTX_check_private_key(native) != 1) {
        const std::string reason = OpenSslFailure("refused");
        return Failure{"The server's certificate cannot be used: " + reason, reason};
    }
    return context;
}

Result<asio::ssl::context> MakeClientTlsContext()
{
    Result<asio::ssl::context> context = NewContext(asio::ssl::context::tls_client);
    if (!context) {
        return context;
    }
    SSL_CTX* const native = context->native_handle();
    // On a client this mode still verifies the chain and records the result, which ServerSeen
    // reads; it only keeps a bad result from ending the handshake.
    SSL_CTX_set_verify(native, SSL_VERIFY_NONE, nullptr);
    // Without a system store nothing verifies, and every server is known by its pin alone.
    if (SSL_CTX_set_default_verify_paths(native) != 1) {
        ERR_clear_error();
    }
    return context;
}

Result<void> PrepareClientHandshake(SSL* ssl, const std::string& host)
{
    X509_VERIFY_PARAM* const parameters = SSL_get0_param(ssl);
    // A wildcard in a certificate must then stand for a whole label: "*" matches, "f*" does not.
    X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    bool named = false;
    // SNI carries names only, so an address is set just for the verification. Without a name or
    // address there, the chain alone would be checked, and a valid certificate of another host
    // would count as verified.
    if (IsAddress(host)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) == 1;
    } else {
        // SSL_set_tlsext_host_name without its C cast.
        named = SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                         const_cast<char*>(host.c_str())) == 1 &&
                X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), host.size()) == 1;
    }
    if (!named) {
        const std::string reason = OpenSslFailure("refused");
        return Failure{"Unable to name the server " + host + " for TLS: " + reason, reason};
    }
    return {};
}

std::string DescribeTls(const std::string& version, const std::string& cipher)
{
    struct Name {
        std::string_view suite;
        std::string_view shown;
    };
    static constexpr Name kCiphers[] = {
        {"TLS_CHACHA20_POLY1305_SHA256", "ChaCha20-Poly1305"},
        {"TLS_AES_256_GCM_SHA384", "AES-256-GCM"},
        {"TLS_AES_128_GCM_SHA256", "AES-128-GCM"},
        {"TLS_AES_128_CCM_SHA256", "AES-128-CCM"},
    };
    // Drops the four characters "TLSv": "TLSv1.3" becomes "TLS 1.3". A version of another form, or
    // a suite not in the table, is shown as it came.
    std::string shownVersion = version;
    if (shownVersion.starts_with("TLSv"))
        shownVersion = "TLS " + shownVersion.substr(4);
    std::string shownCipher = cipher;
    for (const Name& name : kCiphers) {
        if (cipher == name.suite)
            shownCipher = name.shown;
    }
    return shownVersion + ", " + shownCipher;
}

TlsServerSeen ServerSeen(SSL* ssl)
{
    TlsServerSeen seen;
    X509* const certificate = SSL_get0_peer_certificate(ssl);
    seen.fingerprint = CertificateFingerprint(certificate);
    // The test for null is needed: without a peer certificate SSL_get_verify_result also returns
    // X509_V_OK.
    seen.verifiedBySystem = certificate != nullptr && SSL_get_verify_result(ssl) == X509_V_OK;
    seen.version = SSL_get_version(ssl);
    const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
    // A std::string must not be assigned a null pointer, so no cipher gives an empty text.
    seen.cipher = cipher != nullptr ? SSL_CIPHER_get_name(cipher) : "";
    return seen;
}

} // namespace parlavox
