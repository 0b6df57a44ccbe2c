/*
 * Drives LoadSettingsAtStartup with the prompt passed straight in, so the questions and the
 * failure messages both end up in the ScriptedPrompt. Each test puts the settings path into one
 * state, runs the load once, then checks the recorded texts, the nickname and the file's bytes.
 * SetNickname serves as the probe for saving: true when the change reached the file, false when
 * the run has no file it may write.
 */
#include "settings/SettingsStartup.h"

#include "common/Prompt.h"
#include "settings/SettingsFile.h"

#include "SettingsTestFolder.h"

namespace parlavox::test {
namespace {

// Answers questions with a fixed answer and records what it was shown.
class ScriptedPrompt final : public IPrompt {
public:
    explicit ScriptedPrompt(bool answer) : m_answer(answer) {}
    void ShowMessage(const std::string& text, PromptIcon) override { messages.push_back(text); }
    bool AskYesNo(const std::string& text) override
    {
        questions.push_back(text);
        return m_answer;
    }

    std::vector<std::string> messages;
    std::vector<std::string> questions;

private:
    bool m_answer;
};

// Includes the carriage return and line feed, so a change of the line break fails the tests as
// well.
const char* const kQuestion = "Unable to load the \"Parlavox.xml\" settings file.\r\nCreate a new one?";
const char* const kDefaultBytes = "<?xml version=\"1.0\" ?>\n<parlavox version=\"1.1\"/>\n";

// The settings object knows just the key file at first; each test names the settings file when it
// loads.
class SettingsStartupTest : public SettingsTestFolder {
protected:
    CSettingsFile m_settings{KeyPath()};
};

TEST_F(SettingsStartupTest, AMissingFileIsCreatedWithTheDefaultDocument)
{
    ScriptedPrompt prompt(true);
    LoadSettingsAtStartup(m_settings, SettingsPath(), prompt);
    EXPECT_TRUE(prompt.messages.empty());
    // The prompt would have said yes, so an empty list proves that a missing file is created
    // without asking.
    EXPECT_TRUE(prompt.questions.empty());
    EXPECT_EQ(ReadFile(SettingsPath()), kDefaultBytes);
    EXPECT_TRUE(m_settings.SetNickname("x"));
}

TEST_F(SettingsStartupTest, AFileThatCannotBeCreatedIsReportedAndSettersFail)
{
    ScriptedPrompt prompt(true);
    LoadSettingsAtStartup(m_settings, Folder() / "no-such-folder" / "Parlavox.xml", prompt);
    EXPECT_EQ(prompt.messages,
              std::vector<std::string>({"Error creating the settings file \"Parlavox.xml\""}));
    EXPECT_FALSE(m_settings.SetNickname("x"));
    // The setter reported failure, yet the getter gives the new value: memory changes even when
    // saving does not work.
    EXPECT_EQ(m_settings.GetNickname(), "x");
}

TEST_F(SettingsStartupTest, AGoodFileIsLoadedWithoutQuestions)
{
    WriteFile(SettingsPath(), Document("<general><nickname>me</nickname></general>"));
    ScriptedPrompt prompt(true);
    LoadSettingsAtStartup(m_settings, SettingsPath(), prompt);
    EXPECT_TRUE(prompt.questions.empty());
    EXPECT_EQ(m_settings.GetNickname(), "me");
}

TEST_F(SettingsStartupTest, ADamagedFileIsReplacedOnYes)
{
    // The general element is never closed, so the end tag of the root does not match and parsing
    // fails.
    WriteFile(SettingsPath(), "<parlavox><general></parlavox>");
    ScriptedPrompt prompt(true);
    LoadSettingsAtStartup(m_settings, SettingsPath(), prompt);
    EXPECT_EQ(prompt.questions, std::vector<std::string>({kQuestion}));
    EXPECT_TRUE(prompt.messages.empty());
    EXPECT_EQ(ReadFile(SettingsPath()), kDefaultBytes);
    EXPECT_TRUE(m_settings.SetNickname("x"));
}

TEST_F(SettingsStartupTest, ADamagedFileIsLeftAloneOnNo)
{
    const std::string damaged = "<parlavox><general><nickname>me</nickname></parlavox>";
    WriteFile(SettingsPath(), damaged);
    ScriptedPrompt prompt(false);
    LoadSettingsAtStartup(m_settings, SettingsPath(), prompt);
    EXPECT_EQ(prompt.questions, std::vector<std::string>({kQuestion}));
    EXPECT_EQ(m_settings.GetNickname(), "") << "the run starts from an empty document";
    // After No the file is off limits for the whole run, or the first change would replace what
    // the user kept.
    EXPECT_FALSE(m_settings.SetNickname("x"));
    EXPECT_EQ(ReadFile(SettingsPath()), damaged);
}

TEST_F(SettingsStartupTest, ReplacingADamagedFileThatCannotBeWrittenIsReported)
{
    // A folder in the place of the file cannot be read as XML nor replaced by a file.
    std::filesystem::create_directory(SettingsPath());
    WriteFile(SettingsPath() / "inside", "x");
    ScriptedPrompt prompt(true);
    LoadSettingsAtStartup(m_settings, SettingsPath(), prompt);
    EXPECT_EQ(prompt.questions, std::vector<std::string>({kQuestion}));
    // The text differs from the one for a missing file that cannot be created, so the two failures
    // can be told apart.
    EXPECT_EQ(prompt.messages, std::vector<std::string>({"Unable to create settings file"}));
    EXPECT_FALSE(m_settings.SetNickname("x"));
}

TEST_F(SettingsStartupTest, AnEmptyFileIsUsedWithoutAsking)
{
    WriteFile(SettingsPath(), "");
    ScriptedPrompt prompt(true);
    LoadSettingsAtStartup(m_settings, SettingsPath(), prompt);
    EXPECT_TRUE(prompt.questions.empty());
    EXPECT_TRUE(prompt.messages.empty());
    ASSERT_TRUE(m_settings.SetNickname("x"));
    // Looks for the element alone, which leaves the layout of the rest of the document free.
    EXPECT_NE(ReadFile(SettingsPath()).find("<nickname>x</nickname>"), std::string::npos);
}

} // namespace
} // namespace parlavox::test
