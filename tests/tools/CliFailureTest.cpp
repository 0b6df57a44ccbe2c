// What parlavox-cli says and returns when it cannot get in: each cause with its host, port,
// words and exit status, against the real server in the same process (or no server at all).

#include <gtest/gtest.h>

#include <asio.hpp>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "audio/soundlib/VirtualDevice.h"
#include "security/KnownServers.h"
#include "server/ServerThread.h"
#include "settings/SettingsTestFolder.h"
#include "support/PollUntil.h"
#include "support/TestFingerprint.h"
#include "tools/CliSession.h"

namespace parlavox {
namespace {

// A port of 127.0.0.1 that nobody listens on: taken from the system and given back.
int FreePort(bool udp)
{
    // TCP and UDP ports are separate, so the probe must use the protocol that the case will knock
    // with. Binding to port 0 lets the system choose, and the socket closes on return, after its
    // port number has been read.
    asio::io_context io;
    const auto loopback = asio::ip::make_address_v4("127.0.0.1");
    if (udp) {
        asio::ip::udp::socket probe(io, asio::ip::udp::endpoint(loopback, 0));
        return probe.local_endpoint().port();
    }
    asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(loopback, 0));
    return probe.local_endpoint().port();
}

// One way to fail. The loop below starts a server for each case, lets setUp spoil the options and
// compares the exit status and the printed JSON.
struct FailureCase {
    const char* name;
    // Runs once the options hold the running server's ports, so a case changes only what it is
    // about. Null marks the full server, which needs a second session instead of other options.
    std::function<void(CliOptions&, const CServerThread&)> setUp;
    // PORT in the text stands for the server's TCP port, which is known only after the start; the
    // loop puts it in.
    std::string expected; // the start of the line, after {"event": "connect-failed" or the error
    int exitCode;
};

class CliFailures : public test::SettingsTestFolder {};

TEST_F(CliFailures, EachCauseSaysHostPortAndWhyWithItsExitStatus)
{
    const std::filesystem::path pins = Folder() / kKnownServersFileName;
    ServerSettings full;
    full.maxUsers = 1;
    // Both ports are taken before the table is built, because each goes into the options and into
    // the expected words.
    const int closedTcp = FreePort(false);
    const int closedUdp = FreePort(true);
    const std::vector<FailureCase> cases = {
        {"refused", [closedTcp](CliOptions& options, const CServerThread&) { options.port = closedTcp; },
         "{\"event\": \"connect-failed\", \"reason\": \"refused\", \"host\": \"127.0.0.1\", \"port\": " +
             std::to_string(closedTcp) + ", \"cause\": \"Cannot connect to 127.0.0.1 TCP port " +
             std::to_string(closedTcp) + ": Connection refused\", \"text\": \"Failed to connect to server\"}",
         kExitConnectFailed},
        {"host not found",
         [](CliOptions& options, const CServerThread&) { options.host = "nonexistent.invalid"; },
         "{\"event\": \"connect-failed\", \"reason\": \"host-not-found\", \"host\": \"nonexistent.invalid\", "
         "\"port\": ",
         kExitConnectFailed},
        {"no answer on the sound port",
         [closedUdp](CliOptions& options, const CServerThread&) { options.soundPort = closedUdp; },
         "{\"event\": \"connect-failed\", \"reason\": \"no-sound-answer\", \"host\": \"127.0.0.1\", "
         "\"port\": " +
             std::to_string(closedUdp) +
             ", \"cause\": \"No answer from 127.0.0.1 to the sound registration; check the sound port and "
             "the "
             "firewall: UDP " +
             std::to_string(closedUdp) + "\"",
         kExitConnectFailed},
        {"wrong password", [](CliOptions& options, const CServerThread&) { options.password = "guess"; },
         "{\"event\": \"command-error\", \"number\": 300, \"text\": \"Incorrect password for joining "
         "server\"}",
         kExitWrongPassword},
        // The server encrypted when it was pinned and offers no encryption now.
        {"encryption gone",
         [&pins](CliOptions& options, const CServerThread& server) {
             options.knownServersFile = pins.string();
             // The pin is stored under host and port, so it can be written only when this case's
             // server has its port.
             EXPECT_TRUE(RememberServer(pins, "127.0.0.1", server.Core().GetHostPort(),
                                        {test::TestFingerprint('A'), true}));
         },
         "{\"event\": \"connect-failed\", \"reason\": \"downgrade\", \"host\": \"127.0.0.1\", \"port\": "
         "PORT, \"pinned\": \"" +
             test::TestFingerprint('A') + "\", \"text\": \"The server offered encryption before",
         kExitServerKeyRefused},
        {"only encryption",
         [](CliOptions& options, const CServerThread&) { options.requireEncryption = true; },
         "{\"event\": \"connect-failed\", \"reason\": \"not-encrypted\", \"host\": \"127.0.0.1\", \"port\": "
         "PORT, \"cause\": \"The server 127.0.0.1 offers no encryption, and only encrypted connections are "
         "allowed.\"",
         kExitServerKeyRefused},
        {"server full", nullptr,
         "{\"event\": \"command-error\", \"number\": 303, \"text\": \"The server is full\"}",
         kExitServerFull},
    };
    for (const FailureCase& test : cases) {
        SCOPED_TRACE(test.name);
        CServerThread server;
        // Only the case without setUp gets the limit of one user; under the others the limit could
        // hide the cause being tested.
        server.Core().SetSettings(test.setUp ? ServerSettings{} : full);
        ASSERT_TRUE(server.Core().Start("Test", "", 0, 0));
        CliOptions options;
        options.host = "127.0.0.1";
        // The server was started with port 0 twice, so the real ports must be read back after the
        // start.
        options.port = server.Core().GetHostPort();
        options.soundPort = server.Core().GetSoundPort();
        options.nick = "Knocking";
        options.json = true;
        if (test.setUp)
            test.setUp(options, server);

        CliSessionEnvironment environment;
        environment.device = std::make_shared<CVirtualDevice>(CVirtualDevice::Clock::Stepped);
        environment.timing.registrationPeriod = 20; // ten tries in a fifth of a second
        // The write end stays open until the session has returned. An ended input would also end
        // the session, and the status would no longer tell of the failure.
        int input[2] = {-1, -1};
        ASSERT_EQ(::pipe(input), 0);
        std::ostringstream out;
        std::ostringstream err;
        // Stays -1 unless a session has run to its end.
        int status = -1;
        if (!test.setUp) {
            // The first session takes the only place and keeps it while the second knocks.
            int firstInput[2] = {-1, -1};
            ASSERT_EQ(::pipe(firstInput), 0);
            std::ostringstream firstOut;
            std::ostringstream firstErr;
            CliOptions first = options;
            first.nick = "First";
            // Only an upper limit: RequestStop below normally ends this session much sooner.
            first.durationSeconds = 60;
            CliSessionEnvironment own = environment;
            // The copied environment still points to the other session's device, so the first
            // session is given one of its own.
            own.device = std::make_shared<CVirtualDevice>(CVirtualDevice::Clock::Stepped);
            CCliSession occupying(first, firstOut, firstErr, firstInput[0], own);
            std::thread running([&] { occupying.Run(); });
            // Without this wait the second session could log in first and take the place itself.
            // It is EXPECT and not ASSERT because returning here would destroy a thread that is
            // still joinable, which terminates the program.
            EXPECT_TRUE(test::PollUntil([&] { return server.Core().GetStats().loggedIn >= 1; }));
            CCliSession session(options, out, err, input[0], environment);
            status = session.Run();
            // The stop comes before the join, which would otherwise last until the 60 seconds are
            // over. The pipe is closed only after the join, as the thread may read from it until
            // then.
            occupying.RequestStop();
            running.join();
            ::close(firstInput[0]);
            ::close(firstInput[1]);
        } else {
            CCliSession session(options, out, err, input[0], environment);
            status = session.Run();
        }
        ::close(input[0]);
        ::close(input[1]);
        EXPECT_EQ(status, test.exitCode) << out.str();
        std::string expected = test.expected;
        // Replaces the first PORT only, so a case may hold one at most. With the server on port
        // 40123, "port": PORT becomes "port": 40123.
        if (const std::size_t at = expected.find("PORT"); at != std::string::npos) {
            expected.replace(at, 4, std::to_string(server.Core().GetHostPort()));
        }
        // Searched for anywhere in the output, since other events may be printed before the
        // failure and some cases give only the start of their line.
        EXPECT_NE(out.str().find(expected), std::string::npos) << out.str();
    }
}

} // namespace
} // namespace parlavox
