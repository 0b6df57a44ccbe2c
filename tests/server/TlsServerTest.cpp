// The tls extension on the server: the offer, the switch after starttls with the handshake on
// the same connection, the lines inside TLS, and every way a connection may try to get around
// it (bytes after starttls, starttls at the wrong time, a failed or stalled handshake, plain
// lines to a server that requires encryption).

#include <functional>

#include "ServerFixture.h"
#include "e2e/E2eFixture.h"
#include "protocol/ErrorNumbers.h"
#include "security/ServerIdentity.h"

namespace parlavox::test {
namespace {

// Starts servers that share one TLS identity and drives raw clients against them line by line,
// checking the answers on the wire, the close of the connection and the server's log. SetUp leaves
// a server running that offers encryption without requiring it. Tests that need another mode start
// a server again and only then connect, because the settings are fixed at the start. The expected
// lines are made with the same Build functions the clients send with, and Wire turns them into the
// form ReadLine returns.
class TlsServerTest : public ServerTest {
protected:
    void SetUp() override
    {
        // The assertion must precede the move below, which dereferences the result. A fatal
        // failure in SetUp makes gtest skip the test body, so no test runs without an identity.
        Result<CServerIdentity> made = CServerIdentity::LoadOrCreate(m_folder.File("state"));
        ASSERT_TRUE(made) << MessageOf(made);
        identity = std::make_shared<const CServerIdentity>(std::move(*made));
        StartTlsServer(false);
    }

    void StartTlsServer(bool requireEncryption)
    {
        ServerSettings settings;
        // The same pointer goes into every server started here, so the fingerprint stays the same
        // when a test starts a server again.
        settings.identity = identity;
        settings.requireEncryption = requireEncryption;
        StartServerWith(settings);
    }

