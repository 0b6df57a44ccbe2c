// parlavox-cli's standard-input commands and exit statuses against a real parlavox-server.

#include <gtest/gtest.h>

#include <asio.hpp>

#include <csignal>
#include <fstream>

#include "e2e/E2eFixture.h"

namespace parlavox::e2e {
namespace {

// Each test runs real client processes, writes commands to their standard input as lines, waits
// for the events they print and ends by checking the exit status. The fixture gives each of its
// tests a fresh server with a password, while the last two tests need no server and use only a
// temporary folder. Status 0 follows quit, end of input, a signal or an elapsed duration, 1 a
// refused connection, 2 bad arguments, 3 a kick or the server's end, and 4 a wrong server
// password. Waiting for an event before the next step is what keeps the separate processes in
// order.
class CliSessionTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a server
    // that did not start.
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Start(m_folder, {}, {"PARLAVOX_SERVER_PASSWORD=door"}))
            << m_server.Process().Describe();
    }

    // Leaves the password out, so that each test decides whether it comes from the environment or
    // a file, and whether it is right.
    std::vector<std::string> Connect(const std::string& nick) const
    {
        return {"127.0.0.1",
                "--port",
                std::to_string(m_server.HostPort()),
                "--sound-port",
                std::to_string(m_server.SoundPort()),
                "--nick",
                nick};
    }

    // Declared before the server, so it is destroyed after it and the folder outlives the process
    // that was started with it.
    CTempFolder m_folder;
    CServerProcess m_server;
};

// Events are matched by id because the nick changes during the session: Bob becomes Robert and
// keeps his id.
bool IdIs(const JsonValue& event, int64_t id)
{
    return event.Number("id") == id;
}

