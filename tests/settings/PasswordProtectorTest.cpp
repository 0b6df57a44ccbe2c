/*
 * Checks how passwords are sealed with a key kept in a file, and how CSettingsFile stores them.
 * Protect turns a password into text marked pvx1:, and Unprotect opens it with the same key.
 * Unmarked text is returned as it stands, while marked text that cannot be opened gives the empty
 * password and no error. The first Protect of a password that is not empty creates the key file,
 * so the order of calls in a folder matters.
 */
#include "settings/PasswordProtector.h"
#include "settings/SettingsFile.h"

#include "SettingsTestFolder.h"
#include "support/FailureText.h"

namespace parlavox::test {
namespace {

class PasswordProtectorTest : public SettingsTestFolder {
protected:
    // An empty result is also the right one for an empty password, so the EXPECT is what tells a
    // failure from that case.
    std::string ProtectOrFail(const CPasswordProtector& protector, const std::string& password)
    {
        const Result<std::string> stored = protector.Protect(password);
        EXPECT_TRUE(stored) << test::MessageOf(stored);
        return test::ValueOf(stored).value_or("");
    }
};

TEST_F(PasswordProtectorTest, RoundTripWithAKeyFileMadeOnFirstUse)
{
    CPasswordProtector protector(KeyPath());
    // Neither opening a value nor protecting an empty password may create the key file; the check
    // two lines down covers both calls.
    EXPECT_EQ(protector.Unprotect("pvx1:AAAA"), "");
    EXPECT_EQ(ProtectOrFail(protector, ""), "");
    EXPECT_FALSE(std::filesystem::exists(KeyPath())) << "nothing to protect, no key needed";

    const std::string password = "s3cret with \"quotes\" & <marks>";
    const std::string stored = ProtectOrFail(protector, password);
    EXPECT_TRUE(CPasswordProtector::IsProtected(stored));
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
    EXPECT_EQ(protector.Unprotect(stored), password);
    EXPECT_EQ(ModeOf(KeyPath()), 0600u);
    // The key is 32 bytes long. A file too short for that counts as damaged, as a later test shows
    // with "short".
    EXPECT_EQ(std::filesystem::file_size(KeyPath()), 32u);

    // A fresh nonce each time, and the same key for a second protector.
    EXPECT_NE(ProtectOrFail(protector, password), stored);
    EXPECT_EQ(CPasswordProtector(KeyPath()).Unprotect(stored), password);
}

TEST_F(PasswordProtectorTest, PlainValuesReadAsTheyStand)
{
    CPasswordProtector protector(KeyPath());
    // Near misses of the marker: cut short, in capitals, or after a space. It has to match exactly
    // from the first character, otherwise the text is taken for a plain password.
    for (const char* plain : {"", "plain", "pvx", "PVX1:abc", " pvx1:abc"}) {
        EXPECT_EQ(protector.Unprotect(plain), plain);
    }
}

TEST_F(PasswordProtectorTest, ValuesThatCannotBeOpenedReadEmpty)
{
    const std::filesystem::path otherFolder = Folder() / "other";
    std::filesystem::create_directory(otherFolder);
    CPasswordProtector other(PasswordKeyFilePath(otherFolder));
    const std::string foreign = ProtectOrFail(other, "theirs");

    CPasswordProtector mine(KeyPath());
    // The foreign value is tried twice: first while this folder has no key at all, then after the
    // next Protect has made one that does not fit.
    EXPECT_EQ(mine.Unprotect(foreign), "") << "no key file of mine yet";
    const std::string own = ProtectOrFail(mine, "mine");
    EXPECT_EQ(mine.Unprotect(foreign), "");

    std::string tampered = own;
    // Swaps one character for a letter that is sure to differ: an A becomes B, anything else
    // becomes A. Without the choice, a value that happened to hold an A there would stay intact
    // and open.
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    // In order: nothing after the marker, characters that do not decode, too little data, one
    // character changed, four cut off and four added.
    for (const std::string& damaged :
         {std::string("pvx1:"), std::string("pvx1:!!!!"), std::string("pvx1:AAAA"), tampered,
          own.substr(0, own.size() - 4), own + "AAAA"}) {
        SCOPED_TRACE(damaged);
        EXPECT_EQ(mine.Unprotect(damaged), "");
    }
    // The failed attempts leave the key as it was, so the intact value still opens.
    EXPECT_EQ(mine.Unprotect(own), "mine");
}

// A new key in place of a damaged one would make the passwords sealed with the old one unreadable
// for good, so Protect reports the file and leaves its content alone.
TEST_F(PasswordProtectorTest, ADamagedKeyFileIsNeitherUsedNorReplaced)
{
    WriteFile(KeyPath(), "short");
    CPasswordProtector protector(KeyPath());
    EXPECT_EQ(test::MessageOf(protector.Protect("pw")),
              "The password key file \"" + KeyPath().string() + "\" cannot be read or is damaged");
    EXPECT_EQ(ReadFile(KeyPath()), "short");
}

TEST_F(PasswordProtectorTest, SettingsStorePasswordsProtectedAndReadOldPlainOnes)
{
    // A plain password in the file is read as it stands, and the next SetServerPassword replaces
    // it with a sealed one in the same element.
    WriteFile(SettingsPath(), Document("<hosting><server-password>old plain</server-password></hosting>"));
    CSettingsFile settings(KeyPath());
    ASSERT_TRUE(settings.Load(SettingsPath()));
    EXPECT_EQ(settings.GetServerPassword(), "old plain");

    ASSERT_TRUE(settings.SetServerPassword("new secret"));
    const std::string saved = ReadFile(SettingsPath());
    EXPECT_EQ(saved.find("secret"), std::string::npos);
    EXPECT_NE(saved.find("<server-password>pvx1:"), std::string::npos);
    CSettingsFile reread(KeyPath());
    ASSERT_TRUE(reread.Load(SettingsPath()));
    EXPECT_EQ(reread.GetServerPassword(), "new secret");

    // Read with another key (another user's file), it is the empty password.
    CSettingsFile foreign(Folder() / "another.key");
    ASSERT_TRUE(foreign.Load(SettingsPath()));
    EXPECT_EQ(foreign.GetServerPassword(), "");
}

TEST_F(PasswordProtectorTest, APasswordThatCannotBeProtectedIsNotWritten)
{
    CSettingsFile settings(KeyPath());
    ASSERT_TRUE(settings.CreateDefault(SettingsPath()));
    // The key is damaged after the default file exists, so what fails from here on is the
    // protecting and not the creation of the settings.
    WriteFile(KeyPath(), "damaged");
    const std::string before = ReadFile(SettingsPath());
    const Result<void> password = settings.SetServerPassword("pw");
    ASSERT_FALSE(password);
    EXPECT_FALSE(password.GetFailure().message.empty());
    // Each way of storing a password has to seal it before touching the document. Otherwise a host
    // without its password would be left in the list, and the file would differ from the copy
    // taken above.
    EXPECT_FALSE(settings.AddHostManagerEntry(HostEntry{"n", "a", "pw", 1, 2}));
    EXPECT_FALSE(settings.RememberLatestHost(HostEntry{"", "a", "pw", 1, 2}));
    EXPECT_EQ(ReadFile(SettingsPath()), before);
    EXPECT_EQ(settings.GetLatestHostCount(), 0);
    // Hosts without a password need no key.
    EXPECT_TRUE(settings.RememberLatestHost(HostEntry{"", "a", "", 1, 2}));
}

} // namespace
} // namespace parlavox::test
