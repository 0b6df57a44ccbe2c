// The chat extension: a line reaches the chat clients of the sender's channel only, the sender
// learns how many did not get it, the channel's kept lines are given to newcomers (bounded, on
// disk for permanent channels), the budget of chat lines, and an admin's clear.

#include "ServerFixture.h"
#include "protocol/ErrorNumbers.h"
#include "server/ChannelHistoryFolder.h"
#include "server/ServerLimits.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace parlavox::test {
namespace {

// The channelmessage lines among `lines`, as "nick: text" (history lines marked "(kept)").
std::vector<std::string> ChatOf(const std::vector<std::string>& lines)
{
    std::vector<std::string> chat;
    for (const std::string& line : lines) {
        if (WordOf(line) != cmd::ChannelMessage)
            continue;
        chat.push_back(StringField(line, "nick") + ": " + StringField(line, "text") +
                       (IntField(line, "history") == 1 ? " (kept)" : ""));
    }
    return chat;
}

class ChatTest : public ServerTest {
protected:
    void SetUp() override {}

    void Start(ServerSettings settings = {})
    {
        settings.adminPassword = "moderate";
        StartServerWith(settings);
    }

    // A user whose client uses the chat, logged in and synchronised; what it read after
    // `accepted` goes to `read`.
    std::unique_ptr<CRawClient> Chatter(std::string_view nick, std::vector<std::string>* read = nullptr)
    {
        auto client = std::make_unique<CRawClient>();
        EXPECT_TRUE(client->Prepare(hostPort, soundPort));
        EXPECT_TRUE(client->Send(BuildExtensions(ext::Chat)));
        EXPECT_TRUE(client->Send(BuildConnect(nick, "", 1, 320, 20, 6)));
        EXPECT_TRUE(client->ReadUntil(cmd::Accepted).has_value()) << nick;
        const auto lines = client->Sync();
        EXPECT_TRUE(lines.has_value());
        if (read != nullptr && lines)
            *read = *lines;
        return client;
    }

    // Says `text` and reads up to the answer; its fields, or the error's number. The lines
    // before the answer go to `before`.
    static std::string Say(CRawClient& client, std::string_view text,
                           std::vector<std::string>* before = nullptr)
    {
        EXPECT_TRUE(client.Send(BuildSay(text)));
        for (;;) {
            const auto line = client.ReadLine();
            if (!line)
                return "(nothing)";
            if (before != nullptr)
                before->push_back(*line);
            if (WordOf(*line) == cmd::Said)
                return "delivered=" + std::to_string(IntField(*line, "delivered")) +
                       " missed=" + std::to_string(IntField(*line, "missed"));
            if (WordOf(*line) == cmd::Error)
                return "error " + std::to_string(IntField(*line, "number"));
        }
    }

