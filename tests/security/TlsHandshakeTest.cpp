// The control connection's TLS between a server and a client stream on 127.0.0.1: TLS 1.3 with
// the server's identity, a client that offers less refused, and what the client learns of the
// server's certificate.

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <asio/ip/tcp.hpp>

#include <chrono>

#include "security/Fingerprint.h"
#include "security/ServerIdentity.h"
#include "security/TestCertificates.h"
#include "security/TlsContext.h"
#include "settings/SettingsTestFolder.h"
#include "support/FailureText.h"

namespace parlavox::test {
namespace {

using asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;

// Runs real TLS handshakes over loopback and checks what each side ends with. The fixture makes an
// identity and a context for each side; a test passes these, or contexts of its own, to Shake,
// which drives both ends on one io_context and returns this record. The done flags tell an end
// that finished without error from one that never finished, since both leave an empty error code.
// What the client saw is filled in only when its handshake succeeds.
struct Handshake {
    bool serverDone = false;
    bool clientDone = false;
    asio::error_code server;
    asio::error_code client;
    TlsServerSeen seen;
    int version = 0;
    int chainLength = 0;
};

// One connection over 127.0.0.1 port 0, both handshakes on one loop until both ended (or the
// generous deadline passed).
Handshake Shake(asio::ssl::context& serverContext, asio::ssl::context& clientContext,
                const std::string& host = "127.0.0.1")
{
    // Declared before the acceptor and the streams, so it is destroyed after them, as they need it
    // for as long as they live.
    asio::io_context io;
    // Port 0 lets the system choose a free port, which local_endpoint() gives to the client. This
    // constructor also binds and listens, so the connect finds a listener even before the accept
    // is handled.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    TlsStream server(io, serverContext);
    TlsStream client(io, clientContext);
    Handshake result;
    EXPECT_EQ(MessageOf(PrepareClientHandshake(client.native_handle(), host)), "");
    acceptor.async_accept(server.lowest_layer(), [&](const asio::error_code& accepted) {
        // Without a connection no handshake follows, so this side is marked as ended here;
        // otherwise the loop would wait until the deadline.
        if (accepted) {
            result.server = accepted;
            result.serverDone = true;
            return;
        }
        server.async_handshake(asio::ssl::stream_base::server, [&](const asio::error_code& done) {
            result.server = done;
            result.serverDone = true;
        });
    });
    client.lowest_layer().async_connect(acceptor.local_endpoint(), [&](const asio::error_code& connected) {
        if (connected) {
            result.client = connected;
            result.clientDone = true;
            return;
        }
        client.async_handshake(asio::ssl::stream_base::client, [&](const asio::error_code& done) {
            result.client = done;
            result.clientDone = true;
            // These values exist only after a completed handshake; on failure the version and the
            // chain length stay 0.
            if (!done) {
                result.seen = ServerSeen(client.native_handle());
                result.version = SSL_version(client.native_handle());
                // On the client this chain includes the server's own certificate. The SSL object
                // owns it, so it is not freed here.
                const STACK_OF(X509)* chain = SSL_get_peer_cert_chain(client.native_handle());
                result.chainLength = chain != nullptr ? sk_X509_num(chain) : 0;
            }
        });
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The loop runs in slices of 100 ms so that a handshake that hangs is noticed at the deadline.
    while (!(result.serverDone && result.clientDone) && std::chrono::steady_clock::now() < deadline) {
        io.run_for(std::chrono::milliseconds(100));
        // An io_context that ran out of work stays stopped, and further runs return at once until
        // it is restarted.
        if (io.stopped())
            io.restart();
    }
    EXPECT_TRUE(result.serverDone && result.clientDone) << "the handshakes did not end";
    return result;
}

// Gives each test a fresh self-signed identity and a context for each side. The members are
// optional because they are filled in SetUp, where a failed ASSERT also keeps the test body from
// running.
class TlsHandshakeTest : public SettingsTestFolder {
protected:
    void SetUp() override
    {
        Result<CServerIdentity> identity = CServerIdentity::LoadOrCreate(Folder() / "state");
        ASSERT_TRUE(identity) << MessageOf(identity);
        m_identity.emplace(std::move(identity).Value());
        Result<asio::ssl::context> server = MakeServerTlsContext(*m_identity);
        ASSERT_TRUE(server) << MessageOf(server);
        m_server.emplace(std::move(server).Value());
        Result<asio::ssl::context> client = MakeClientTlsContext();
        ASSERT_TRUE(client) << MessageOf(client);
        m_client.emplace(std::move(client).Value());
    }

    std::optional<CServerIdentity> m_identity;
    std::optional<asio::ssl::context> m_server;
    std::optional<asio::ssl::context> m_client;
};

TEST_F(TlsHandshakeTest, ServerAndClientMeetInTls13AndTheClientSeesTheServersKey)
{
    const Handshake result = Shake(*m_server, *m_client);
    EXPECT_FALSE(result.server) << result.server.message();
    ASSERT_FALSE(result.client) << result.client.message();
    EXPECT_EQ(result.version, TLS1_3_VERSION);
    EXPECT_EQ(result.seen.version, "TLSv1.3");
    EXPECT_FALSE(result.seen.cipher.empty());
    EXPECT_EQ(result.seen.fingerprint, m_identity->Fingerprint());
    // Nothing was added to the client's trust store, yet the handshake succeeds: the client
    // reports an unverified certificate instead of breaking off.
    EXPECT_FALSE(result.seen.verifiedBySystem) << "a self-signed certificate is known by its pin alone";
}

TEST_F(TlsHandshakeTest, AClientThatOffersAtMostTls12IsRefused)
{
    // A plain context stands in for the one from MakeClientTlsContext, so that its highest version
    // can be held at TLS 1.2 and no version is shared with the server.
    asio::ssl::context old(asio::ssl::context::tls_client);
    SSL_CTX_set_max_proto_version(old.native_handle(), TLS1_2_VERSION);
    const Handshake result = Shake(*m_server, old);
    EXPECT_TRUE(result.server);
    EXPECT_TRUE(result.client);
}

TEST_F(TlsHandshakeTest, AServerThatOffersAtMostTls12IsRefusedByTheClient)
{
    asio::ssl::context old(asio::ssl::context::tls_server);
    SSL_CTX_set_max_proto_version(old.native_handle(), TLS1_2_VERSION);
    // The old server gets a real certificate and key, so that the version is the only thing left
    // to fail on.
    SSL_CTX_use_certificate(old.native_handle(), m_identity->Certificate());
    SSL_CTX_use_PrivateKey(old.native_handle(), m_identity->Key());
    const Handshake result = Shake(old, *m_client);
    EXPECT_TRUE(result.client);
}

// A certificate from an authority the client trusts counts as verified only for the host it
// names, and only with the chain the server sends along.
TEST_F(TlsHandshakeTest, ACertificateVerifiedThroughTheChainForTheHostIsTrustedBySystem)
{
    const CertificateChain chain("IP:127.0.0.1");
    WriteFile(Folder() / "chain.pem", ChainPem(chain));
    WriteFile(Folder() / "key.pem", Pem(chain.serverKey.get()));
    const auto identity = CServerIdentity::Load(Folder() / "chain.pem", Folder() / "key.pem");
    ASSERT_TRUE(identity) << MessageOf(identity);
    auto serverContext = MakeServerTlsContext(*identity);
    ASSERT_TRUE(serverContext) << MessageOf(serverContext);
    // Only the root is trusted, so the intermediate has to come from the server. The store takes
    // its own reference, and the client context is made anew for each test.
    X509_STORE_add_cert(SSL_CTX_get_cert_store(m_client->native_handle()), chain.root.get());

    const Handshake named = Shake(*serverContext, *m_client, "127.0.0.1");
    ASSERT_FALSE(named.client) << named.client.message();
    // The server's certificate and the intermediate; the root is not sent.
    EXPECT_EQ(named.chainLength, 2);
    EXPECT_TRUE(named.seen.verifiedBySystem);
    EXPECT_EQ(named.seen.fingerprint, KeyFingerprint(chain.serverKey.get()));

    const Handshake otherName = Shake(*serverContext, *m_client, "voice.example");
    ASSERT_FALSE(otherName.client) << otherName.client.message();
    EXPECT_FALSE(otherName.seen.verifiedBySystem);
}

} // namespace
} // namespace parlavox::test
