/*
 * Checks how the data folder is picked from environment values and how it is made on disk. The
 * choice is tested as a function of three strings, so no variable has to be set for it, while the
 * folder checks work below the fixture's own folder. The last test joins both steps through
 * PARLAVOX_HOME and derives the settings paths from the folder found.
 */
#include "settings/DataFolder.h"

#include "SettingsTestFolder.h"
#include "support/FailureText.h"

#include <cstdlib>

namespace parlavox::test {
namespace {

TEST(DataFolderChoice, FollowsTheEnvironmentInOrder)
{
    // An empty value counts as unset, and a relative XDG path is passed over: "relative/x" with
    // home "/h" gives "/h/.config/parlavox". With nothing usable the result is the empty path.
    const struct {
        const char* parlavoxHome;
        const char* xdgConfigHome;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/p", "/x", "/h", "/p"},
        {"", "/x", "/h", "/x/parlavox"},
        {nullptr, "/x", "/h", "/x/parlavox"},
        {nullptr, "", "/h", "/h/.config/parlavox"},
        {nullptr, "relative/x", "/h", "/h/.config/parlavox"},
        {nullptr, nullptr, "/h", "/h/.config/parlavox"},
        {nullptr, nullptr, "", ""},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChooseDataFolder(c.parlavoxHome, c.xdgConfigHome, c.home),
                  std::filesystem::path(c.expected));
    }
}

class DataFolderTest : public SettingsTestFolder {};

TEST_F(DataFolderTest, AMissingFolderIsMadeWithMode0700)
{
    const std::filesystem::path folder = Folder() / "config" / "parlavox";
    const Result<void> made = EnsureDataFolder(folder);
    ASSERT_TRUE(made) << test::MessageOf(made);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(ModeOf(folder), 0700u);

    // An existing folder is used as it is.
    std::filesystem::permissions(folder, std::filesystem::perms(0750));
    ASSERT_TRUE(EnsureDataFolder(folder));
    EXPECT_EQ(ModeOf(folder), 0750u);
}

TEST_F(DataFolderTest, AFileInThePlaceOfTheFolderIsAnError)
{
    const std::filesystem::path folder = Folder() / "taken";
    WriteFile(folder, "x");
    EXPECT_EQ(test::MessageOf(EnsureDataFolder(folder)),
              "The data folder \"" + folder.string() + "\" is not a folder");
}

TEST_F(DataFolderTest, TheDefaultFolderComesFromParlavoxHome)
{
    const std::filesystem::path folder = Folder() / "home";
    ASSERT_EQ(setenv("PARLAVOX_HOME", folder.c_str(), 1), 0);
    const Result<std::filesystem::path> found = DefaultDataFolder();
    // Unset before the result is asserted, because a failing ASSERT returns at once and would
    // leave the variable set for later tests in this process.
    unsetenv("PARLAVOX_HOME");
    ASSERT_TRUE(found) << test::MessageOf(found);
    EXPECT_EQ(*found, folder);
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(SettingsFilePath(*found), folder / "Parlavox.xml");
    EXPECT_EQ(LegacyIniFilePath(*found), folder / "Parlavox2.ini");
}

} // namespace
} // namespace parlavox::test