    e2e::CTempFolder m_folder;
    std::shared_ptr<const CServerIdentity> identity;
};

TEST_F(TlsServerTest, AClientThatAsksLogsInInsideTlsWithTheVoiceCipherBothCan)
{
    struct Case {
        std::string offered;
        std::string picked;
    };
    // The second row names chacha20-poly1305 last and still expects it, so the place in the offer
    // does not decide. The rows without it run through the same handshake and login as the others.
    const Case cases[] = {
        {"chacha20-poly1305", "chacha20-poly1305"},
        {"aes-256-gcm,chacha20-poly1305", "chacha20-poly1305"},
        {"aes-256-gcm", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offered);
        CRawClient client;
        ASSERT_TRUE(client.Connect(hostPort));
        const auto welcome = client.ReadLine();
        ASSERT_TRUE(welcome);
        EXPECT_TRUE(HasExtensionName(StringField(*welcome, "extensions"), ext::Tls)) << *welcome;
        // This test reads the welcome itself to look at its extensions, so it must hand the id to
        // the client, which the log check at the end asks for.
        client.SetId(IntField(*welcome, "id"));
        std::string answer;
        ASSERT_TRUE(client.StartTls(c.offered, &answer)) << answer;
        EXPECT_EQ(answer, Wire(BuildStartTls(c.picked)));
        // Ties the certificate seen in the handshake to the identity this fixture made, not just
        // to some working TLS server.
        EXPECT_EQ(client.ServerFingerprint(), identity->Fingerprint());
        ASSERT_TRUE(client.Send(BuildProtocol()));
        ASSERT_TRUE(client.Register(soundPort));
        ASSERT_TRUE(client.Send(BuildConnect("tls " + c.offered, "", 1, 320, 20, 6)));
        ASSERT_TRUE(client.ReadUntil(cmd::Accepted));
        EXPECT_TRUE(client.Sync());
        // The text stops after "TLS_", the start of the TLS 1.3 suite names: the version is fixed,
        // the suite is left open.
        EXPECT_TRUE(log.WaitFor("encrypted id=" + std::to_string(client.Id()) + " TLSv1.3 TLS_"));
    }
}

TEST_F(TlsServerTest, EveryWayAroundTheSwitchEndsInAnErrorOrAClosedConnection)
{
    struct Case {
        std::string name;
        bool requireEncryption;
        // Drives a welcomed client; returns what it read until the server closed, or nothing.
        std::function<std::optional<std::vector<std::string>>(CRawClient&)> drive;
        std::vector<std::string> expected; // nothing: the lines do not matter, only the close
        std::string logged;
    };
    // Keeps two outcomes apart: an empty optional means the connection stayed open, an empty
    // vector means it closed without sending a line.
    const auto closedAfter = [](CRawClient& client) -> std::optional<std::vector<std::string>> {
        std::vector<std::string> lines;
        if (!client.WaitForClose(&lines))
            return std::nullopt;
        return lines;
    };
    const Case cases[] = {
        {"plaintext after starttls in the same read",
         false,
         [&](CRawClient& client) {
             // One Send for both commands puts the protocol line behind starttls before any answer
             // was read. Sent after the answer, it would be taken for handshake bytes, which is
             // the next case.
             client.Send(BuildStartTls("chacha20-poly1305") + BuildProtocol());
             return closedAfter(client);
         },
         {},
         "(bytes after starttls)"},
        {"plain bytes where the handshake should be",
         false,
         [&](CRawClient& client) {
             client.Send(BuildStartTls("chacha20-poly1305"));
             // Waiting for the answer makes sure the server has switched and expects a handshake.
             // The empty optional is spelled out because both returns of the lambda must have the
             // same type.
             if (client.ReadLine() != Wire(BuildStartTls("chacha20-poly1305")))
                 return std::optional<std::vector<std::string>>();
             client.Send(BuildProtocol() + BuildPing());
             return closedAfter(client);
         },
         {},
         "TLS handshake failed id="},
        {"no handshake within the login limit",
         false,
         [&](CRawClient& client) {
             client.Send(BuildStartTls("chacha20-poly1305"));
             if (client.ReadLine() != Wire(BuildStartTls("chacha20-poly1305")))
                 return std::optional<std::vector<std::string>>();
             // Moves the test's clock past the limit instead of waiting for it. It comes after the
             // answer, so the time runs out during the handshake and not before starttls.
             clock.Advance(Timing::Default().serverLoginLimit);
             return closedAfter(client);
         },
         {},
         "(no login in time)"},
        {"protocol in plain where encryption is required",
         true,
         [&](CRawClient& client) {
             client.Send(BuildProtocol());
             return closedAfter(client);
         },
         {Wire(BuildError(ERR_ENCRYPTION_REQUIRED))},
         "not encrypted, and the server requires encryption"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartTlsServer(c.requireEncryption);
        auto client = Welcomed();
        const auto lines = c.drive(*client);
        ASSERT_TRUE(lines) << "the connection stayed open";
        // Only the last case has lines to compare: one error, then the close.
        if (!c.expected.empty()) {
            EXPECT_EQ(*lines, c.expected);
        }
        EXPECT_TRUE(log.WaitFor(c.logged));
    }

    // Too late, or twice, the server knows no such command and the connection goes on.
    StartTlsServer(false);
    auto late = Welcomed();
    // The pong shows that the protocol line was taken without an answer of its own, so the next
    // line read belongs to the late starttls.
    ASSERT_TRUE(late->Send(BuildProtocol() + BuildPing()));
    EXPECT_EQ(late->ReadLine(), Wire(BuildPong()));
    ASSERT_TRUE(late->Send(BuildStartTls("chacha20-poly1305") + BuildPing()));
    EXPECT_EQ(late->ReadLine(), Wire(BuildError(ERR_UNKNOWN_COMMAND)));
    EXPECT_EQ(late->ReadLine(), Wire(BuildPong()));
    auto twice = Welcomed();
    ASSERT_TRUE(twice->StartTls());
    // This goes out inside TLS. The ping behind starttls is answered as a normal line, where the
    // same pair in plain on a fresh connection ends it.
    ASSERT_TRUE(twice->Send(BuildStartTls("chacha20-poly1305") + BuildPing()));
    EXPECT_EQ(twice->ReadLine(), Wire(BuildError(ERR_UNKNOWN_COMMAND)));
    EXPECT_EQ(twice->ReadLine(), Wire(BuildPong()));

    // Right after a plain protocol (a client that waited in vain for the welcome) it switches.
    auto afterProtocol = Welcomed();
    // Unlike the late client above, this one sends nothing between protocol and starttls, and that
    // is what still lets it switch.
    ASSERT_TRUE(afterProtocol->Send(BuildProtocol()));
    ASSERT_TRUE(afterProtocol->StartTls());
    ASSERT_TRUE(afterProtocol->Send(BuildPing()));
    EXPECT_EQ(afterProtocol->ReadLine(), Wire(BuildPong()));

    // Where encryption is required, the same login inside TLS goes through.
    StartTlsServer(true);
    CRawClient encrypted;
    // Has to be set before Login, which opens the connection itself.
    encrypted.UseTls();
    EXPECT_TRUE(encrypted.Login(hostPort, soundPort, "inside"));
}

TEST_F(TlsServerTest, AServerWithoutAnIdentityOffersNothingAndKnowsNoStartTls)
{
    // Replaces the server from SetUp with one whose settings carry no identity. Starttls is then
    // just an unknown line: the ping sent with it gets its pong, while a server with an identity
    // closes on such trailing bytes.
    StartServerWith(ServerSettings{});
    CRawClient client;
    ASSERT_TRUE(client.Connect(hostPort));
    const auto welcome = client.ReadLine();
    ASSERT_TRUE(welcome);
    EXPECT_FALSE(HasExtensionName(StringField(*welcome, "extensions"), ext::Tls)) << *welcome;
    ASSERT_TRUE(client.Send(BuildStartTls("chacha20-poly1305") + BuildPing()));
    EXPECT_EQ(client.ReadLine(), Wire(BuildError(ERR_UNKNOWN_COMMAND)));
    EXPECT_EQ(client.ReadLine(), Wire(BuildPong()));
}

} // namespace
} // namespace parlavox::test
