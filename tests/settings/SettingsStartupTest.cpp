/*
 * Checks what start-up makes of the settings path: a missing, good, damaged or empty file, one
 * that cannot be created, or something that is no regular file. Most tests prepare the path in a
 * fresh folder, run LoadSettingsAtStartup through StartAsTheWindowDoes with a ScriptedPrompt, then
 * compare what the prompt recorded, the bytes on disk and the result of a Set. That result tells
 * whether changes reach the file, since a run without a usable file keeps them in memory. The last
 * test calls KeepDamagedSettingsFile directly, without a prompt.
 */
#include "settings/SettingsStartup.h"

#include "common/Prompt.h"
#include "support/FailureText.h"
#include "settings/SettingsFile.h"

#include "SettingsTestFolder.h"

#include <iterator>
#include <regex>
#include <sys/stat.h>
#include <vector>

namespace parlavox::test {
namespace {

// Answers questions with a fixed answer and records what it was shown.
class ScriptedPrompt final : public IPrompt {
public:
    explicit ScriptedPrompt(bool answer) : m_answer(answer) {}
    void ShowMessage(const std::string& text, PromptIcon) override { messages.push_back(text); }
    bool AskYesNo(const std::string& text) override
    {
        // Recorded before the answer goes out, so a test can check the wording as well as how
        // often it was asked.
        questions.push_back(text);
        return m_answer;
    }

