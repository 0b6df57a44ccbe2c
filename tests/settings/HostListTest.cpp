/*
 * Checks the two host lists kept in the settings file: the named entries of the host manager and
 * the latest hosts, which carry no name. The fixture creates a default settings file, the tests
 * change it through one settings object, and several load the file into a second object to prove
 * that the change was written. Named entries are found by name, latest hosts by address, password
 * and ports. Fingerprints travel with the entries but take no part in finding them.
 */
#include "settings/SettingsFile.h"

#include "SettingsTestFolder.h"

namespace parlavox::test {
namespace {

class HostListTest : public SettingsTestFolder {
protected:
    // The file has to exist before a test runs, because the list changes are saved to it as they
    // are made.
    void SetUp() override { ASSERT_TRUE(m_settings.CreateDefault(SettingsPath())); }

    static HostEntry Host(const std::string& address, const std::string& password = "", int32_t port = 10300,
                          int32_t soundport = 10301, const std::string& name = "")
    {
        return HostEntry{name, address, password, port, soundport};
    }

    // Built by appending: g++ 12 at -O3 warns wrongly about "text" + std::string.
    static std::string Numbered(const char* base, int i)
    {
        return std::string(base).append(std::to_string(i));
    }

    // Addresses in list order, which is oldest first: the host remembered last stands at the end.
    std::vector<std::string> LatestAddresses()
    {
        std::vector<std::string> addresses;
        for (int32_t i = 0; i < m_settings.GetLatestHostCount(); ++i) {
            HostEntry entry;
            EXPECT_TRUE(m_settings.GetLatestHost(i, entry));
            addresses.push_back(entry.address);
        }
        return addresses;
    }

