// The tls extension between our client and our server, through a proxy that captures both
// directions as somebody on the path would: what an encrypted session shows of itself, what a
// plain client (the extensions switched off) still shows, both with a server that offers TLS,
// requires it or offers nothing, and a proxy that slips plaintext in after the switch.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "client/TestClient.h"
#include "protocol/ErrorNumbers.h"
#include "security/ServerIdentity.h"
#include "server/ServerThread.h"
#include "support/CaptureProxy.h"

namespace parlavox::test {
namespace {

constexpr const char* kPassword = "Hunter2-server-password";
constexpr const char* kNick = "NickOfTheSecretUser";
constexpr const char* kText = "the text nobody on the path reads";

// An identity made once in a folder of its own, removed at the end.
class CIdentityFolder {
public:
    CIdentityFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "parlavox-tls-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_folder = pattern;
            Result<CServerIdentity> made = CServerIdentity::LoadOrCreate(m_folder / "state");
            if (made) {
                identity = std::make_shared<const CServerIdentity>(std::move(*made));
            }
        }
    }
    ~CIdentityFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    std::shared_ptr<const CServerIdentity> identity;

private:
    std::filesystem::path m_folder;
};

enum class Outcome { LoggedIn, Refused308, TlsFailed };

struct Case {
    const char* name;
    bool serverTls;
    bool requireEncryption;
    bool plainClient; // the extensions switched off, as parlavox-cli --no-extensions
    bool inject;      // the proxy adds a line after the server's starttls answer
    Outcome outcome;
    bool encrypted;
};

TEST(ClientTls, WhatThePathSeesOfEachKindOfSession)
{
    const CIdentityFolder folder;
    ASSERT_TRUE(folder.identity);
    const Case cases[] = {
        {"ours with a server that offers TLS", true, false, false, false, Outcome::LoggedIn, true},
        {"a plain client with that server", true, false, true, false, Outcome::LoggedIn, false},
        {"ours with a server that offers nothing", false, false, false, false, Outcome::LoggedIn, false},
        {"ours with a server that requires TLS", true, true, false, false, Outcome::LoggedIn, true},
        {"a plain client with that server", true, true, true, false, Outcome::Refused308, false},
        {"ours, plaintext slipped in after the answer", true, false, false, true, Outcome::TlsFailed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerOptions options;
        options.timing = ShortTiming();
        CServerThread server(options);
        ServerSettings settings;
        settings.identity = c.serverTls ? folder.identity : nullptr;
        settings.requireEncryption = c.requireEncryption;
        server.Core().SetSettings(settings);
        ASSERT_TRUE(server.Core().Start("TLS", kPassword, 0, 0));

        CCaptureProxy proxy(server.Core().GetHostPort());
        if (c.inject) {
            proxy.InjectToClientAfter("starttls", "welcome id=1 servername=\"not from the server\"\r\n");
        }
        TestClient user;
        if (c.plainClient) {
            user.client->SetWantedExtensions({});
        }
        ASSERT_TRUE(user.client->Start());
        ASSERT_TRUE(user.client->ConnectToServer("127.0.0.1", proxy.Port(), server.Core().GetSoundPort()));

        if (c.outcome == Outcome::TlsFailed) {
            ASSERT_TRUE(WaitUntil([&] {
                for (const parlavox::Notice& notice : user.sink.Events()) {
                    const auto* failed = std::get_if<ConnectFailed>(&notice.event);
                    // Caught at the switch, before any handshake could read the bytes as TLS.
                    if (failed != nullptr && failed->reason == "tls-failed" &&
                        failed->text.find("outside TLS") != std::string::npos)
                        return true;
                }
                return false;
            }));
            EXPECT_EQ(user.sink.Count(Kind<Connected>), 0);
            continue;
        }
        if (c.outcome == Outcome::Refused308) {
            EXPECT_TRUE(user.sink.WaitFor(Notice{Kind<CommandError>, ERR_ENCRYPTION_REQUIRED, 0}));
            EXPECT_TRUE(WaitUntil([&] { return server.Core().GetStats().closedConnections == 1; }));
            EXPECT_EQ(user.sink.Count(Kind<Accepted>), 0);
            continue;
        }
        ASSERT_TRUE(user.sink.WaitFor(Kind<Connected>));
        user.client->Login(kNick, kPassword);
        ASSERT_TRUE(user.sink.WaitFor(Kind<Accepted>));
        user.client->SendTextMessage(user.MyId(), kText);
        ASSERT_TRUE(user.sink.WaitFor(Kind<MessageReceived>));

        EXPECT_EQ(user.client->IsEncrypted(), c.encrypted);
        for (const parlavox::Notice& notice : user.sink.Events()) {
            if (const auto* connected = std::get_if<Connected>(&notice.event)) {
                EXPECT_EQ(connected->encrypted, c.encrypted);
                EXPECT_EQ(connected->fingerprint, c.encrypted ? folder.identity->Fingerprint() : "");
                EXPECT_EQ(connected->encryption.rfind("TLS 1.3, ", 0) == 0, c.encrypted)
                    << connected->encryption;
            }
        }
        const std::string sent = proxy.FromClient();
        const std::string received = proxy.FromServer();
        // The password goes one way only.
        for (const std::string secret : {kNick, kPassword, kText}) {
            EXPECT_EQ(sent.find(secret) != std::string::npos, !c.encrypted) << secret;
        }
        for (const std::string secret : {kNick, kText}) {
            EXPECT_EQ(received.find(secret) != std::string::npos, !c.encrypted) << secret;
        }
        if (c.encrypted) {
            // In plain only the request, the welcome and the answer; the rest is TLS.
            EXPECT_EQ(sent.rfind(BuildStartTls(kVoiceCipherChaCha20), 0), 0u);
            EXPECT_NE(received.find(BuildStartTls(kVoiceCipherChaCha20)), std::string::npos);
            EXPECT_EQ(sent.find("protocol"), std::string::npos);
        } else {
            // A plain session is the plain protocol: it opens with protocol, and has no starttls.
            EXPECT_EQ(sent.rfind(BuildProtocol(), 0), 0u) << sent.substr(0, 80);
            EXPECT_EQ(sent.find("starttls"), std::string::npos);
        }
    }
}

} // namespace
} // namespace parlavox::test
