// The client's check of the server's identity against the real server: what it knew of the
// server (a pin, a host's fingerprint) and what the server offers decide whether it goes on,
// asks, or ends the connect, before anything more is sent.

#include <gtest/gtest.h>

#include "client/TestClient.h"
#include "client/TestServer.h"
#include "security/KnownServers.h"
#include "security/ServerIdentity.h"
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

// Through TLS: the first key a server shows is pinned; the same host and port later answering
// with another key (a server started with another identity) is asked about before anything
// more is sent, refused or trusted; one that offers no encryption after it did is a downgrade;
// a host's fingerprint protects the first connection, for the right key and against the wrong.
TEST_F(ClientServerKeyTest, TheFirstKeyIsPinnedAndAnotherIsAskedAbout)
{
    Result<CServerIdentity> madeA = CServerIdentity::LoadOrCreate(Folder() / "a");
    Result<CServerIdentity> madeB = CServerIdentity::LoadOrCreate(Folder() / "b");
    ASSERT_TRUE(madeA && madeB);
    const auto a = std::make_shared<const CServerIdentity>(std::move(*madeA));
    const auto b = std::make_shared<const CServerIdentity>(std::move(*madeB));
    const std::string keyA = a->Fingerprint();
    const std::string keyB = b->Fingerprint();
    struct Step {
        const char* name;
        std::shared_ptr<const CServerIdentity> identity; // null: the server offers no encryption
        bool freshPins;
        std::string hostKey;
        std::optional<bool> trust; // the answer to the question; nothing: none is asked
        std::string failure;       // the reason of ConnectFailed; empty: Connected
        std::optional<KnownServer> pinned;
    };
    const std::vector<Step> steps = {
        {"first use pins", a, true, "", std::nullopt, "", KnownServer{keyA, true}},
        {"the same key", a, false, "", std::nullopt, "", KnownServer{keyA, true}},
        {"another key, refused", b, false, "", false, "key-changed", KnownServer{keyA, true}},
        {"another key, trusted", b, false, "", true, "", KnownServer{keyB, true}},
        {"the trusted key again", b, false, "", std::nullopt, "", KnownServer{keyB, true}},
        {"no encryption any more", nullptr, false, "", false, "downgrade", KnownServer{keyB, true}},
        {"a host file with the key", b, true, keyB, std::nullopt, "", KnownServer{keyB, true}},
        {"a host file with another key", b, true, keyA, false, "key-changed", std::nullopt},
    };
    uint16_t port = 0;
    uint16_t soundPort = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.freshPins) {
            std::filesystem::remove(Pins());
        }
        // Every step a server of its own on the same ports, as a restarted (or another) server.
        ServerOptions options;
        options.timing = ShortTiming();
        CServerThread server(options);
        ServerSettings settings;
        settings.identity = step.identity;
        server.Core().SetSettings(settings);
        ASSERT_TRUE(server.Core().Start("Keys", "", port, soundPort));
        port = server.Core().GetHostPort();
        soundPort = server.Core().GetSoundPort();

        TestClient user;
        user.client->SetServerIdentityRules({Pins(), step.hostKey, false});
        ASSERT_TRUE(user.Connect(port, soundPort));
        if (step.trust) {
            ASSERT_TRUE(user.sink.WaitFor(Kind<ServerKeyQuestion>));
            const ServerKeyQuestion question = *user.sink.Events().back().Get<ServerKeyQuestion>();
            EXPECT_EQ(question.downgrade, step.identity == nullptr);
            if (step.identity != nullptr) {
                EXPECT_EQ(question.offered, step.identity->Fingerprint());
                EXPECT_NE(question.text.find(question.pinned), std::string::npos);
                EXPECT_NE(question.text.find(question.offered), std::string::npos);
            }
            // Nothing more went out: the server has no login, not even a sound registration.
            EXPECT_FALSE(user.client->IsSoundLinkUp());
            EXPECT_EQ(server.Core().GetStats().loggedIn, 0);
            user.client->AnswerServerKey(*step.trust);
        }
        ASSERT_TRUE(WaitUntil(
            [&] { return user.sink.Count(Kind<Connected>) + user.sink.Count(Kind<ConnectFailed>) > 0; }));
        EXPECT_EQ(user.sink.Count(Kind<ServerKeyQuestion>), step.trust ? 1 : 0);
        for (const parlavox::Notice& notice : user.sink.Events()) {
            if (const auto* failed = notice.Get<ConnectFailed>()) {
                EXPECT_EQ(failed->reason, step.failure);
            }
            if (const auto* connected = notice.Get<Connected>()) {
                EXPECT_TRUE(step.failure.empty());
                EXPECT_EQ(connected->fingerprint,
                          step.identity != nullptr ? step.identity->Fingerprint() : "");
            }
        }
        EXPECT_EQ(Pinned(port), step.pinned);
        user.client.reset();
        server.Core().Stop();
    }
}

} // namespace
} // namespace parlavox::test
