#include "settings/AtomicFile.h"
#include "settings/SettingsFile.h"
#include "support/FailureText.h"

#include "SettingsTestFolder.h"

#include <string>
#include <unistd.h>
#include <vector>

namespace parlavox::test {
namespace {

class AtomicSaveTest : public SettingsTestFolder {
protected:
    size_t EntriesInFolder() const
    {
        size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Folder())) {
            ++count;
        }
        return count;
    }
};

TEST_F(AtomicSaveTest, SaveReplacesTheFileWithMode0600AndLeavesNothingBehind)
{
    WriteFile(SettingsPath(), Document("<general><nickname>old</nickname></general>"));
    std::filesystem::permissions(SettingsPath(), std::filesystem::perms(0644));
    CSettingsFile settings(KeyPath());
    ASSERT_TRUE(settings.Load(SettingsPath()));
    ASSERT_TRUE(settings.Set(setting::kNickname, "new"));
    EXPECT_EQ(ModeOf(SettingsPath()), 0600u);
    EXPECT_EQ(EntriesInFolder(), 1u);
    CSettingsFile reread(KeyPath());
    ASSERT_TRUE(reread.Load(SettingsPath()));
    EXPECT_EQ(reread.Get(setting::kNickname), "new");
}

// The temporary file's name (the settings name plus 8 characters) is too long for the file
// system while the settings file's own name is not, so the save fails before the rename. This
// works for every user, root included.
TEST_F(AtomicSaveTest, TheOldFileSurvivesASaveThatFails)
{
    const std::filesystem::path path = Folder() / (std::string(250, 'p') + ".xml");
    const std::string old = Document("<general><nickname>old</nickname></general>");
    WriteFile(path, old);
    CSettingsFile settings(KeyPath());
    ASSERT_TRUE(settings.Load(path));

    EXPECT_FALSE(settings.Set(setting::kNickname, "new"));
    const Result<void> saved = settings.Save();
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.GetFailure().message.find("temporary"), std::string::npos) << saved.GetFailure().message;
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(EntriesInFolder(), 1u);
    EXPECT_EQ(settings.Get(setting::kNickname), "new") << "the document keeps the change";
}

TEST_F(AtomicSaveTest, TheOldFileSurvivesASaveIntoAReadOnlyFolder)
{
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes into read-only folders";
    }
    const std::string old = Document("<general><nickname>old</nickname></general>");
    WriteFile(SettingsPath(), old);
    CSettingsFile settings(KeyPath());
    ASSERT_TRUE(settings.Load(SettingsPath()));
    std::filesystem::permissions(Folder(), std::filesystem::perms(0500));
    EXPECT_FALSE(settings.Set(setting::kNickname, "new"));
    std::filesystem::permissions(Folder(), std::filesystem::perms::owner_all);
    EXPECT_EQ(ReadFile(SettingsPath()), old);
    EXPECT_EQ(EntriesInFolder(), 1u);
}

TEST_F(AtomicSaveTest, CreateNeverReplacesAFile)
{
    const std::filesystem::path path = Folder() / "made-once";
    const Result<void> first = CreateFileAtomically(path, "first", 0600);
    ASSERT_TRUE(first) << test::MessageOf(first);
    EXPECT_EQ(test::MessageOf(CreateFileAtomically(path, "second", 0600)),
              "Unable to create \"" + path.string() + "\": File exists");
    EXPECT_EQ(ReadFile(path), "first");
    EXPECT_EQ(EntriesInFolder(), 1u);
}

TEST_F(AtomicSaveTest, ASaveIntoAMissingFolderFails)
{
    const Result<void> saved = WriteFileAtomically(Folder() / "gone" / "file", "x", 0600);
    ASSERT_TRUE(saved.Failed());
    EXPECT_EQ(saved.GetFailure().cause, "No such file or directory");
}

// A save that fails (here: the folder is gone, as with a disk that went away or is full) is told
// once, not at every change; a save that works again clears it, and the next failure is told.
TEST_F(AtomicSaveTest, ASaveFailureIsToldOncePerCause)
{
    const std::filesystem::path folder = Folder() / "data";
    std::filesystem::create_directories(folder);
    CSettingsFile settings(KeyPath());
    ASSERT_TRUE(settings.CreateDefault(folder / "Parlavox.xml"));
    std::vector<std::string> told;
    settings.SetSaveFailureListener([&told](const std::string& text) { told.push_back(text); });

    std::filesystem::remove_all(folder);
    EXPECT_FALSE(settings.Set(setting::kNickname, "one"));
    EXPECT_FALSE(settings.Set(setting::kNickname, "two"));
    EXPECT_EQ(told, std::vector<std::string>({"Could not save the settings: No such file or directory"}));

    std::filesystem::create_directories(folder);
    EXPECT_TRUE(settings.Set(setting::kNickname, "three"));
    std::filesystem::remove_all(folder);
    EXPECT_FALSE(settings.Set(setting::kNickname, "four"));
    EXPECT_EQ(told.size(), 2u);

    settings.ForgetFileName(); // the start-up has told why nothing is saved
    EXPECT_FALSE(settings.Set(setting::kNickname, "five"));
    EXPECT_EQ(told.size(), 2u);
}

} // namespace
} // namespace parlavox::test
