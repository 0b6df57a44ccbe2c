// The client's check of the server's identity against the real server: what it knew of the
// server (a pin, a host's fingerprint) and what the server offers decide whether it goes on,
// asks, or ends the connect, before anything more is sent.

#include <gtest/gtest.h>

#include "client/TestClient.h"
#include "client/TestServer.h"
#include "security/KnownServers.h"
#include "settings/SettingsTestFolder.h"
#include "support/TestFingerprint.h"

namespace parlavox::test {
namespace {

class ClientServerKeyTest : public SettingsTestFolder {
protected:
    std::filesystem::path Pins() const { return Folder() / kKnownServersFileName; }
    std::optional<KnownServer> Pinned(uint16_t port) const
    {
        CKnownServers store(Pins());
        EXPECT_TRUE(store.Load());
        return store.Find("127.0.0.1", port);
    }
};

// A server that offers no encryption, met by a client that knew it encrypted (its pin, or the
// fingerprint a host file handed over): the connect waits for the user, with no sound
// registration sent; refusing ends it, trusting goes on and marks the server as taken in plain.
// Only encryption allowed: the server is refused at once.
TEST_F(ClientServerKeyTest, AServerWithoutEncryptionIsWeighedBeforeTheSoundLink)
{
    std::unique_ptr<CServerThread> server = StartTestServer("Plain");
    ASSERT_NE(server, nullptr);
    const uint16_t port = server->Core().GetHostPort();
    const std::string a = TestFingerprint('A');
    struct Case {
        const char* name;
        std::optional<KnownServer> pinned;
        std::string hostKey;
        bool requireEncryption;
        std::optional<bool> trust; // the answer to the question; nothing: none is asked
        std::string failure;       // the reason of ConnectFailed; empty: Connected
        std::optional<KnownServer> kept;
    };
    const std::vector<Case> cases = {
        {"never encrypted", std::nullopt, "", false, std::nullopt, "", std::nullopt},
        {"pinned encrypted, refused", KnownServer{a, true}, "", false, false, "downgrade",
         KnownServer{a, true}},
        {"pinned encrypted, trusted", KnownServer{a, true}, "", false, true, "", KnownServer{a, false}},
        {"taken in plain before", KnownServer{a, false}, "", false, std::nullopt, "", KnownServer{a, false}},
        {"a host file's key, refused", std::nullopt, a, false, false, "downgrade", std::nullopt},
        {"a host file's key, trusted", std::nullopt, a, false, true, "", KnownServer{a, false}},
        {"only encryption", std::nullopt, "", true, std::nullopt, "not-encrypted", std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::filesystem::remove(Pins());
        if (test.pinned) {
            ASSERT_TRUE(RememberServer(Pins(), "127.0.0.1", port, *test.pinned));
        }
        TestClient user;
        user.client->SetServerIdentityRules({Pins(), test.hostKey, test.requireEncryption});
        ASSERT_TRUE(user.Connect(port, server->Core().GetSoundPort()));
        if (test.trust) {
            ASSERT_TRUE(user.sink.WaitFor(Kind<ServerKeyQuestion>));
            const ServerKeyQuestion question = *user.sink.Events().back().Get<ServerKeyQuestion>();
            EXPECT_TRUE(question.downgrade);
            EXPECT_EQ(question.pinned, a);
            EXPECT_NE(question.text.find(a), std::string::npos) << question.text;
            EXPECT_FALSE(user.client->IsSoundLinkUp());
            user.client->AnswerServerKey(*test.trust);
        }
        ASSERT_TRUE(WaitUntil(
            [&] { return user.sink.Count(Kind<Connected>) + user.sink.Count(Kind<ConnectFailed>) > 0; }));
        if (test.failure.empty()) {
            EXPECT_EQ(user.sink.Count(Kind<ConnectFailed>), 0);
        } else {
            ASSERT_EQ(user.sink.Count(Kind<ConnectFailed>), 1);
            for (const parlavox::Notice& notice : user.sink.Events()) {
                if (const auto* failed = notice.Get<ConnectFailed>()) {
                    EXPECT_EQ(failed->reason, test.failure);
                }
            }
            EXPECT_FALSE(user.client->IsSoundLinkUp());
        }
        EXPECT_EQ(user.sink.Count(Kind<ServerKeyQuestion>), test.trust ? 1 : 0);
        EXPECT_EQ(Pinned(port), test.kept);
    }
}

} // namespace
} // namespace parlavox::test
