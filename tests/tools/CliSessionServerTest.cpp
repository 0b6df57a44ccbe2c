// A parlavox-cli session against the real server in the same process, with a raw line client
// as the other user: what the session prints of users whom it saw only for a moment.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>

#include "audio/soundlib/VirtualDevice.h"
#include "protocol/Commands.h"
#include "server/ServerThread.h"
#include "support/RawClient.h"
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
    bool WaitFor(const std::string& part) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::kWaitMs);
        while (Text().find(part) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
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
    void StartSession(const std::string& nick)
    {
        ASSERT_TRUE(server.Start("Test", "", 0, 0));
        ASSERT_EQ(::pipe(input), 0);
        CliOptions options;
        options.host = "127.0.0.1";
        options.port = server.GetHostPort();
        options.soundPort = server.GetSoundPort();
        options.nick = nick;
        options.json = true;
        CliSessionEnvironment environment;
        environment.device = std::make_shared<CVirtualDevice>(CVirtualDevice::Clock::Stepped);
        session = std::make_unique<CCliSession>(options, out, err, input[0], environment);
        run = std::thread([this] { status = session->Run(); });
        ASSERT_TRUE(text.WaitFor("\"event\": \"logged-in\"")) << text.Text();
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

TEST_F(CliSessionWithServer, AUserRemovedRightAfterBeingAddedIsStillNamed)
{
    StartSession("Watcher");
    {
        // In and out at once: the client may have removed the user before the session prints
        // that it was added.
        test::CRawClient visitor;
        ASSERT_TRUE(visitor.Login(server.GetHostPort(), server.GetSoundPort(), "Passing"));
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
    ASSERT_TRUE(sender.Login(server.GetHostPort(), server.GetSoundPort(), "Sender"));
    ASSERT_TRUE(sender.Sync());
    std::string flood;
    for (int i = 0; i < 5000; ++i)
        flood += BuildMessage(cliId, "message " + std::to_string(i));
    ASSERT_TRUE(sender.Send(flood));
    ASSERT_TRUE(sender.Sync()); // the server has handled them all
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // what the client reads, it has
    // At most the bound and one read's lines wait; the rest stays with the server.
    const std::size_t queued = session->QueuedEvents();
    EXPECT_GE(queued, CCliSession::kMaxQueuedEvents); // the bound, not the flood's end, stopped it
    EXPECT_LE(queued, CCliSession::kMaxQueuedEvents + 300);

    text.Flow();
    EndInput();
    EXPECT_EQ(status, kExitOk);
    EXPECT_NE(text.Text().find("message 0"), std::string::npos);
}

} // namespace
} // namespace parlavox