    CSettingsFile m_settings{KeyPath()};
};

TEST_F(HostListTest, HostManagerEntriesRoundTripWithNamesAndProtectedPasswords)
{
    EXPECT_EQ(m_settings.GetHostManagerCount(), 0);
    ASSERT_TRUE(m_settings.AddHostManagerEntry(Host("one.example", "secret", 1, 2, "One")));
    ASSERT_TRUE(m_settings.AddHostManagerEntry(Host("two.example", "", 3, 4, "Two")));
    // The password must not stand in the file as typed, while the second object, using the same
    // key file, still reads it back below.
    EXPECT_EQ(ReadFile(SettingsPath()).find("secret"), std::string::npos);

    CSettingsFile reread(KeyPath());
    ASSERT_TRUE(reread.Load(SettingsPath()));
    ASSERT_EQ(reread.GetHostManagerCount(), 2);
    HostEntry entry;
    ASSERT_TRUE(reread.GetHostManagerEntry(0, entry));
    EXPECT_EQ(entry, Host("one.example", "secret", 1, 2, "One"));
    ASSERT_TRUE(reread.GetHostManagerEntry(1, entry));
    EXPECT_EQ(entry, Host("two.example", "", 3, 4, "Two"));
    // An index past the end or below 0 is refused, which lets callers loop until the first false.
    EXPECT_FALSE(reread.GetHostManagerEntry(2, entry));
    EXPECT_FALSE(reread.GetHostManagerEntry(-1, entry));
}

TEST_F(HostListTest, HostManagerNamesAreComparedWithLetterCase)
{
    // Names that differ in letter case alone are different entries, so both can be added and
    // removing "office" must leave "Office".
    ASSERT_TRUE(m_settings.AddHostManagerEntry(Host("a", "", 1, 1, "Office")));
    ASSERT_TRUE(m_settings.AddHostManagerEntry(Host("b", "", 2, 2, "office")));
    EXPECT_TRUE(m_settings.HostManagerEntryExists("Office"));
    EXPECT_TRUE(m_settings.HostManagerEntryExists("office"));
    EXPECT_FALSE(m_settings.HostManagerEntryExists("OFFICE"));
    EXPECT_FALSE(m_settings.RemoveHostManagerEntry("OFFICE"));
    EXPECT_EQ(m_settings.GetHostManagerCount(), 2);

    ASSERT_TRUE(m_settings.RemoveHostManagerEntry("office"));
    ASSERT_EQ(m_settings.GetHostManagerCount(), 1);
    HostEntry entry;
    ASSERT_TRUE(m_settings.GetHostManagerEntry(0, entry));
    EXPECT_EQ(entry.name, "Office");
}

TEST_F(HostListTest, UpdatingAnEntryMovesItToTheEnd)
{
    // An update is a removal followed by an add. The add appends, so "A" ends up behind "B".
    ASSERT_TRUE(m_settings.AddHostManagerEntry(Host("a", "", 1, 1, "A")));
    ASSERT_TRUE(m_settings.AddHostManagerEntry(Host("b", "", 2, 2, "B")));
    ASSERT_TRUE(m_settings.RemoveHostManagerEntry("A"));
    ASSERT_TRUE(m_settings.AddHostManagerEntry(Host("a2", "", 1, 1, "A")));
    HostEntry first, second;
    ASSERT_TRUE(m_settings.GetHostManagerEntry(0, first));
    ASSERT_TRUE(m_settings.GetHostManagerEntry(1, second));
    EXPECT_EQ(first.name, "B");
    EXPECT_EQ(second.address, "a2");
}

TEST_F(HostListTest, AnEntryWithoutAChildIsReportedAndLeavesThePorts)
{
    // The first host lacks <soundport>. Its <port> of 5 must then not reach the caller either, so
    // 111 stays beside 222.
    WriteFile(SettingsPath(), Document("<hostmanager><host name=\"x\"><address>addr</address>"
                                       "<password/><port>5</port></host>"
                                       "<host><address>b</address><password>plain</password>"
                                       "<port>7</port><soundport>8</soundport></host></hostmanager>"));
    ASSERT_TRUE(m_settings.Load(SettingsPath()));
    HostEntry entry{"", "", "", 111, 222};
    EXPECT_FALSE(m_settings.GetHostManagerEntry(0, entry));
    EXPECT_EQ(entry.name, "x");
    EXPECT_EQ(entry.port, 111);
    EXPECT_EQ(entry.soundport, 222);
    // No name attribute reads as the empty name; an unprotected password reads as it stands.
    ASSERT_TRUE(m_settings.GetHostManagerEntry(1, entry));
    EXPECT_EQ(entry, Host("b", "plain", 7, 8, ""));
    EXPECT_TRUE(m_settings.HostManagerEntryExists(""));
}

TEST_F(HostListTest, SixSameHostsLeaveOne)
{
    // Remembering takes out the equal entry before it appends, so repeating a host does not use up
    // places in the list.
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(m_settings.RememberLatestHost(Host("same", "pw")));
    }
    EXPECT_EQ(LatestAddresses(), std::vector<std::string>({"same"}));
}

TEST_F(HostListTest, SixDifferentHostsLeaveTheFiveMostRecent)
{
    // The sixth host pushes out h1, the oldest. Remembering h3 afterwards moves it to the end and
    // drops nothing, since the count stays at five.
    for (int i = 1; i <= 6; ++i) {
        ASSERT_TRUE(m_settings.RememberLatestHost(Host(Numbered("h", i))));
    }
    EXPECT_EQ(LatestAddresses(), std::vector<std::string>({"h2", "h3", "h4", "h5", "h6"}));
    // Choosing an older host again makes it the most recent.
    ASSERT_TRUE(m_settings.RememberLatestHost(Host("h3")));
    EXPECT_EQ(LatestAddresses(), std::vector<std::string>({"h2", "h4", "h5", "h6", "h3"}));
}

TEST_F(HostListTest, RememberingTrimsOnlyOneEntryBeyondTheFifth)
{
    // AddLatestHost appends without trimming, which is how the list gets to seven. Remembering one
    // more makes eight and removes h1, so seven remain: the list is not cut down to five in one
    // go.
    for (int i = 1; i <= 7; ++i) {
        ASSERT_TRUE(m_settings.AddLatestHost(Host(Numbered("h", i))));
    }
    ASSERT_TRUE(m_settings.RememberLatestHost(Host("new")));
    EXPECT_EQ(LatestAddresses(), std::vector<std::string>({"h2", "h3", "h4", "h5", "h6", "h7", "new"}));
}

TEST_F(HostListTest, RemovingALatestHostComparesPasswordAndPorts)
{
    ASSERT_TRUE(m_settings.AddLatestHost(Host("h", "one")));
    ASSERT_TRUE(m_settings.AddLatestHost(Host("h", "two")));
    ASSERT_TRUE(m_settings.AddLatestHost(Host("h", "one", 10300, 9999)));
    // A different password or another letter case in the address means another host, so neither
    // call finds anything. The name in the successful call below is ignored.
    EXPECT_FALSE(m_settings.RemoveLatestHost(Host("h", "three")));
    EXPECT_FALSE(m_settings.RemoveLatestHost(Host("H", "one")));
    ASSERT_TRUE(m_settings.RemoveLatestHost(Host("h", "two", 10300, 10301, "names do not count")));
    ASSERT_EQ(m_settings.GetLatestHostCount(), 2);

    // Same address and ports but a new password, so nothing is replaced and the count goes from 2
    // to 3.
    ASSERT_TRUE(m_settings.RememberLatestHost(Host("h", "other")));
    EXPECT_EQ(m_settings.GetLatestHostCount(), 3);
    HostEntry entry;
    ASSERT_TRUE(m_settings.GetLatestHost(0, entry));
    EXPECT_EQ(entry, Host("h", "one"));
}

TEST_F(HostListTest, LatestHostsKeepNoName)
{
    ASSERT_TRUE(m_settings.AddLatestHost(Host("h", "", 1, 2, "Named")));
    EXPECT_EQ(ReadFile(SettingsPath()).find("Named"), std::string::npos);
    HostEntry entry;
    // Reading a latest host leaves the name field alone. A caller that reuses one struct for
    // several reads must clear it first, or an old name stays.
    entry.name = "caller's";
    ASSERT_TRUE(m_settings.GetLatestHost(0, entry));
    EXPECT_EQ(entry.name, "caller's");
}

// The written form of a server's key fingerprint: 32 hex pairs made from `seed`.
std::string Key(int seed)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 32; ++i) {
        // The mask keeps the value in one byte. For seed 1 the pairs start 37 = 25 and 50 = 32 in
        // hex, so the text begins "25:32"; for seed 2 it begins "4A:57".
        const int byte = (seed * 37 + i * 13) & 0xFF;
        text += i > 0 ? ":" : "";
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
    }
    return text;
}
const std::string kKeyA = Key(1);
const std::string kKeyB = Key(2);

