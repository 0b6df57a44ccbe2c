// A parlavox-cli session against the real server in the same process, with a raw line client
// as the other user: what the session prints of users whom it saw only for a moment.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>

#include "audio/soundlib/VirtualDevice.h"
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

protected:
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof()) {
            const std::lock_guard lock(m_lock);
            m_text.push_back(static_cast<char>(c));
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize count) override
    {
        const std::lock_guard lock(m_lock);
        m_text.append(s, static_cast<std::size_t>(count));
        return count;
    }

private:
    mutable std::mutex m_lock; // guards m_text
    std::string m_text;
};

TEST(CliSessionWithServer, AUserRemovedRightAfterBeingAddedIsStillNamed)
{
    CServerThread server;
    ASSERT_TRUE(server.Start("Test", "", 0, 0));
    int input[2] = {-1, -1};
    ASSERT_EQ(::pipe(input), 0);

    CliOptions options;
    options.host = "127.0.0.1";
    options.port = server.GetHostPort();
    options.soundPort = server.GetSoundPort();
    options.nick = "Watcher";
    options.json = true;
    CliSessionEnvironment environment;
    environment.device = std::make_shared<CVirtualDevice>(CVirtualDevice::Clock::Stepped);
    CSharedText text;
    std::ostream out(&text);
    std::ostringstream err;
    CCliSession session(options, out, err, input[0], environment);
    int status = -1;
    std::thread run([&] { status = session.Run(); });

    ASSERT_TRUE(text.WaitFor("\"event\": \"logged-in\"")) << text.Text();
    {
        // In and out at once: the client may have removed the user before the session prints
        // that it was added.
        test::CRawClient visitor;
        ASSERT_TRUE(visitor.Login(server.GetHostPort(), server.GetSoundPort(), "Passing"));
        visitor.Abort();
    }
    EXPECT_TRUE(text.WaitFor("\"event\": \"user-removed\"")) << text.Text();
    session.RequestStop();
    run.join();
    ::close(input[1]);
    ::close(input[0]);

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

} // namespace
} // namespace parlavox
