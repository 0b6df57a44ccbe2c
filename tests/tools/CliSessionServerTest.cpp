// A parlavox-cli session against the real server in the same process, with a raw line client
// as the other user: what the session prints of users whom it saw only for a moment.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "audio/soundlib/VirtualDevice.h"
#include "protocol/Commands.h"
#include "security/KnownServers.h"
#include "server/ServerOptions.h"
#include "server/ServerThread.h"
#include "support/PollUntil.h"
#include "support/RawClient.h"
#include "support/TestFingerprint.h"
#include "tools/CliSession.h"

namespace parlavox {
namespace {

// An output stream the session writes on its thread while the test reads what it wrote so far.
class CSharedText final : public std::streambuf {
public:
    std::string Text() const
    {
        const std::lock_guard lock(m_lock);
        return m_text;
    }
    // Waits for `part` to be written at or after `from`.
    bool WaitFor(const std::string& part, std::size_t from = 0) const
    {
        return test::PollUntil([&] { return Text().find(part, from) != std::string::npos; },
                               std::chrono::milliseconds(test::kWaitMs));
    }

    // While stalled, a write waits, as one to a pipe that nobody reads does.
    void Stall()
    {
        const std::lock_guard lock(m_lock);
        m_stalled = true;
    }
    void Flow()
    {
        {
            const std::lock_guard lock(m_lock);
            m_stalled = false;
        }
        m_flowing.notify_all();
    }

protected:
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof()) {
            std::unique_lock lock(m_lock);
            m_flowing.wait(lock, [this] { return !m_stalled; });
            m_text.push_back(static_cast<char>(c));
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize count) override
    {
        std::unique_lock lock(m_lock);
        m_flowing.wait(lock, [this] { return !m_stalled; });
        m_text.append(s, static_cast<std::size_t>(count));
        return count;
    }

private:
    mutable std::mutex m_lock; // guards m_text and m_stalled
    std::condition_variable m_flowing;
    std::string m_text;
    bool m_stalled = false;
};

// A session in JSON logged in to a server of its own; its standard input is a pipe the test
// holds open until it ends the input.
class CliSessionWithServer : public ::testing::Test {
protected:
    // `adjust` may change the options once the server's ports are in them.
    void StartSession(const std::string& nick, bool reconnect = false,
                      const std::function<void(CliOptions&)>& adjust = {})
    {
        ASSERT_TRUE(server.Core().Start("Test", "", 0, 0));
        ASSERT_EQ(::pipe(input), 0);
        CliOptions options;
        options.host = "127.0.0.1";
        options.port = server.Core().GetHostPort();
        options.soundPort = server.Core().GetSoundPort();
        options.nick = nick;
        options.json = true;
        options.reconnect = reconnect;
        options.join = reconnect ? "/Back/" : "";
        if (adjust) {
            adjust(options);
        }
        CliSessionEnvironment environment;
        environment.timing.reconnectFirstWait = 100;
        environment.timing.reconnectMaxWait = 400;
        environment.device = std::make_shared<CVirtualDevice>(CVirtualDevice::Clock::Stepped);
        session = std::make_unique<CCliSession>(options, out, err, input[0], environment);
        run = std::thread([this] { status = session->Run(); });
        ASSERT_TRUE(text.WaitFor("\"event\": \"logged-in\"")) << text.Text();
    }

