// parlavox-cli pins the key of the server it meets first; the same host and port answering
// later with another key (parlavox-server started with another state folder) ends it before
// the login with status 6 and a connect-failed line naming both fingerprints, unless
// --trust-new-key.

#include <csignal>

#include "e2e/E2eFixture.h"

namespace parlavox::e2e {
namespace {

// The fingerprint parlavox-server --fingerprint prints for a state folder.
std::string FingerprintOf(const CTempFolder& folder, const std::string& state)
{
    CProcess printer;
    // The state folder is the path a later server run gets as its STATE_DIRECTORY, so the
    // fingerprint read here can be compared with the key that server offers.
    if (!printer.Start(ProgramPath("parlavox-server"), {"--fingerprint"}, folder.File(state + ".err"),
                       {"STATE_DIRECTORY=" + folder.File(state)})) {
        return {};
    }
    // The predicate takes whatever line comes first; if none arrives within kWait, the function
    // returns an empty string, as it does when the program cannot be started.
    const std::optional<std::string> line =
        printer.WaitForLine([](const std::string&) { return true; }, kWait);
    printer.WaitForExit(kWait);
    return line.value_or("");
}

TEST(CliServerKey, AnotherKeyOnTheSameHostAndPortEndsTheRunUnlessTrusted)
{
    CTempFolder folder;
    const std::string first = FingerprintOf(folder, "state-a");
    const std::string second = FingerprintOf(folder, "state-b");
    // FingerprintOf reports failure only as an empty string. One failed run would still pass the
    // inequality below, so the lengths are checked first.
    ASSERT_EQ(first.size(), 95u);
    ASSERT_EQ(second.size(), 95u);
    ASSERT_NE(first, second);

    // Declared outside the block because the second server has to come up on the very ports the
    // system chose for the first.
    int port = 0;
    int soundPort = 0;
    {
        CServerProcess server;
        ASSERT_TRUE(server.Start(folder, {}, {"STATE_DIRECTORY=" + folder.File("state-a")}))
            << server.Process().Describe();
        port = server.HostPort();
        soundPort = server.SoundPort();
        CCliProcess cli;
        // No PARLAVOX_HOME is given, so this client and the three after it share the cli-home
        // folder of the test; the names "first", "refused" and so on only separate their error
        // files. The pin made here is therefore the one the later runs meet.
        ASSERT_TRUE(cli.Start(folder, "first",
                              {"127.0.0.1", "--port", std::to_string(port), "--sound-port",
                               std::to_string(soundPort), "--nick", "Pinning", "--duration", "60"}));
        ASSERT_TRUE(cli.WaitForEvent("logged-in")) << cli.Process().Describe();
        cli.Process().Signal(SIGTERM);
        EXPECT_EQ(cli.Process().WaitForExit(kWait), 0);
        // The server has to be gone before the block ends, as its ports are about to be bound
        // again.
        server.Process().Signal(SIGTERM);
        EXPECT_EQ(server.Process().WaitForExit(kWait), 0);
    }

    CServerProcess other;
    // Ports of 0 would let the system choose others, and the client would then meet an unknown
    // address instead of a changed key.
    ASSERT_TRUE(other.Start(folder, {}, {"STATE_DIRECTORY=" + folder.File("state-b")}, port, soundPort))
        << other.Process().Describe();
    const std::vector<std::string> arguments{"127.0.0.1",
                                             "--port",
                                             std::to_string(port),
                                             "--sound-port",
                                             std::to_string(soundPort),
                                             "--nick",
                                             "Pinning",
                                             "--duration",
                                             "60"};
    CCliProcess refused;
    ASSERT_TRUE(refused.Start(folder, "refused", arguments));
    const std::optional<JsonValue> failed = refused.WaitForEvent("connect-failed");
    ASSERT_TRUE(failed) << refused.Process().Describe();
    EXPECT_EQ(failed->String("reason"), "key-changed");
    EXPECT_EQ(failed->String("pinned"), first);
    EXPECT_EQ(failed->String("offered"), second);
    EXPECT_EQ(refused.Process().WaitForExit(kWait), 6);
    // The process has already exited, so there is nothing to wait for and a zero timeout is
    // enough.
    EXPECT_FALSE(refused.WaitForEvent("logged-in", nullptr, std::chrono::milliseconds(0)));

    // A copy, so that `arguments` stays without the flag for the last run, which must get in on
    // the stored pin alone.
    std::vector<std::string> trusting = arguments;
    trusting.push_back("--trust-new-key");
    CCliProcess trusted;
    ASSERT_TRUE(trusted.Start(folder, "trusted", trusting));
    const std::optional<JsonValue> taken = trusted.WaitForEvent("server-key-trusted");
    ASSERT_TRUE(taken) << trusted.Process().Describe();
    EXPECT_EQ(taken->String("offered"), second);
    ASSERT_TRUE(trusted.WaitForEvent("logged-in")) << trusted.Process().Describe();
    trusted.Process().Signal(SIGTERM);
    EXPECT_EQ(trusted.Process().WaitForExit(kWait), 0);

    // Trusted once, the new key is the pin: no question any more.
    CCliProcess again;
    ASSERT_TRUE(again.Start(folder, "again", arguments));
    ASSERT_TRUE(again.WaitForEvent("logged-in")) << again.Process().Describe();
    // The key is settled before the login, so once logged-in has been seen a server-key-trusted
    // line would already be among the output.
    EXPECT_FALSE(again.WaitForEvent("server-key-trusted", nullptr, std::chrono::milliseconds(0)));
    again.Process().Signal(SIGTERM);
    EXPECT_EQ(again.Process().WaitForExit(kWait), 0);
}

} // namespace
} // namespace parlavox::e2e