// The steps build on one another: Ann has to be in Club before Bob can try its password, and Bob's
// new nick, status and sound settings are read back later. A step moved or removed changes what
// the later waits find.
TEST_F(CliSessionTest, JoinCreateMessageNickAndKick)
{
    CCliProcess ann;
    ASSERT_TRUE(ann.Start(m_folder, "ann", Connect("Ann"), {"PARLAVOX_PASSWORD=door"}));
    const auto annIn = ann.WaitForEvent("logged-in");
    ASSERT_TRUE(annIn) << ann.Process().Describe();
    EXPECT_EQ(annIn->String("nick"), "Ann");
    const int64_t annId = annIn->Number("id");

    // Create below the current channel: from the root, then a sub-channel of it.
    ASSERT_TRUE(ann.Send("create Club secret Our weekly meeting"));
    ASSERT_TRUE(ann.WaitForEvent("joined", [](const JsonValue& e) {
        return e.String("channel") == "/Club/";
    })) << ann.Process().Describe();

    CCliProcess bob;
    ASSERT_TRUE(bob.Start(m_folder, "bob", Connect("Bob"), {"PARLAVOX_PASSWORD=door"}));
    const auto bobIn = bob.WaitForEvent("logged-in");
    ASSERT_TRUE(bobIn) << bob.Process().Describe();
    const int64_t bobId = bobIn->Number("id");

    // A bad command says why and sends nothing; a wrong channel password is refused.
    ASSERT_TRUE(bob.Send("join"));
    ASSERT_TRUE(bob.WaitForEvent("bad-command")) << bob.Process().Describe();
    ASSERT_TRUE(bob.Send("join /Club/ wrong"));
    const auto refused = bob.WaitForEvent("command-error");
    ASSERT_TRUE(refused) << bob.Process().Describe();
    EXPECT_EQ(refused->Number("number"), 301);
    EXPECT_EQ(refused->String("text"), "Incorrect password for joining channel");

    // The bare name is enough from where Bob stands, while the refused attempt above used the full
    // path. That refusal left his session running, so the same process can try again.
    ASSERT_TRUE(bob.Send("join Club secret"));
    ASSERT_TRUE(bob.WaitForEvent("joined", [](const JsonValue& e) {
        return e.String("channel") == "/Club/";
    })) << bob.Process().Describe();
    const auto added = ann.WaitForEvent("user-added", [&](const JsonValue& e) { return IdIs(e, bobId); });
    ASSERT_TRUE(added) << ann.Process().Describe();
    EXPECT_EQ(added->String("nick"), "Bob");
    EXPECT_EQ(added->String("channel"), "/Club/");
    // The other direction: the newcomer is told about a user who was in the channel before him.
    ASSERT_TRUE(bob.WaitForEvent("user-added", [&](const JsonValue& e) { return IdIs(e, annId); }))
        << bob.Process().Describe();

    // A message with 8-bit text and characters that need escaping in JSON.
    const std::string text = "hello \"Ann\" \\ caf\xe9";
    ASSERT_TRUE(bob.Send("msg " + std::to_string(annId) + " " + text));
    const auto message = ann.WaitForEvent("message");
    ASSERT_TRUE(message) << ann.Process().Describe();
    EXPECT_EQ(message->Number("from"), bobId);
    EXPECT_EQ(message->String("nick"), "Bob");
    // Compared with the very string that was sent, so the quotes, the backslash and the single
    // byte 0xe9 must all come through the JSON output unchanged.
    EXPECT_EQ(message->String("text"), text);

    ASSERT_TRUE(bob.Send("nick Robert"));
    ASSERT_TRUE(ann.WaitForEvent("user-updated", [&](const JsonValue& e) {
        return IdIs(e, bobId) && e.String("nick") == "Robert";
    })) << ann.Process().Describe();

    // A status seen by the other; what Ann does with Bob's sound shows in her tree.
    ASSERT_TRUE(bob.Send("status away back at five"));
    // The nick change above also gave a user-updated event with Bob's id, so the id alone could
    // match that one; the status picks the right event.
    const auto away = ann.WaitForEvent(
        "user-updated", [&](const JsonValue& e) { return IdIs(e, bobId) && e.String("status") == "away"; });
    ASSERT_TRUE(away) << ann.Process().Describe();
    EXPECT_EQ(away->String("status-message"), "back at five");
    // ID is a placeholder: with Bob's id 7, "mute ID on" is sent as "mute 7 on". The search is
    // case-sensitive and lines without ID go out as they are. "users" has to stay last, because
    // its answer is the tree in which the effects of the earlier commands are checked.
    for (const char* command : {"mute ID on", "volume ID 40", "forward ID off", "talk on", "talk off",
                                "muteall on", "muteall off", "users"}) {
        std::string line = command;
        if (const auto at = line.find("ID"); at != std::string::npos) {
            line.replace(at, 2, std::to_string(bobId));
        }
        ASSERT_TRUE(ann.Send(line));
    }
    const auto tree = ann.WaitForEvent("users");
    ASSERT_TRUE(tree) << ann.Process().Describe();
    // Points into the tree, which therefore has to stay alive and unchanged until the last check
    // on Bob.
    const JsonValue* bobInTree = nullptr;
    for (const JsonValue& channel : tree->Find("channels")->items) {
        for (const JsonValue& user : channel.Find("users")->items) {
            if (user.Number("id") == bobId) {
                bobInTree = &user;
            }
        }
    }
    ASSERT_NE(bobInTree, nullptr) << ann.Process().Describe();
    EXPECT_TRUE(bobInTree->Find("muted")->flag);
    EXPECT_EQ(bobInTree->Number("volume"), 40);
    EXPECT_FALSE(bobInTree->Find("forward")->flag);
    EXPECT_EQ(bobInTree->String("status"), "away");
    // A zero timeout adds no waiting for a complaint. That is enough because the answer to
    // "users", the last command of the loop, has already arrived.
    EXPECT_FALSE(ann.WaitForEvent("bad-command", nullptr, std::chrono::milliseconds(0)))
        << ann.Process().Describe();

    // The channel's creator kicks Bob out.
    ASSERT_TRUE(ann.Send("kick " + std::to_string(bobId)));
    const auto kicked = bob.WaitForEvent("kicked");
    ASSERT_TRUE(kicked) << bob.Process().Describe();
    EXPECT_EQ(kicked->String("text"), "You were kicked from the server");
    EXPECT_EQ(bob.Process().WaitForExit(kWait), 3) << bob.Process().Describe();
    // The removal has to carry the new nick, which shows that Ann's client kept the rename and not
    // the name Bob joined with.
    ASSERT_TRUE(ann.WaitForEvent("user-removed", [&](const JsonValue& e) {
        return IdIs(e, bobId) && e.String("nick") == "Robert";
    })) << ann.Process().Describe();

    // Create from a channel below the root: the new channel goes below it.
    ASSERT_TRUE(ann.Send("create Corner"));
    ASSERT_TRUE(ann.WaitForEvent("joined", [](const JsonValue& e) {
        return e.String("channel") == "/Club/Corner/";
    })) << ann.Process().Describe();

    ASSERT_TRUE(ann.Send("users"));
    // Asks for the second "users" event. The first is the tree read before the kick, which cannot
    // contain Corner.
    const auto users = ann.WaitForEvent("users", nullptr, kWait, 2);
    ASSERT_TRUE(users) << ann.Process().Describe();
    ASSERT_NE(users->Find("channels"), nullptr);
    // The root, Club and Corner make three.
    EXPECT_GE(users->Find("channels")->items.size(), 3u);

    ASSERT_TRUE(ann.Send("quit"));
    EXPECT_EQ(ann.Process().WaitForExit(kWait), 0) << ann.Process().Describe();
    EXPECT_TRUE(ann.WaitForEvent("stats"));
    // Checked only after both processes have ended, so that their output is complete.
    EXPECT_TRUE(ann.AllLinesAreEvents()) << ann.Process().Describe();
    EXPECT_TRUE(bob.AllLinesAreEvents()) << bob.Process().Describe();
}

