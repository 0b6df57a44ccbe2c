// The session's paths that the end-to-end tests cannot reach quickly: the connect time-out, and
// commands before the login, against a server that accepts the connection and never answers.

#include <gtest/gtest.h>

#include <asio.hpp>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "audio/soundlib/VirtualDevice.h"
#include "tools/CliSession.h"

namespace parlavox {
namespace {

// A TCP port that takes connections and says nothing.
class CSilentServer {
public:
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The acceptor
    // already listens when its constructor returns, so Port() is valid at once.
    CSilentServer() : m_acceptor(m_io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0))
    {
        // Queued before the thread starts, because run() returns at once when it has no work. The
        // accepted socket is kept in m_peer: letting it go would close the connection, and the
        // client would see an end instead of silence.
        m_acceptor.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
            if (!error) {
                m_peer = std::move(socket);
            }
        });
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~CSilentServer()
    {
        // Needed when no client ever came: the accept is then still pending and run() would not
        // return, so the join would hang. The join comes before the members go, since the handler
        // writes m_peer.
        m_io.stop();
        m_thread.join();
    }
    int Port() const { return m_acceptor.local_endpoint().port(); }

private:
    // Declared first so that it is destroyed last: the acceptor and the socket both depend on it.
    asio::io_context m_io;
    asio::ip::tcp::acceptor m_acceptor;
    std::optional<asio::ip::tcp::socket> m_peer;
    std::thread m_thread;
};

// Feeds commands to the session as its input. While the write end stays open, the reader sees no
// end of input, so a Run() that returns has ended for another reason.
class CPipe {
public:
    CPipe() { EXPECT_EQ(::pipe(m_fds), 0); }
    ~CPipe()
    {
        CloseWrite();
        ::close(m_fds[0]);
    }
    int ReadEnd() const { return m_fds[0]; }
    void Write(const std::string& text)
    {
        EXPECT_EQ(::write(m_fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void CloseWrite()
    {
        if (m_fds[1] >= 0) {
            ::close(m_fds[1]);
            // Marks the end as closed, so that the destructor does not close the same descriptor
            // number twice.
            m_fds[1] = -1;
        }
    }

private:
    int m_fds[2] = {-1, -1};
};

CliOptions OptionsFor(int port)
{
    CliOptions options;
    options.host = "127.0.0.1";
    options.port = port;
    options.soundPort = port;
    options.nick = "Waiting";
    options.json = true;
    return options;
}

// Each call makes a new device, so a failure planned in one test cannot reach another.
CliSessionEnvironment Environment(uint32_t connectTimeoutMs)
{
    CliSessionEnvironment environment;
    environment.timing.connectTimeout = connectTimeoutMs;
    environment.device = std::make_shared<CVirtualDevice>(CVirtualDevice::Clock::Stepped);
    return environment;
}

TEST(CliSession, AConnectionThatIsNeverUpTimesOutWithStatusOne)
{
    CSilentServer server;
    CPipe input;
    std::ostringstream out;
    std::ostringstream err;
    CCliSession session(OptionsFor(server.Port()), out, err, input.ReadEnd(), Environment(300));
    EXPECT_EQ(session.Run(), kExitConnectFailed);
    // The cause repeats the 300 ms given to Environment, and the port is the one the system
    // picked.
    EXPECT_NE(
        out.str().find("{\"event\": \"connect-failed\", \"reason\": \"timeout\", \"host\": \"127.0.0.1\", "
                       "\"port\": " + std::to_string(server.Port()) +
                       ", \"cause\": \"no answer within 300 ms\", \"text\": \"Failed to "
                       "connect.\\nCheck that you have specified the correct\\naddress, host port and sound "
                       "port.\"}\n"),
        std::string::npos)
        << out.str();
    // Without an opening quote the search also catches an event such as "disconnected", but not
    // "connect-failed".
    EXPECT_EQ(out.str().find("connected\""), std::string::npos) << out.str();
}

TEST(CliSession, CommandsBeforeTheLoginAreRefusedAndQuitEndsTheAttempt)
{
    CSilentServer server;
    CPipe input;
    std::ostringstream out;
    std::ostringstream err;
    // A minute's time-out, so that quit ends the attempt and not the clock.
    CCliSession session(OptionsFor(server.Port()), out, err, input.ReadEnd(), Environment(60000));
    // Written before Run() starts; the few bytes wait in the pipe's buffer.
    input.Write("msg 3 hello\nusers\ntalk on\nnonsense\nquit\n");
    EXPECT_EQ(session.Run(), kExitOk);
    const std::string printed = out.str();
    EXPECT_NE(printed.find("{\"event\": \"bad-command\", \"reason\": \"not logged in yet\"}"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("{\"event\": \"users\", \"channels\": [{\"path\": \"/\""), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("unknown command \\\"nonsense\\\""), std::string::npos) << printed;
    // No command asked for this line: the session prints its totals by itself, all zero here.
    EXPECT_NE(printed.find("{\"event\": \"stats\", \"rx\": 0, \"tx\": 0, \"users\": []}"), std::string::npos)
        << printed;
}

// The sound system's message reaches the user on standard error, as the sound system gave it.
TEST(CliSession, ASoundSystemThatCannotStartSaysWhy)
{
    CSilentServer server;
    CPipe input;
    std::ostringstream out;
    std::ostringstream err;
    CliSessionEnvironment environment = Environment(60000);
    // Has to be set before Run(), which is where the start fails.
    environment.device->FailNextOutputStart(SoundError::DeviceBusy);
    CCliSession session(OptionsFor(server.Port()), out, err, input.ReadEnd(), environment);
    EXPECT_EQ(session.Run(), kExitConnectFailed);
    // Compares the whole stream, so any further line on standard error fails the test.
    EXPECT_EQ(err.str(),
              "Can't initialize audio system. Error: The output device is already in use and cannot be "
              "reused.\nCannot start the sound\n");
}

} // namespace
} // namespace parlavox