    std::vector<std::string> messages;
    std::vector<std::string> questions;

private:
    bool m_answer;
};

// Written out apart from kDamagedSettingsQuestion, which the start-up passes to the prompt, so a
// change of that wording fails the tests below.
const char* const kQuestion = "Unable to load the \"Parlavox.xml\" settings file.\r\nCreate a new one?";

// As the window runs the start-up: the question and the failure go to its prompt.
void StartAsTheWindowDoes(CSettingsFile& settings, const std::filesystem::path& fileName, ScriptedPrompt& prompt)
{
    // The load is an argument and so finishes first; a question is therefore answered before a
    // failure message can appear.
    ShowIfFailed(
        prompt,
        LoadSettingsAtStartup(settings, fileName, [&prompt] { return prompt.AskYesNo(kDamagedSettingsQuestion); }),
        PromptIcon::Error);
}
const char* const kDefaultBytes = "<?xml version=\"1.0\" ?>\n<parlavox version=\"1.1\"/>\n";

class SettingsStartupTest : public SettingsTestFolder {
protected:
    CSettingsFile m_settings{KeyPath()};
};

TEST_F(SettingsStartupTest, AMissingFileIsCreatedWithTheDefaultDocument)
{
    ScriptedPrompt prompt(true);
    StartAsTheWindowDoes(m_settings, SettingsPath(), prompt);
    EXPECT_TRUE(prompt.messages.empty());
    EXPECT_TRUE(prompt.questions.empty());
    EXPECT_EQ(ReadFile(SettingsPath()), kDefaultBytes);
    EXPECT_TRUE(m_settings.Set(setting::kNickname, "x"));
}

TEST_F(SettingsStartupTest, AFileThatCannotBeCreatedIsReportedAndSettersFail)
{
    ScriptedPrompt prompt(true);
    // The parent folder is missing, and the expected failure shows that start-up does not make it.
    StartAsTheWindowDoes(m_settings, Folder() / "no-such-folder" / "Parlavox.xml", prompt);
    EXPECT_EQ(prompt.messages,
              std::vector<std::string>({"Error creating the settings file \"Parlavox.xml\""}));
    EXPECT_FALSE(m_settings.Set(setting::kNickname, "x"));
    // The failed save does not undo the change: the new value stays in memory for the rest of the
    // run.
    EXPECT_EQ(m_settings.Get(setting::kNickname), "x");
}

TEST_F(SettingsStartupTest, AGoodFileIsLoadedWithoutQuestions)
{
    WriteFile(SettingsPath(), Document("<general><nickname>me</nickname></general>"));
    ScriptedPrompt prompt(true);
    StartAsTheWindowDoes(m_settings, SettingsPath(), prompt);
    EXPECT_TRUE(prompt.questions.empty());
    EXPECT_EQ(m_settings.Get(setting::kNickname), "me");
}

TEST_F(SettingsStartupTest, ADamagedFileIsReplacedOnYes)
{
    WriteFile(SettingsPath(), "<parlavox><general></parlavox>");
    ScriptedPrompt prompt(true);
    StartAsTheWindowDoes(m_settings, SettingsPath(), prompt);
    // Comparing the whole vector also proves that the question came exactly once.
    EXPECT_EQ(prompt.questions, std::vector<std::string>({kQuestion}));
    EXPECT_TRUE(prompt.messages.empty());
    EXPECT_EQ(ReadFile(SettingsPath()), kDefaultBytes);
    EXPECT_TRUE(m_settings.Set(setting::kNickname, "x"));
}

TEST_F(SettingsStartupTest, ADamagedFileIsLeftAloneOnNo)
{
    // The nickname is readable ahead of the mismatched end tag, so the check for an empty one
    // below proves that nothing parsed before the error gets into the run.
    const std::string damaged = "<parlavox><general><nickname>me</nickname></parlavox>";
    WriteFile(SettingsPath(), damaged);
    ScriptedPrompt prompt(false);
    StartAsTheWindowDoes(m_settings, SettingsPath(), prompt);
    EXPECT_EQ(prompt.questions, std::vector<std::string>({kQuestion}));
    EXPECT_EQ(m_settings.Get(setting::kNickname), "") << "the run starts from an empty document";
    // No also stops saving; a Set that reached the disk would overwrite the file the user chose to
    // keep.
    EXPECT_FALSE(m_settings.Set(setting::kNickname, "x"));
    EXPECT_EQ(ReadFile(SettingsPath()), damaged);
}

TEST_F(SettingsStartupTest, ReplacingADamagedFileThatCannotBeWrittenIsReported)
{
    // A folder in the place of the file cannot be read as XML nor replaced by a file.
    std::filesystem::create_directory(SettingsPath());
    // Content makes the folder non-empty, so a plain remove of the path fails too, where an empty
    // folder would go.
    WriteFile(SettingsPath() / "inside", "x");
    ScriptedPrompt prompt(true);
    StartAsTheWindowDoes(m_settings, SettingsPath(), prompt);
    EXPECT_EQ(prompt.questions, std::vector<std::string>({kQuestion}));
    EXPECT_EQ(prompt.messages, std::vector<std::string>({"Unable to create settings file"}));
    EXPECT_FALSE(m_settings.Set(setting::kNickname, "x"));
}

TEST_F(SettingsStartupTest, AnEmptyFileIsUsedWithoutAsking)
{
    WriteFile(SettingsPath(), "");
    ScriptedPrompt prompt(true);
    StartAsTheWindowDoes(m_settings, SettingsPath(), prompt);
    EXPECT_TRUE(prompt.questions.empty());
    EXPECT_TRUE(prompt.messages.empty());
    // Zero bytes count as a fresh start and not as damage, so the file has to accept changes at
    // once.
    ASSERT_TRUE(m_settings.Set(setting::kNickname, "x"));
    EXPECT_NE(ReadFile(SettingsPath()).find("<nickname>x</nickname>"), std::string::npos);
}

// The files a crash, a stray write or a wrong name leave in the place of the settings: each is
// asked about; Yes keeps a regular file beside the new one, No leaves it as it is.
TEST_F(SettingsStartupTest, EveryFileThatIsNoSettingsDocumentIsAskedAboutAndKeptOnYes)
{
    struct Case {
        const char* name;
        std::string content; // the file's bytes; empty: a FIFO
        // Whether Yes must leave a copy: a FIFO holds no bytes worth keeping.
        bool kept;
    };
    // The NUL cases give a length, because a string built from a plain literal would end at its
    // first NUL.
    const std::vector<Case> cases = {
        {"NUL bytes", std::string(512, '\0'), true},
        {"NUL bytes before a document", std::string(8, '\0') + Document("<general/>"), true},
        {"not XML", "nickname=me\n", true},
        {"no element", "<?xml version=\"1.0\" ?>\n<!-- parlavox -->\n", true},
        {"broken", "<parlavox><general></parlavox>", true},
        {"FIFO", "", false},
    };
    for (const bool yes : {true, false}) {
        for (const Case& test : cases) {
            SCOPED_TRACE(std::string(test.name) + (yes ? ", yes" : ", no"));
            // The fixture makes one folder per test, but this loop runs twelve rounds (two
            // answers, six cases); without a clean start the copies of one round would be counted
            // in the next.
            std::filesystem::remove_all(Folder());
            std::filesystem::create_directories(Folder());
            if (test.content.empty()) {
                // Nothing writes to this FIFO, so a start-up that opened it for a blocking read
                // would hang here.
                ASSERT_EQ(::mkfifo(SettingsPath().c_str(), 0600), 0);
            } else {
                WriteFile(SettingsPath(), test.content);
            }
            CSettingsFile settings(KeyPath());
            ScriptedPrompt prompt(yes);
            StartAsTheWindowDoes(settings, SettingsPath(), prompt);
            EXPECT_EQ(prompt.questions, std::vector<std::string>({kQuestion}));
            EXPECT_TRUE(prompt.messages.empty());
            std::vector<std::filesystem::path> damaged;
            for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
                if (entry.path().filename().string().starts_with("Parlavox.xml.damaged-")) {
                    damaged.push_back(entry.path());
                }
            }
            if (!yes) {
                EXPECT_TRUE(damaged.empty());
                EXPECT_FALSE(settings.Set(setting::kNickname, "x"));
                // Reading the FIFO back would block the test itself.
                if (!test.content.empty()) {
                    EXPECT_EQ(ReadFile(SettingsPath()), test.content);
                }
                continue;
            }
            EXPECT_EQ(ReadFile(SettingsPath()), kDefaultBytes);
            EXPECT_TRUE(settings.Set(setting::kNickname, "x"));
            // Has to be an ASSERT, as damaged[0] is read next.
            ASSERT_EQ(damaged.size(), test.kept ? 1u : 0u);
            if (test.kept) {
                EXPECT_EQ(ReadFile(damaged[0]), test.content);
                // regex_match takes the whole name: an ending of 12345678-123456 fits, one with
                // anything after it does not.
                EXPECT_TRUE(std::regex_match(damaged[0].filename().string(),
                                             std::regex(R"(Parlavox\.xml\.damaged-\d{8}-\d{6})")));
            }
        }
    }
}

TEST_F(SettingsStartupTest, AnEarlierDamagedCopyIsNeverOverwritten)
{
    // The rounds follow without a pause, so names built from the clock alone could repeat; each
    // copy still needs its own path.
    for (const char* content : {"first", "second", "third"}) {
        WriteFile(SettingsPath(), content);
        const Result<std::filesystem::path> kept = KeepDamagedSettingsFile(SettingsPath());
        ASSERT_TRUE(kept && !kept->empty()) << test::MessageOf(kept);
        EXPECT_EQ(ReadFile(*kept), content);
    }
    // Three entries mean the file was moved: had it been copied, the settings file itself would be
    // a fourth.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(Folder()), std::filesystem::directory_iterator()),
        3);
}

} // namespace
} // namespace parlavox::test