HostEntry WithKey(HostEntry entry, const std::string& fingerprint)
{
    entry.fingerprint = fingerprint;
    return entry;
}

// The fingerprint goes with a host through both lists in its written form; a host remembered
// again without one keeps the one it had, and a changed key is set in place on every entry of
// the same host.
TEST_F(HostListTest, FingerprintsAreKeptWithTheirHosts)
{
    // The same key as a user might enter it: no colons, lower case and, below, blanks around it.
    // The file must still get the written form of kKeyB.
    std::string typed = kKeyB;
    std::erase(typed, ':');
    for (char& c : typed) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    ASSERT_TRUE(m_settings.AddHostManagerEntry(WithKey(Host("a", "pw", 1, 2, "A"), " " + typed + " ")));
    ASSERT_TRUE(m_settings.AddHostManagerEntry(Host("b", "", 3, 4, "B")));
    ASSERT_TRUE(m_settings.RememberLatestHost(WithKey(Host("a", "pw", 1, 2), kKeyA)));
    ASSERT_TRUE(m_settings.RememberLatestHost(Host("c")));
    // The host comes back without a fingerprint. It moves behind "c" but keeps kKeyA from its
    // earlier entry.
    ASSERT_TRUE(m_settings.RememberLatestHost(Host("a", "pw", 1, 2)));
    EXPECT_NE(ReadFile(SettingsPath()).find("<fingerprint>" + kKeyB + "</fingerprint>"), std::string::npos);

    // Reads both lists in order, host manager first, each up to the first index that is refused.
    const auto read = [this](CSettingsFile& settings) {
        std::vector<HostEntry> entries;
        HostEntry entry;
        for (int32_t i = 0; settings.GetHostManagerEntry(i, entry); ++i) {
            entries.push_back(entry);
        }
        // The assignment clears the struct before each read, because a latest host does not set
        // the name and "B" from the first loop could otherwise remain.
        for (int32_t i = 0; settings.GetLatestHost(i, entry = HostEntry{}); ++i) {
            entries.push_back(entry);
        }
        return entries;
    };
    CSettingsFile reread(KeyPath());
    ASSERT_TRUE(reread.Load(SettingsPath()));
    EXPECT_EQ(read(reread),
              (std::vector<HostEntry>{WithKey(Host("a", "pw", 1, 2, "A"), kKeyB), Host("b", "", 3, 4, "B"),
                                      Host("c"), WithKey(Host("a", "pw", 1, 2), kKeyA)}));

    EXPECT_FALSE(reread.SetHostFingerprint(Host("a", "pw", 1, 2), "not a key"));
    // Both lists hold this host. The host manager entry has kKeyB already, and the latest entry
    // changes from kKeyA to kKeyB without losing its place. Loading a third object shows that the
    // call also saved the file.
    ASSERT_TRUE(reread.SetHostFingerprint(Host("a", "pw", 1, 2, "names do not count"), kKeyB));
    CSettingsFile changed(KeyPath());
    ASSERT_TRUE(changed.Load(SettingsPath()));
    EXPECT_EQ(read(changed),
              (std::vector<HostEntry>{WithKey(Host("a", "pw", 1, 2, "A"), kKeyB), Host("b", "", 3, 4, "B"),
                                      Host("c"), WithKey(Host("a", "pw", 1, 2), kKeyB)}));
}