    // One line of standard input.
    void Type(const std::string& line)
    {
        const std::string bytes = line + "\n";
        ASSERT_EQ(::write(input[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Ends the input, which ends the session, and waits for it.
    void EndInput()
    {
        CloseInputEnd(1);
        run.join();
    }

    void TearDown() override
    {
        text.Flow();
        if (run.joinable()) {
            session->RequestStop();
            run.join();
        }
        CloseInputEnd(1);
        CloseInputEnd(0);
    }

    void CloseInputEnd(int end)
    {
        if (input[end] >= 0)
            ::close(input[end]);
        input[end] = -1;
    }

    // In this order: the session writes to `out`, which writes to `text`.
    CServerThread server;
    CSharedText text;
    std::ostream out{&text};
    std::ostringstream err;
    std::unique_ptr<CCliSession> session;
    int status = -1;
    int input[2] = {-1, -1};
    std::thread run;
};

// An admin bot: logs in as admin and kicks a user with a ban of his address.
TEST_F(CliSessionWithServer, AnAdminKicksWithABan)
{
    ServerSettings settings;
    settings.adminPassword = "moderate";
    server.Core().SetSettings(settings);
    test::CRawClient visitor;
    StartSession("Moderator");
    ASSERT_TRUE(visitor.Login(server.Core().GetHostPort(), server.Core().GetSoundPort(), "Visitor"));
    ASSERT_TRUE(text.WaitFor("\"nick\": \"Visitor\"")) << text.Text();
    const std::string commands = "admin moderate\nkick " + std::to_string(visitor.Id()) + " 5\n";
    ASSERT_EQ(::write(input[1], commands.data(), commands.size()), static_cast<ssize_t>(commands.size()));
    EXPECT_TRUE(text.WaitFor("{\"event\": \"admin\"}")) << text.Text();
    EXPECT_TRUE(visitor.ReadUntil(cmd::Kicked).has_value());
    test::CRawClient again;
    ASSERT_TRUE(again.Connect(server.Core().GetHostPort()));
    EXPECT_EQ(again.ReadLine(), "error number=303"); // the bot's own address too: both are 127.0.0.1
    EndInput();
}

// --trust-new-key: a server that offers no encryption any more, pinned as encrypted, is taken
// as it is now; the line names the pinned key and the pin marks the server as taken in plain.
TEST_F(CliSessionWithServer, TrustingTheNewKeyGoesOnAndPinsTheServerAsItIs)
{
    std::string folder = (std::filesystem::temp_directory_path() / "parlavox-cli-pins-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::filesystem::path pins = std::filesystem::path(folder) / kKnownServersFileName;
    const std::string pinned = test::TestFingerprint('3');
    uint16_t port = 0;
    StartSession("Trusting", false, [&](CliOptions& options) {
        port = static_cast<uint16_t>(options.port);
        options.knownServersFile = pins.string();
        options.trustNewKey = true;
        EXPECT_TRUE(RememberServer(pins, "127.0.0.1", port, {pinned, true}));
    });
    const std::string printed = text.Text();
    EXPECT_NE(printed.find("{\"event\": \"server-key-trusted\", \"reason\": \"downgrade\", \"pinned\": \"" +
                           pinned + "\"}"),
              std::string::npos)
        << printed;
    EndInput();
    EXPECT_EQ(status, kExitOk);
    CKnownServers store(pins);
    ASSERT_TRUE(store.Load());
    EXPECT_EQ(store.Find("127.0.0.1", port), (std::optional<KnownServer>{KnownServer{pinned, false}}));
    std::filesystem::remove_all(folder);
}

TEST_F(CliSessionWithServer, AUserRemovedRightAfterBeingAddedIsStillNamed)
{
    StartSession("Watcher");
    {
        // In and out at once: the client may have removed the user before the session prints
        // that it was added.
        test::CRawClient visitor;
        ASSERT_TRUE(visitor.Login(server.Core().GetHostPort(), server.Core().GetSoundPort(), "Passing"));
        visitor.Abort();
    }
    EXPECT_TRUE(text.WaitFor("\"event\": \"user-removed\"")) << text.Text();
    EndInput();

    const std::string printed = text.Text();
    EXPECT_EQ(status, kExitOk);
    EXPECT_NE(printed.find("{\"event\": \"user-added\", \"id\": "), std::string::npos) << printed;
    EXPECT_NE(printed.find("\"nick\": \"Passing\", \"channel\": \"/\""), std::string::npos) << printed;
    const std::size_t added = printed.find("\"event\": \"user-added\"");
    const std::size_t removed = printed.find("\"event\": \"user-removed\"");
    ASSERT_NE(added, std::string::npos);
    ASSERT_NE(removed, std::string::npos);
    EXPECT_LT(added, removed);
    EXPECT_NE(printed.find("\"nick\": \"Passing\"", removed), std::string::npos) << printed;
}

TEST_F(CliSessionWithServer, TheFirstEventCarriesTheVersionAndTheWelcomeIsPrintedLineByLine)
{
    ServerSettings settings;
    settings.welcome = "Welcome to the group.\nBe kind.";
    server.Core().SetSettings(settings);
    StartSession("Newcomer");
    ASSERT_TRUE(text.WaitFor("\"text\": \"Be kind.\"")) << text.Text();
    const std::string printed = text.Text();
    EXPECT_EQ(printed.rfind("{\"event\": \"started\", \"version\": 1}\n{\"event\": \"connected\"}\n", 0), 0u)
        << printed;
    const std::size_t first =
        printed.find("{\"event\": \"server-message\", \"text\": \"Welcome to the group.\"}");
    ASSERT_NE(first, std::string::npos) << printed;
    EXPECT_GT(printed.find("{\"event\": \"server-message\", \"text\": \"Be kind.\"}"), first);
    EXPECT_EQ(printed.find("\"event\": \"message\""), std::string::npos) << printed;
}

TEST_F(CliSessionWithServer, EveryRefusedCommandIsPrintedWithItsSentence)
{
    StartSession("Asker");
    test::CRawClient other;
    ASSERT_TRUE(other.Login(server.Core().GetHostPort(), server.Core().GetSoundPort(), "Other"));
    ASSERT_TRUE(text.WaitFor("\"event\": \"user-added\"")) << text.Text();
    const std::string printed = text.Text();
    const int otherId = std::stoi(printed.substr(printed.find("\"id\": ", printed.find("user-added")) + 6));
    struct Case {
        std::string command;
        int number;
        const char* sentence;
    };
    const std::vector<Case> cases = {
        {"msg 4242 anybody there?", 206, "No such user: not connected, or not in your channel"},
        {"kick " + std::to_string(otherId), 304, "Only an operator of the channel may kick users out of it"},
        {"join /Missing/Child/", 302, "That channel does not exist and cannot be created there"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.command);
        Type(test.command);
        EXPECT_TRUE(text.WaitFor("{\"event\": \"command-error\", \"number\": " + std::to_string(test.number) +
                                 ", \"text\": \"" + test.sentence + "\"}"))
            << text.Text();
    }
}

TEST_F(CliSessionWithServer, UsersAreDescribedWithTheSameNamesInEveryEvent)
{
    StartSession("Namer");
    test::CRawClient other;
    ASSERT_TRUE(other.Login(server.Core().GetHostPort(), server.Core().GetSoundPort(), "Other"));
    ASSERT_TRUE(other.Send(BuildChangeStatus(1, "out for lunch")));
    ASSERT_TRUE(text.WaitFor("\"status-message\": \"out for lunch\"")) << text.Text();
    const std::string added = text.Text().substr(text.Text().find("\"event\": \"user-added\""));
    EXPECT_NE(added.find("\"status\": \"online\", \"status-message\": \"\"}"), std::string::npos) << added;
    Type("users");
    ASSERT_TRUE(text.WaitFor("\"event\": \"users\"")) << text.Text();
    const std::string printed = text.Text();
    const std::string users = printed.substr(printed.find("\"event\": \"users\""));
    const std::string fields[] = {
        "\"status\": ", "\"status-message\": ", "\"me\": ", "\"forward\": ", "\"muted\": ", "\"volume\": "};
    const std::size_t other_at = users.find("\"nick\": \"Other\"");
    const std::size_t me_at = users.find("\"nick\": \"Namer\"");
    ASSERT_NE(other_at, std::string::npos) << users;
    ASSERT_NE(me_at, std::string::npos) << users;
    for (const std::string& field : fields) {
        const std::string me = users.substr(me_at, users.find('}', me_at) - me_at);
        const std::string them = users.substr(other_at, users.find('}', other_at) - other_at);
        EXPECT_NE(me.find(field), std::string::npos) << field << " of me: " << me;
        EXPECT_NE(them.find(field), std::string::npos) << field << " of another: " << them;
    }
    EXPECT_NE(users.find("\"status-message\": \"out for lunch\""), std::string::npos) << users;
}

TEST_F(CliSessionWithServer, AJoinHeldAfterAWrongPasswordSaysWhyItWaitsAndIsAnsweredLater)
{
    StartSession("Guesser");
    test::CRawClient owner;
    ASSERT_TRUE(owner.Login(server.Core().GetHostPort(), server.Core().GetSoundPort(), "Owner"));
    ASSERT_TRUE(owner.Send(BuildJoin("/Locked/", "key", "")));
    ASSERT_TRUE(owner.ReadUntil(cmd::Joined));
    Type("join /Locked/ guess");
    ASSERT_TRUE(text.WaitFor("\"number\": 301")) << text.Text();
    Type("join /Locked/ key");
    EXPECT_TRUE(
        text.WaitFor("{\"event\": \"join-held\", \"text\": \"The server answers the join within 1 s: "))
        << text.Text();
    EXPECT_TRUE(text.WaitFor("{\"event\": \"joined\", \"channel\": \"/Locked/\"}")) << text.Text();
}

TEST_F(CliSessionWithServer, AStalledOutputStopsTheReadingInsteadOfQueueingWithoutBound)
{
    StartSession("Stalled");
    const std::string printed = text.Text();
    const std::size_t idAt = printed.find("\"id\": ", printed.find("\"event\": \"logged-in\""));
    ASSERT_NE(idAt, std::string::npos) << printed;
    const int cliId = std::stoi(printed.substr(idAt + 6));
    // The output stops being read; a user sends the session five thousand messages.
    text.Stall();
    test::CRawClient sender;
    ASSERT_TRUE(sender.Login(server.Core().GetHostPort(), server.Core().GetSoundPort(), "Sender"));
    ASSERT_TRUE(sender.Sync());
    std::string flood;
    for (int i = 0; i < 5000; ++i)
        flood += BuildMessage(cliId, "message " + std::to_string(i));
    ASSERT_TRUE(sender.Send(flood));
    ASSERT_TRUE(sender.Sync()); // the server has handled them all
    test::PollUntil([&] { return session->QueuedEvents() >= CCliSession::kMaxQueuedEvents; },
                    std::chrono::milliseconds(test::kWaitMs));
    std::this_thread::sleep_for(
        std::chrono::milliseconds(200)); // a while in which the reading must not go on
    // At most the bound and one read's lines wait; the rest stays with the server.
    const std::size_t queued = session->QueuedEvents();
    EXPECT_GE(queued, CCliSession::kMaxQueuedEvents); // the bound, not the flood's end, stopped it
    EXPECT_LE(queued, CCliSession::kMaxQueuedEvents + 300);

    text.Flow();
    EndInput();
    EXPECT_EQ(status, kExitOk);
    EXPECT_NE(text.Text().find("message 0"), std::string::npos);
}

// --reconnect: the server stops and starts again on its ports; the session tries at once, then
// after a growing wait, logs in again and joins its channel again.
TEST_F(CliSessionWithServer, ReconnectTriesUntilTheServerIsBack)
{
    StartSession("Returning", true);
    ASSERT_TRUE(text.WaitFor("\"event\": \"joined\", \"channel\": \"/Back/\"")) << text.Text();
    const uint16_t port = server.Core().GetHostPort();
    const uint16_t soundPort = server.Core().GetSoundPort();
    ASSERT_TRUE(server.Core().Stop());
    ASSERT_TRUE(
        text.WaitFor("{\"event\": \"server-quit\"}\n{\"event\": \"reconnecting\", \"in\": 0, \"try\": 1}"))
        << text.Text();
    // The first try found nobody; the next waits a second at most (0.1 s, rounded up).
    ASSERT_TRUE(text.WaitFor("{\"event\": \"reconnecting\", \"in\": 1, \"try\": 3}")) << text.Text();
    CServerThread back; // the same ports, a new run
    ASSERT_TRUE(back.Core().Start("Test", "", port, soundPort));
    const std::size_t lost = text.Text().find("server-quit");
    ASSERT_TRUE(text.WaitFor("\"event\": \"logged-in\"", lost)) << text.Text();
    ASSERT_TRUE(text.WaitFor("\"event\": \"joined\", \"channel\": \"/Back/\"", lost)) << text.Text();
    EndInput();
    EXPECT_EQ(status, kExitOk);
}

} // namespace
} // namespace parlavox