    std::filesystem::path TempFolder()
    {
        const auto folder = std::filesystem::temp_directory_path() /
                            ("parlavox-chat-" + std::to_string(getpid()) + "-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        m_folders.push_back(folder);
        return folder;
    }
    void TearDown() override
    {
        ServerTest::TearDown();
        for (const auto& folder : m_folders)
            std::filesystem::remove_all(folder);
    }

    // A server keeping the history of /Lobby/ on disk in `folder`.
    void StartOnDisk(const std::filesystem::path& folder)
    {
        limits.channelHistory = ChannelHistoryMode::Disk;
        limits.channelHistoryFolder = folder;
        ServerSettings settings;
        settings.channels = {{"/Lobby/", "", ""}};
        Start(settings);
    }

private:
    std::vector<std::filesystem::path> m_folders;
};

TEST_F(ChatTest, OnlyChatClientsGetTheLineAndTheSenderLearnsWhoMissedIt)
{
    Start();
    auto plain = LoggedIn("plain");
    auto alice = Chatter("alice");
    auto bob = Chatter("bob");

    std::vector<std::string> echo;
    EXPECT_EQ(Say(*alice, "two\r\nlines", &echo), "delivered=1 missed=1");
    // The sender sees its own line first, as the others do.
    EXPECT_EQ(ChatOf(echo), (std::vector<std::string>{"alice: two\r\nlines"}));
    const auto line = bob->ReadUntil(cmd::ChannelMessage);
    ASSERT_TRUE(line);
    EXPECT_EQ(IntField(*line, "from"), alice->Id());
    EXPECT_EQ(StringField(*line, "nick"), "alice");
    EXPECT_EQ(StringField(*line, "channel"), "/");
    EXPECT_EQ(StringField(*line, "text"), "two\r\nlines"); // line breaks kept, as in messages
    EXPECT_EQ(StringField(*line, "time").size(), std::string("2026-12-19T21:04:05Z").size());
    EXPECT_EQ(Say(*bob, "<b>hi</b>"), "delivered=1 missed=1");
    EXPECT_EQ(ChatOf(Pending(*alice)), (std::vector<std::string>{"bob: <b>hi</b>"}));

    // The plain client saw none of it, and the command does not exist for it.
    EXPECT_TRUE(ChatOf(Pending(*plain)).empty());
    EXPECT_EQ(Say(*plain, "hello"), "error " + std::to_string(ERR_UNKNOWN_COMMAND));

    // Another channel hears nothing of it.
    Join(*bob, "/Elsewhere/");
    EXPECT_EQ(Say(*alice, "alone?"), "delivered=0 missed=1");
    EXPECT_TRUE(ChatOf(Pending(*bob)).empty());
}

TEST_F(ChatTest, RefusedLines)
{
    Start();
    auto alice = Chatter("alice");
    struct Case {
        std::string line;
        int error;
    };
    const Case cases[] = {
        {BuildSay(""), ERR_NO_MESSAGE},
        {WithoutField(BuildSay("x"), "text"), ERR_NO_MESSAGE},
        {BuildSay(std::string(kMaxChatTextLength + 1, 'x')), ERR_NO_MESSAGE},
        {BuildClearHistory("/"), ERR_NOT_ADMIN},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.line.substr(0, 40));
        ASSERT_TRUE(alice->Send(test.line));
        EXPECT_EQ(IntField(alice->ReadUntil(cmd::Error).value_or(""), "number"), test.error);
    }
    EXPECT_EQ(Say(*alice, std::string(kMaxChatTextLength, 'x')), "delivered=0 missed=0");
}

TEST_F(ChatTest, ABurstOfLinesThenOneASecond)
{
    Start();
    auto alice = Chatter("alice");
    for (uint32_t i = 0; i < CAnnouncementBudget::kBurst; ++i)
        EXPECT_EQ(Say(*alice, "line " + std::to_string(i)), "delivered=0 missed=0") << i;
    EXPECT_EQ(Say(*alice, "one too many"), "error " + std::to_string(ERR_CHAT_TOO_FAST));
    clock.Advance(CAnnouncementBudget::kRefillMs);
    EXPECT_EQ(Say(*alice, "later"), "delivered=0 missed=0");
    EXPECT_EQ(Say(*alice, "too soon"), "error " + std::to_string(ERR_CHAT_TOO_FAST));
    // The refused lines were not kept either.
    std::vector<std::string> kept;
    auto late = Chatter("late", &kept);
    EXPECT_EQ(ChatOf(kept).size(), CAnnouncementBudget::kBurst + 1);
}

TEST_F(ChatTest, ANewcomerGetsTheNewestKeptLinesInOrder)
{
    limits.historyBounds.linesPerChannel = 3;
    Start();
    auto alice = Chatter("alice");
    Join(*alice, "/Music/");
    for (const char* text : {"one", "two", "three", "four"})
        Say(*alice, text);

    auto bob = Chatter("bob");
    Join(*bob, "/Music/");
    EXPECT_EQ(ChatOf(Pending(*bob)),
              (std::vector<std::string>{"alice: two (kept)", "alice: three (kept)", "alice: four (kept)"}));
    // A plain newcomer is given none, and the root kept nothing of the channel's lines.
    auto plain = LoggedIn("plain");
    Join(*plain, "/Music/");
    EXPECT_TRUE(ChatOf(Pending(*plain)).empty());
    std::vector<std::string> kept;
    auto inRoot = Chatter("root", &kept);
    EXPECT_TRUE(ChatOf(kept).empty());

    // A channel that goes takes its lines along: the same name later starts empty.
    Join(*alice, "/");
    Join(*bob, "/");
    Join(*plain, "/");
    Join(*bob, "/Music/");
    EXPECT_TRUE(ChatOf(Pending(*bob)).empty());
}

TEST_F(ChatTest, AnAdminClearsAChannelsKeptLines)
{
    Start();
    auto alice = Chatter("alice");
    auto admin = Chatter("admin");
    Say(*alice, "remember me");
    ASSERT_TRUE(admin->Send(BuildAdminLogin("moderate")));
    ASSERT_TRUE(admin->ReadUntil(cmd::AdminAccepted));
    const std::pair<std::string, int> refusals[] = {
        {WithoutField(BuildClearHistory("/"), "channel"), ERR_NO_CHANNEL},
        {BuildClearHistory("/Nowhere/"), ERR_CHANNEL_NOT_FOUND},
    };
    for (const auto& [line, error] : refusals) {
        ASSERT_TRUE(admin->Send(line));
        EXPECT_EQ(IntField(admin->ReadUntil(cmd::Error).value_or(""), "number"), error);
    }
    ASSERT_TRUE(admin->Send(BuildClearHistory("/")));
    EXPECT_EQ(StringField(admin->ReadUntil(cmd::HistoryCleared).value_or(""), "channel"), "/");
    EXPECT_EQ(StringField(alice->ReadUntil(cmd::HistoryCleared).value_or(""), "channel"), "/");
    EXPECT_TRUE(log.WaitFor("history of channel \"/\" cleared by admin id=2"));
    std::vector<std::string> kept;
    auto late = Chatter("late", &kept);
    EXPECT_TRUE(ChatOf(kept).empty());
    EXPECT_FALSE(kept.empty()); // what else a login brings came (the tree, the users)
}

TEST_F(ChatTest, PermanentChannelsKeepTheirLinesOnDiskAcrossARestart)
{
    const auto folder = TempFolder();
    StartOnDisk(folder);
    {
        auto alice = Chatter("alice");
        Join(*alice, "/Lobby/");
        Say(*alice, "before the restart");
        Say(*alice, "the \"last\" one");
        Join(*alice, "/Passing/");
        Say(*alice, "not kept on disk");
    }
    server.reset(); // stops at once: nothing said is lost
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    StartOnDisk(folder);
    auto bob = Chatter("bob");
    Join(*bob, "/Lobby/");
    EXPECT_EQ(ChatOf(Pending(*bob)), (std::vector<std::string>{"alice: before the restart (kept)",
                                                               "alice: the \"last\" one (kept)"}));
    Join(*bob, "/Passing/");
    EXPECT_TRUE(ChatOf(Pending(*bob)).empty());
}

TEST_F(ChatTest, ACorruptHistoryFileIsSetAsideAndTheServerStarts)
{
    const auto folder = TempFolder();
    const CChannelHistoryFolder files(folder);
    const std::string corrupt[] = {
        "garbage\r\n",
        "parlavox-channel-history version=1 channel=\"/Other/\"\r\n",
        "parlavox-channel-history version=1 channel=\"/Lobby/\"\r\nmessagedeliver from=1 message=\"x\"\r\n",
        "parlavox-channel-history version=1 channel=\"/Lobby/\"\r\nchannelmessage from=1 nick=\"a\" "
        "channel=\"/Lobby/\" time=\"t\" text=\"cut off",
    };
    const std::string setAside = "set aside as " + files.FileOf("/Lobby/").string() + ".corrupt";
    std::size_t count = 0;
    for (const std::string& text : corrupt) {
        SCOPED_TRACE(text);
        std::filesystem::create_directories(folder);
        std::ofstream(files.FileOf("/Lobby/"), std::ios::binary) << text;
        StartOnDisk(folder);
        ++count;
        EXPECT_TRUE(PollUntil(
            [&] {
                return std::ranges::count_if(log.Lines(), [&](const std::string& line) {
                           return line.find(setAside) != std::string::npos;
                       }) == static_cast<std::ptrdiff_t>(count);
            },
            std::chrono::milliseconds(kWaitMs)));
        EXPECT_TRUE(std::filesystem::exists(files.FileOf("/Lobby/").string() + ".corrupt"));
        EXPECT_FALSE(std::filesystem::exists(files.FileOf("/Lobby/")));
        auto bob = Chatter("bob");
        Join(*bob, "/Lobby/");
        EXPECT_TRUE(ChatOf(Pending(*bob)).empty());
        bob.reset();
        server.reset();
    }
}

} // namespace
} // namespace parlavox::test