// Files written before fingerprints were kept load as before, and a fingerprint that is not one
// is ignored without losing anything else of its entry.
TEST_F(HostListTest, AFingerprintThatIsNoneIsIgnored)
{
    struct Case {
        const char* name;
        std::string element;
    };
    // The near misses are one step off a valid key: substr(3) drops the first pair and its colon
    // and leaves 31 pairs, ":00" makes 33, and "G1" keeps the length but is not hex.
    const std::vector<Case> cases = {
        {"older file", ""},
        {"empty", "<fingerprint/>"},
        {"words", "<fingerprint>the key of the club</fingerprint>"},
        {"short", "<fingerprint>" + kKeyA.substr(3) + "</fingerprint>"},
        {"long", "<fingerprint>" + kKeyA + ":00</fingerprint>"},
        {"not hex", "<fingerprint>" + std::string(kKeyA).replace(0, 2, "G1") + "</fingerprint>"},
        {"markup", "<fingerprint><b>" + kKeyA + "</b></fingerprint>"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string host = "<host name=\"n\"><address>h</address><password>p</password><port>7</port>"
                                 "<soundport>8</soundport>" +
                                 test.element + "</host>";
        WriteFile(SettingsPath(),
                  Document("<hostmanager>" + host + "</hostmanager><latesthosts>" + host + "</latesthosts>"));
        CSettingsFile settings(KeyPath());
        ASSERT_TRUE(settings.Load(SettingsPath()));
        HostEntry entry;
        ASSERT_TRUE(settings.GetHostManagerEntry(0, entry));
        // Host() leaves the fingerprint empty, so equality proves that the bad value was dropped
        // and the other fields were kept.
        EXPECT_EQ(entry, Host("h", "p", 7, 8, "n"));
        ASSERT_TRUE(settings.GetLatestHost(0, entry));
        EXPECT_EQ(entry, Host("h", "p", 7, 8, "n"));
    }
}

TEST_F(HostListTest, MissingListsAreEmpty)
{
    // Neither created nor loaded, so this object has no lists at all. Counts must be 0 and lookups
    // must fail, even for the empty name, which would match an entry without a name.
    CSettingsFile empty(KeyPath());
    EXPECT_EQ(empty.GetHostManagerCount(), 0);
    EXPECT_EQ(empty.GetLatestHostCount(), 0);
    EXPECT_FALSE(empty.HostManagerEntryExists(""));
    EXPECT_FALSE(empty.RemoveLatestHost(Host("x")));
}

} // namespace
} // namespace parlavox::test
