// What the client does with the server it reached, from its pins, the host's fingerprint and
// whether only encryption is allowed; the integration with a real server is in
// ClientServerKeyTest.cpp.

#include <gtest/gtest.h>

#include "client/ServerIdentityCheck.h"
#include "security/KnownServers.h"
#include "settings/SettingsTestFolder.h"
#include "support/TestFingerprint.h"

namespace parlavox::test {
namespace {

using Kind = ServerIdentityStep::Kind;

// Puts a pin store in a test folder, lets WeighServerIdentity judge the key a server shows, and
// hands the decision to KeepServerIdentity, so that both the verdict and what it leaves in the
// store are checked. The first test walks a table of pins, host keys and shown keys, clearing the
// store before each row. The second covers a store that cannot be read and rules that name no
// store. Weighing has to come first, because keeping works from the decision it returns.
class ServerIdentityCheckTest : public SettingsTestFolder {
protected:
    std::filesystem::path Pins() const { return Folder() / kKnownServersFileName; }
};

TEST_F(ServerIdentityCheckTest, PinsHostKeysAndTheEncryptionRuleDecide)
{
    const std::string a = TestFingerprint('A');
    const std::string b = TestFingerprint('B');
    const ServerKeyShown showsA{a, false};
    const ServerKeyShown showsB{b, false};
    // A row that expects Refuse leaves the loop before verdict and kept are compared, so those two
    // fields bind only the GoOn and Ask rows.
    struct Case {
        const char* name;
        std::optional<KnownServer> pinned; // in the store for the host
        std::string hostKey;
        bool requireEncryption;
        std::optional<ServerKeyShown> shown;
        Kind kind;
        PinVerdict verdict;
        std::optional<KnownServer> kept; // in the store once the connection went on
    };
    // A match with either the pin or the host's key is enough to go on: with A pinned and B as the
    // host's key, a server showing B passes and B replaces the pin, while one showing A passes and
    // A stays. With A pinned alone, B has to ask. When encryption is gone, the fingerprint stays
    // in the store and only its flag turns false.
    const std::vector<Case> cases = {
        {"first use pins", std::nullopt, "", false, showsA, Kind::GoOn, PinVerdict::FirstUse,
         KnownServer{a, true}},
        {"the pinned key", KnownServer{a, true}, "", false, showsA, Kind::GoOn, PinVerdict::Same,
         KnownServer{a, true}},
        {"another key asks", KnownServer{a, true}, "", false, showsB, Kind::Ask, PinVerdict::Changed,
         KnownServer{b, true}},
        {"encryption gone asks", KnownServer{a, true}, "", false, std::nullopt, Kind::Ask,
         PinVerdict::Downgrade, KnownServer{a, false}},
        {"a plain server stays plain", std::nullopt, "", false, std::nullopt, Kind::GoOn, PinVerdict::Plain,
         std::nullopt},
        {"the host's key, first use", std::nullopt, a, false, showsA, Kind::GoOn, PinVerdict::Same,
         KnownServer{a, true}},
        {"the host's key, another shown", std::nullopt, a, false, showsB, Kind::Ask, PinVerdict::Changed,
         KnownServer{b, true}},
        {"the host's key, no encryption", std::nullopt, a, false, std::nullopt, Kind::Ask,
         PinVerdict::Downgrade, KnownServer{a, false}},
        {"the host's key names the new key", KnownServer{a, true}, b, false, showsB, Kind::GoOn,
         PinVerdict::Same, KnownServer{b, true}},
        {"the pin outweighs an old host key", KnownServer{a, true}, b, false, showsA, Kind::GoOn,
         PinVerdict::Same, KnownServer{a, true}},
        {"a damaged host key counts as none", std::nullopt, "AB:CD", false, showsA, Kind::GoOn,
         PinVerdict::FirstUse, KnownServer{a, true}},
        {"only encryption, none offered", std::nullopt, "", true, std::nullopt, Kind::Refuse,
         PinVerdict::Plain, std::nullopt},
        {"only encryption, offered", std::nullopt, "", true, showsA, Kind::GoOn, PinVerdict::FirstUse,
         KnownServer{a, true}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The rows share one folder. A pin left by the row before would turn a FirstUse into Same
        // or Changed.
        std::filesystem::remove(Pins());
        // Pinned in lower case but weighed below as "Club.Example": the lookup must not depend on
        // the case of the host name.
        if (test.pinned) {
            ASSERT_TRUE(RememberServer(Pins(), "club.example", 10300, *test.pinned));
        }
        const ServerIdentityRules rules{Pins(), test.hostKey, test.requireEncryption};
        const ServerIdentityStep step = WeighServerIdentity(rules, "Club.Example", 10300, test.shown);
        EXPECT_EQ(step.kind, test.kind);
        if (step.kind == Kind::Refuse) {
            EXPECT_EQ(step.reason, "not-encrypted");
            EXPECT_EQ(
                step.text,
                "The server Club.Example offers no encryption, and only encrypted connections are allowed.");
            continue;
        }
        EXPECT_EQ(step.decision.verdict, test.verdict);
        if (step.kind == Kind::Ask) {
            EXPECT_EQ(step.text, PinWarning(step.decision));
            EXPECT_NE(step.text.find(step.decision.pinned), std::string::npos);
        }
        // No question is put here, so for an Ask row this plays the user who agreed: the new state
        // replaces the old pin.
        ASSERT_TRUE(KeepServerIdentity(rules, "Club.Example", 10300, step.decision));
        // A second store object loads the file again, which proves that the result reached the
        // disk.
        CKnownServers store(Pins());
        ASSERT_TRUE(store.Load());
        EXPECT_EQ(store.Find("club.example", 10300), test.kept);
    }
}

// Without the pins a changed key would pass unseen: pins that cannot be read refuse the
// server; without a file of pins nothing is kept and every key is met for the first time.
TEST_F(ServerIdentityCheckTest, PinsThatCannotBeReadRefuseAndNoPinsKeepNothing)
{
    // A directory in the place of the file makes reading fail whatever rights the test runs with.
    std::filesystem::create_directory(Pins());
    const ServerIdentityStep refused =
        WeighServerIdentity({Pins(), "", false}, "h", 1, ServerKeyShown{TestFingerprint('A'), false});
    EXPECT_EQ(refused.kind, Kind::Refuse);
    EXPECT_EQ(refused.reason, "known-servers");
    // rfind from position 0 matches only at the start, so the reason that follows the path may
    // vary.
    EXPECT_EQ(refused.text.rfind("Cannot check the server's key: " + Pins().string(), 0), 0u) << refused.text;

    const ServerIdentityRules none{};
    const ServerIdentityStep first =
        WeighServerIdentity(none, "h", 1, ServerKeyShown{TestFingerprint('A'), false});
    EXPECT_EQ(first.decision.verdict, PinVerdict::FirstUse);
    EXPECT_TRUE(KeepServerIdentity(none, "h", 1, first.decision));
    // With a store, B right after A on the same host and port would be Changed. FirstUse shows
    // that A was not kept.
    EXPECT_EQ(WeighServerIdentity(none, "h", 1, ServerKeyShown{TestFingerprint('B'), false}).decision.verdict,
              PinVerdict::FirstUse);
}

} // namespace
} // namespace parlavox::test
