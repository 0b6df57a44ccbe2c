// The client's pins: the decision for every case of what was known and what is offered, and the
// store in its file.

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's count of the bytes allocated now (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "security/PinDecision.h"
#include "settings/SettingsTestFolder.h"
#include "support/FailureText.h"
#include "support/TestFingerprint.h"

namespace parlavox::test {
namespace {

TEST(PinDecisionTest, EachCaseOfKnownAndOfferedKeysHasItsVerdict)
{
    const std::string a = TestFingerprint('A');
    const std::string b = TestFingerprint('B');
    // The flag tells whether the server was last taken with encryption or in plain; the
    // fingerprint is kept in both cases.
    const KnownServer encryptedA{a, true};
    const KnownServer plainA{a, false};
    // An empty `known` is a server not met before, an empty `offered` one that offers no key now.
    // An empty `remember` means there is nothing new to store.
    struct Case {
        const char* name;
        std::optional<KnownServer> known;
        std::optional<std::string> offered;
        bool verifiedBySystem;
        PinVerdict verdict;
        std::optional<KnownServer> remember;
    };
    // Because plainA still holds its fingerprint, a later offer of key A is Same and only turns
    // the flag back on, while key B is Changed even after a plain connection. Verification by the
    // system turns Changed into TrustedBySystem but leaves a first use as it is.
    const std::vector<Case> cases = {
        {"first use", std::nullopt, a, false, PinVerdict::FirstUse, encryptedA},
        {"first use, verified", std::nullopt, a, true, PinVerdict::FirstUse, encryptedA},
        {"same key", encryptedA, a, false, PinVerdict::Same, std::nullopt},
        {"changed key", encryptedA, b, false, PinVerdict::Changed, KnownServer{b, true}},
        {"changed key, verified for the host", encryptedA, b, true, PinVerdict::TrustedBySystem,
         KnownServer{b, true}},
        {"offer gone", encryptedA, std::nullopt, false, PinVerdict::Downgrade, plainA},
        {"never offered", std::nullopt, std::nullopt, false, PinVerdict::Plain, std::nullopt},
        {"taken in plain before, still plain", plainA, std::nullopt, false, PinVerdict::Plain, std::nullopt},
        {"taken in plain before, offered again", plainA, a, false, PinVerdict::Same, encryptedA},
        {"taken in plain before, another key", plainA, b, false, PinVerdict::Changed, KnownServer{b, true}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const PinDecision decision = DecidePin(test.known, test.offered, test.verifiedBySystem);
        EXPECT_EQ(decision.verdict, test.verdict);
        EXPECT_EQ(decision.remember, test.remember);
        // The two verdicts that need an answer from the user are the ones that stop the
        // connection, and GoesOn and PinWarning must agree on that: a stop without a text, or a
        // text without a stop, fails here.
        const bool asks = test.verdict == PinVerdict::Changed || test.verdict == PinVerdict::Downgrade;
        EXPECT_EQ(decision.GoesOn(), !asks);
        EXPECT_EQ(PinWarning(decision).empty(), !asks);
    }
}

TEST(PinDecisionTest, TheWarningsNameBothFingerprints)
{
    const std::string a = TestFingerprint('A');
    const std::string b = TestFingerprint('B');
    const std::string changed = PinWarning(DecidePin(KnownServer{a, true}, b, false));
    // The order counts as well: the remembered fingerprint comes first, the offered one second.
    EXPECT_NE(changed.find("it was " + a + ", it is now " + b), std::string::npos) << changed;
    // A downgrade brings no new key, so the remembered fingerprint is the one there is to name.
    const std::string downgrade = PinWarning(DecidePin(KnownServer{a, true}, std::nullopt, false));
    EXPECT_NE(downgrade.find("(key " + a + ") and offers none now"), std::string::npos) << downgrade;
}

// Places the store's file in the folder that SettingsTestFolder provides. File() only builds the
// path, so a test starts without the file until it writes one.
class KnownServersTest : public SettingsTestFolder {
protected:
    std::filesystem::path File() const { return Folder() / kKnownServersFileName; }
};

TEST_F(KnownServersTest, ServersAreKeptByHostAndPortInAPrivateFile)
{
    const std::string a = TestFingerprint('A');
    const std::string b = TestFingerprint('B');
    CKnownServers empty(File());
    const Result<void> loaded = empty.Load();
    ASSERT_TRUE(loaded) << "a missing file is an empty store: " << MessageOf(loaded);
    EXPECT_FALSE(empty.Find("voice.example", 10300));

    // These calls share nothing but the path, so each has to keep the entries that earlier ones
    // left in the file.
    EXPECT_EQ(MessageOf(RememberServer(File(), "Voice.Example", 10300, KnownServer{a, true})), "");
    EXPECT_EQ(MessageOf(RememberServer(File(), "voice.example", 10400, KnownServer{b, true})), "");
    EXPECT_EQ(MessageOf(RememberServer(File(), "192.0.2.1", 10300, KnownServer{a, true})), "");
    // Host names are compared without case, so this replaces the first entry instead of adding a
    // fourth. The entry keeps its place at the top of the file and is written in lower case.
    EXPECT_EQ(MessageOf(RememberServer(File(), "VOICE.example", 10300, KnownServer{a, false})), "");
    // Reading and writing for the owner, nothing for group and others.
    EXPECT_EQ(ModeOf(File()), 0600u);

    CKnownServers store(File());
    ASSERT_EQ(MessageOf(store.Load()), "");
    EXPECT_EQ(store.Find("voice.example", 10300), (KnownServer{a, false}));
    EXPECT_EQ(store.Find("voice.example", 10400), (KnownServer{b, true}));
    EXPECT_EQ(store.Find("192.0.2.1", 10300), (KnownServer{a, true}));
    // A known host at another port is another server.
    EXPECT_FALSE(store.Find("192.0.2.1", 10301));
    EXPECT_EQ(ReadFile(File()), "voice.example 10300 " + a + " plain\nvoice.example 10400 " + b +
                                    " encrypted\n192.0.2.1 10300 " + a + " encrypted\n");
}

TEST_F(KnownServersTest, CommentsAndLinesNotUnderstoodAreKeptAsTheyAre)
{
    const std::string a = TestFingerprint('A');
    // Only the first entry can be understood, in spite of its CR. After it come a line without the
    // fields, a port above 65535, a fingerprint one pair short and a last word that is neither
    // "encrypted" nor "plain".
    const std::string lines = "# my servers\n"
                              "voice.example 10300 " +
                              a +
                              " encrypted\r\n"
                              "broken line\n"
                              "voice.example 99999 " +
                              a +
                              " encrypted\n"
                              "other.example 10300 " +
                              a.substr(3) +
                              " encrypted\n"
                              "third.example 10300 " +
                              a + " maybe\n";
    WriteFile(File(), lines);
    CKnownServers store(File());
    ASSERT_EQ(MessageOf(store.Load()), "");
    EXPECT_EQ(store.Find("voice.example", 10300), (KnownServer{a, true}));
    EXPECT_FALSE(store.Find("other.example", 10300));
    EXPECT_FALSE(store.Find("third.example", 10300));
    EXPECT_TRUE(store.Remember("new.example", 10300, KnownServer{a, true}));
    // Spaces separate the fields of a line, so a host that contains one, or is empty, could not be
    // read back. Refused entries must leave no trace, which the comparison of the whole file below
    // confirms.
    EXPECT_FALSE(store.Remember("bad host", 10300, KnownServer{a, true}));
    EXPECT_FALSE(store.Remember("", 10300, KnownServer{a, true}));
    EXPECT_FALSE(store.Remember("#voice.example", 10300, KnownServer{a, true})) << "would read as a comment";
    EXPECT_FALSE(store.Remember("voice.example", 0, KnownServer{a, true}));
    EXPECT_FALSE(store.Remember("lower.example", 10300, KnownServer{"aa:bb", true}));
    ASSERT_EQ(MessageOf(store.Save()), "");
    // The CR is the one byte that gets lost, as the entry that was understood is written with a
    // plain LF. The other lines come back unchanged, and the new entry goes to the end.
    std::string expected = lines;
    expected.erase(expected.find('\r'), 1);
    EXPECT_EQ(ReadFile(File()), expected + "new.example 10300 " + a + " encrypted\n");
}

// The file may hold a million empty lines within its bound; what is kept of them must stay near
// the file's size (a record a line was over 100 MB).
TEST_F(KnownServersTest, AFileOfShortLinesCostsItsBytesAndIsWrittenBackWhole)
{
#if !defined(__SANITIZE_ADDRESS__)
    // The counter is declared under this same condition, so the code below would not compile in
    // other builds.
    GTEST_SKIP() << "the allocated bytes are counted by AddressSanitizer";
#else
    const std::string entry = "voice.example 10300 " + TestFingerprint('A') + " encrypted\n";
    // An empty line and a line that is not understood, as both have to be kept for writing back.
    for (const std::string filler : {"\n", "x\n"}) {
        SCOPED_TRACE(filler);
        std::string lines;
        // Room for the entry is left in the sum, so the file ends at or just below 1 MiB. With the
        // entry as the last line, finding it shows that the file was read to its end.
        while (lines.size() + filler.size() + entry.size() <= 1024 * 1024)
            lines += filler;
        lines += entry;
        WriteFile(File(), lines);
        CKnownServers store(File());
        // The test's own text is allocated before this point, so the difference is what the store
        // still holds after Load; buffers released along the way do not count.
        const std::size_t before = __sanitizer_get_current_allocated_bytes();
        ASSERT_EQ(MessageOf(store.Load()), "");
        const std::size_t grown = __sanitizer_get_current_allocated_bytes() - before;
        // With "\n" as filler this allows about four bytes a line, enough for spare capacity in a
        // text buffer but far too little for a string or a record per line.
        EXPECT_LT(grown, 4 * lines.size());
        EXPECT_TRUE(store.Find("voice.example", 10300));
        ASSERT_EQ(MessageOf(store.Save()), "");
        EXPECT_EQ(ReadFile(File()), lines);
    }
#endif
}

TEST_F(KnownServersTest, AFileThatCannotBeReadIsSaid)
{
    // A directory at the path makes reading fail whatever the user's permissions are, so the test
    // also holds when run as root.
    std::filesystem::create_directory(File());
    CKnownServers store(File());
    EXPECT_EQ(MessageOf(store.Load()), File().string() + ": not a regular file (a directory)");
    // RememberServer has to load before it can save, and it hands on the same failure instead of
    // going on with an empty store.
    EXPECT_EQ(
        MessageOf(RememberServer(File(), "voice.example", 10300, KnownServer{TestFingerprint('A'), true})),
        File().string() + ": not a regular file (a directory)");
}

} // namespace
} // namespace parlavox::test
