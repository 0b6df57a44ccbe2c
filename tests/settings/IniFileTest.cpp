/*
 * Checks the reader for INI files: how lines are split into sections, keys and values, how text
 * turns into integers and booleans, and when a default takes effect. The helper writes the content
 * and constructs the reader from its path, and the lookups then run on that object. A missing file
 * counts as readable and empty, whereas a path that is no regular file, or a file beyond the size
 * limit, makes the reader unreadable.
 */
#include "settings/IniFile.h"

#include "SettingsTestFolder.h"

#include <sys/stat.h>

namespace parlavox::test {
namespace {

class IniFileTest : public SettingsTestFolder {
protected:
    CIniFile Ini(const std::string& content)
    {
        WriteFile(IniPath(), content);
        return CIniFile(IniPath());
    }
};

TEST_F(IniFileTest, ReadsLikeThePrivateProfileCalls)
{
    const CIniFile ini = Ini("; a comment\r\n"
                             "orphan=before any section\r\n"
                             "[General]\r\n"
                             "  Nickname =  guest  \r\n"
                             ";Key=commented\r\n"
                             "Quoted=\" spaced \"\r\n"
                             "Single='x'\r\n"
                             "Half=\"open\r\n"
                             "Inline=value ; not a comment\r\n"
                             "Empty=\r\n"
                             "NoEquals\r\n"
                             "Nickname=second\n"
                             "[ Sound System ]\n"
                             "SoundOutputVolume=200\r"
                             "[general]\n"
                             "Extra=in the repeated section\n");
    ASSERT_TRUE(ini.IsReadable());
    // Section and key are matched without regard to letter case, blanks around key and value are
    // dropped, and the first of two equal keys wins, so "second" is not seen.
    EXPECT_EQ(ini.ReadString("general", "NICKNAME", "d"), "guest");
    EXPECT_EQ(ini.ReadString("General", "Key", "d"), "d");
    // Blanks inside the quotes survive because trimming happens outside them. A quote without its
    // partner, as in Half, stays part of the value.
    EXPECT_EQ(ini.ReadString("General", "Quoted", "d"), " spaced ");
    EXPECT_EQ(ini.ReadString("General", "Single", "d"), "x");
    EXPECT_EQ(ini.ReadString("General", "Half", "d"), "\"open");
    EXPECT_EQ(ini.ReadString("General", "Inline", "d"), "value ; not a comment");
    EXPECT_EQ(ini.ReadString("General", "Empty", "d"), "d");
    EXPECT_EQ(ini.ReadString("General", "NoEquals", "d"), "d");
    EXPECT_EQ(ini.ReadString("General", "orphan", "d"), "d");
    EXPECT_EQ(ini.ReadString("General", "Extra", "d"), "d") << "only the first section of a name counts";
    EXPECT_EQ(ini.ReadInteger("sound system", "SoundOutputVolume", -1), 200);
    EXPECT_EQ(ini.ReadString("Missing", "Nickname", "d"), "d");
}

TEST_F(IniFileTest, ValuesAreCutTo299Characters)
{
    const CIniFile ini = Ini("[S]\nLong=" + std::string(400, 'x') + "\n");
    EXPECT_EQ(ini.ReadString("S", "Long", ""), std::string(299, 'x'));
    // The limit applies to the default as well: 300 characters go in and 299 come out.
    EXPECT_EQ(ini.ReadString("S", "None", std::string(300, 'd')), std::string(299, 'd'));
}

TEST_F(IniFileTest, IntegersReadAsAtolWithTheDefaultForAMissingKey)
{
    const CIniFile ini = Ini("[S]\nA=12abc\nB=\nC= -3\nD=x\nE=99999999999\n");
    EXPECT_EQ(ini.ReadInteger("S", "A", -1), 12);
    // An empty value reads as 0 here, while ReadString gives the default for one; the integer
    // default is for a missing key. Digits are read up to the first other character, and a number
    // too large for 32 bits stops at INT32_MAX.
    EXPECT_EQ(ini.ReadInteger("S", "B", -1), 0);
    EXPECT_EQ(ini.ReadInteger("S", "C", -1), -3);
    EXPECT_EQ(ini.ReadInteger("S", "D", -1), 0);
    EXPECT_EQ(ini.ReadInteger("S", "E", -1), INT32_MAX);
    EXPECT_EQ(ini.ReadInteger("S", "Missing", -1), -1);
}

TEST_F(IniFileTest, BooleansLookAtTheFirstCharacter)
{
    const CIniFile ini = Ini("[S]\nOff=Off\nNo=No\nOne=1\nZero=0\nYes=yes\nOn=on\nTrue=true\nEmpty=\n");
    // The first character decides, so "Off" is true like "On", and "True" is false because T is
    // not among the letters taken as true. The defaults are the opposite of the expected value
    // except for Empty and Missing, where the default itself is expected.
    const struct {
        const char* key;
        bool defaultValue;
        bool expected;
    } cases[] = {{"Off", false, true},  {"No", true, false},   {"One", false, true},
                 {"Zero", true, false}, {"Yes", false, true},  {"On", false, true},
                 {"True", true, false}, {"Empty", true, true}, {"Missing", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ini.ReadBoolean("S", c.key, c.defaultValue), c.expected);
    }
}

TEST_F(IniFileTest, AMissingFileReadsAsEmptyAndAnEmptyNameReadsNothing)
{
    const CIniFile missing(Folder() / "absent.ini");
    EXPECT_TRUE(missing.IsReadable());
    EXPECT_EQ(missing.ReadString("S", "K", "d"), "d");
    EXPECT_EQ(missing.ReadInteger("S", "K", 7), 7);

    // With no file name the string default is not used and the integer is 0, but a boolean still
    // gets its default, as it does for an empty value.
    const CIniFile unnamed{std::filesystem::path()};
    EXPECT_EQ(unnamed.ReadString("S", "K", "d"), "");
    EXPECT_EQ(unnamed.ReadInteger("S", "K", 7), 0);
    EXPECT_TRUE(unnamed.ReadBoolean("S", "K", true));
}

TEST_F(IniFileTest, AFileThatIsNoRegularFileOrTooLongIsUnreadable)
{
    // Opening a FIFO for reading normally waits for a writer, so a reader that did this would hang
    // the test instead of failing it.
    ASSERT_EQ(::mkfifo(IniPath().c_str(), 0600), 0);
    EXPECT_FALSE(CIniFile(IniPath()).IsReadable());
    // The FIFO has to go first, or WriteFile would open it and wait for a reader.
    std::filesystem::remove(IniPath());
    WriteFile(IniPath(), "");
    // Grows the empty file to one byte over the limit without writing the content.
    std::filesystem::resize_file(IniPath(), CIniFile::kMaxFileBytes + 1);
    EXPECT_FALSE(CIniFile(IniPath()).IsReadable());
    EXPECT_FALSE(CIniFile(Folder()).IsReadable());
}

TEST_F(IniFileTest, AUtf8ByteOrderMarkIsSkipped)
{
    // If the three mark bytes were kept, the first line would not start with "[" and the section
    // would not be found.
    const CIniFile ini = Ini("\xEF\xBB\xBF[General]\nNickname=bom\n");
    EXPECT_EQ(ini.ReadString("General", "Nickname", ""), "bom");
}

} // namespace
} // namespace parlavox::test