TEST_F(CliSessionTest, PasswordFromAFileAndTheEndOfInput)
{
    const std::string passwordFile = m_folder.File("password");
    // The temporary stream is destroyed at the end of this statement, which writes and closes the
    // file before the client starts. The line end must not count as part of the password, or the
    // login would fail.
    std::ofstream(passwordFile) << "door\n";
    CCliProcess cli;
    std::vector<std::string> arguments = Connect("Filed");
    arguments.insert(arguments.end(), {"--password-file", passwordFile});
    // The environment holds a wrong password on purpose: the login succeeds only if the file takes
    // precedence.
    ASSERT_TRUE(cli.Start(m_folder, "cli", arguments, {"PARLAVOX_PASSWORD=wrong"}));
    ASSERT_TRUE(cli.WaitForEvent("logged-in")) << cli.Process().Describe();
    // Closed only after the login, so here the end of input ends a running session. The test
    // without a terminal closes it right after the start and expects the client to stay.
    cli.Process().CloseInput();
    EXPECT_EQ(cli.Process().WaitForExit(kWait), 0) << cli.Process().Describe();
    EXPECT_TRUE(cli.WaitForEvent("stats")) << cli.Process().Describe();
}

TEST_F(CliSessionTest, WrongServerPasswordExitsWithFour)
{
    CCliProcess cli;
    ASSERT_TRUE(cli.Start(m_folder, "cli", Connect("Guess"), {"PARLAVOX_PASSWORD=window"}));
    const auto error = cli.WaitForEvent("command-error");
    ASSERT_TRUE(error) << cli.Process().Describe();
    // 300 refuses the server password, 301 above the channel password. Only this one ends the
    // client.
    EXPECT_EQ(error->Number("number"), 300);
    EXPECT_EQ(error->String("text"), "Incorrect password for joining server");
    EXPECT_EQ(cli.Process().WaitForExit(kWait), 4) << cli.Process().Describe();
}

// A bot or a service: no terminal and nothing to read from the start. It stays for the session
// instead of ending with its (empty) input, and a signal ends it as quit does.
TEST_F(CliSessionTest, WithoutATerminalAndWithNothingToReadItStaysUntilASignal)
{
    CCliProcess cli;
    ASSERT_TRUE(cli.Start(m_folder, "cli", Connect("Bot"), {"PARLAVOX_PASSWORD=door"}));
    cli.Process().CloseInput();
    ASSERT_TRUE(cli.WaitForEvent("logged-in")) << cli.Process().Describe();
    cli.Process().Signal(SIGTERM);
    EXPECT_EQ(cli.Process().WaitForExit(kWait), 0) << cli.Process().Describe();
    EXPECT_TRUE(cli.WaitForEvent("stats")) << cli.Process().Describe();
}

TEST_F(CliSessionTest, ServerQuitExitsWithThree)
{
    CCliProcess cli;
    std::vector<std::string> arguments = Connect("Stay");
    // Long enough that the server's end, and not the elapsed time, finishes the run.
    arguments.insert(arguments.end(), {"--duration", "60"});
    ASSERT_TRUE(cli.Start(m_folder, "cli", arguments, {"PARLAVOX_PASSWORD=door"}));
    ASSERT_TRUE(cli.WaitForEvent("logged-in")) << cli.Process().Describe();
    // With a duration the end of the input does not end the run.
    cli.Process().CloseInput();
    m_server.Process().Signal(SIGTERM);
    EXPECT_TRUE(cli.WaitForEvent("server-quit")) << cli.Process().Describe();
    EXPECT_EQ(cli.Process().WaitForExit(kWait), 3) << cli.Process().Describe();
}

TEST_F(CliSessionTest, DurationEndsTheRun)
{
    CCliProcess cli;
    std::vector<std::string> arguments = Connect("Brief");
    arguments.insert(arguments.end(), {"--duration", "1"});
    ASSERT_TRUE(cli.Start(m_folder, "cli", arguments, {"PARLAVOX_PASSWORD=door"}));
    EXPECT_EQ(cli.Process().WaitForExit(kWait), 0) << cli.Process().Describe();
    // Events printed before the exit can still be found afterwards, so the order of these checks
    // does not matter.
    EXPECT_TRUE(cli.WaitForEvent("logged-in")) << cli.Process().Describe();
    EXPECT_TRUE(cli.WaitForEvent("stats")) << cli.Process().Describe();
}

TEST(CliExitStatus, RefusedConnectionExitsWithOne)
{
    CTempFolder folder;
    // A port nobody listens on: taken from the system, then given back.
    asio::io_context io;
    // Port 0 lets the system choose a free port. The number has to be read before the close, since
    // a closed acceptor has no local endpoint to ask for.
    asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    const std::string port = std::to_string(probe.local_endpoint().port());
    probe.close();
    CCliProcess cli;
    ASSERT_TRUE(cli.Start(folder, "cli", {"127.0.0.1", "--port", port, "--nick", "Lonely"}));
    const auto failed = cli.WaitForEvent("connect-failed");
    ASSERT_TRUE(failed) << cli.Process().Describe();
    EXPECT_EQ(failed->String("text"), "Failed to connect to server");
    EXPECT_EQ(failed->String("reason"), "refused");
    EXPECT_EQ(failed->String("host"), "127.0.0.1");
    EXPECT_EQ(failed->Number("port"), std::stoi(port));
    EXPECT_EQ(cli.Process().WaitForExit(kWait), 1) << cli.Process().Describe();
}

TEST(CliExitStatus, BadArgumentsExitWithTwo)
{
    CTempFolder folder;
    // One reason for refusal in each list: no host, a password given as an argument, a band mode
    // that is not accepted, a sound file that does not exist, and a recording in a folder that
    // does not exist.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"127.0.0.1", "--nick", "x", "--password", "secret"},
        {"127.0.0.1", "--nick", "x", "--band-mode", "5"},
        {"127.0.0.1", "--nick", "x", "--mic", folder.File("missing.wav")},
        {"127.0.0.1", "--nick", "x", "--record", folder.File("no/such/folder/out.wav")},
    };
    for (const auto& arguments : bad) {
        // A new process for each list, started directly because only its exit status is checked
        // and no events are read.
        CProcess cli;
        ASSERT_TRUE(cli.Start(ProgramPath("parlavox-cli"), arguments, folder.File("cli.err"),
                              {"PARLAVOX_HOME=" + folder.File("cli-home")}));
        EXPECT_EQ(cli.WaitForExit(kWait), 2) << cli.Describe();
    }
}

} // namespace
} // namespace parlavox::e2e
