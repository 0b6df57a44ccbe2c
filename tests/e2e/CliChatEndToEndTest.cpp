// Channel chat between parlavox-cli processes on a real parlavox-server: a plain client in the
// channel gets none of it, and the history of a permanent channel kept on disk outlives a
// SIGTERM and a restart of the server.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "e2e/E2eFixture.h"

namespace parlavox::e2e {
namespace {

std::vector<std::string> ConnectTo(const CServerProcess& server, const std::string& nick)
{
    return {"127.0.0.1",
            "--port",
            std::to_string(server.HostPort()),
            "--sound-port",
            std::to_string(server.SoundPort()),
            "--nick",
            nick,
            "--join",
            "/Lobby/"};
}

bool InLobby(const JsonValue& event)
{
    return event.String("channel") == "/Lobby/";
}

TEST(CliChat, APlainClientGetsNoneAndTheKeptLinesOutliveARestart)
{
    CTempFolder folder;
    {
        std::ofstream(folder.File("server.conf"))
            << "channel-history = \"disk\"\n[[channel]]\npath = \"/Lobby/\"\n";
    }
    const std::vector<std::string> config{"--config", folder.File("server.conf")};
    const std::vector<std::string> environment{"STATE_DIRECTORY=" + folder.File("state")};
    CServerProcess server;
    ASSERT_TRUE(server.Start(folder, config, environment)) << server.Process().Describe();

    CCliProcess plain;
    std::vector<std::string> plainArguments = ConnectTo(server, "Plain");
    plainArguments.push_back("--no-extensions");
    ASSERT_TRUE(plain.Start(folder, "plain", plainArguments));
    ASSERT_TRUE(plain.WaitForEvent("joined", InLobby)) << plain.Process().Describe();
    CCliProcess ann;
    ASSERT_TRUE(ann.Start(folder, "ann", ConnectTo(server, "Ann")));
    ASSERT_TRUE(ann.WaitForEvent("joined", InLobby)) << ann.Process().Describe();
    CCliProcess bob;
    ASSERT_TRUE(bob.Start(folder, "bob", ConnectTo(server, "Bob")));
    ASSERT_TRUE(bob.WaitForEvent("joined", InLobby)) << bob.Process().Describe();
    ASSERT_TRUE(ann.WaitForEvent("user-added", [](const JsonValue& e) { return e.String("nick") == "Bob"; }));

    ASSERT_TRUE(ann.Send("say Hello, Lobby"));
    const auto heard = bob.WaitForEvent("channel-message");
    ASSERT_TRUE(heard) << bob.Process().Describe();
    EXPECT_EQ(heard->String("nick"), "Ann");
    EXPECT_EQ(heard->String("channel"), "/Lobby/");
    EXPECT_EQ(heard->String("text"), "Hello, Lobby");
    const auto said = ann.WaitForEvent("said");
    ASSERT_TRUE(said) << ann.Process().Describe();
    EXPECT_EQ(said->Number("delivered"), 1);
    EXPECT_EQ(said->Number("missed"), 1); // the plain client
    ASSERT_TRUE(bob.Send("say Hi Ann"));
    ASSERT_TRUE(ann.WaitForEvent("channel-message", [](const JsonValue& e) {
        return e.String("nick") == "Bob";
    })) << ann.Process().Describe();
    ASSERT_TRUE(bob.WaitForEvent("said"));

    // The plain client has no chat to say anything with, and heard nothing: its own message to
    // itself comes after anything the server sent it before.
    ASSERT_TRUE(plain.Send("say anyone?"));
    ASSERT_TRUE(plain.WaitForEvent("bad-command")) << plain.Process().Describe();
    const auto me = plain.WaitForEvent("logged-in");
    ASSERT_TRUE(me);
    ASSERT_TRUE(plain.Send("msg " + std::to_string(me->Number("id")) + " witness"));
    ASSERT_TRUE(plain.WaitForEvent("message"));
    EXPECT_FALSE(plain.WaitForEvent("channel-message", nullptr, std::chrono::milliseconds(0)));

    // SIGTERM: nothing said is lost; the restarted server gives the lines to a newcomer.
    server.Process().Signal(SIGTERM);
    ASSERT_EQ(server.Process().WaitForExit(kWait), 0) << server.Process().Describe();
    CServerProcess again;
    ASSERT_TRUE(again.Start(folder, config, environment)) << again.Process().Describe();
    CCliProcess cleo;
    ASSERT_TRUE(cleo.Start(folder, "cleo", ConnectTo(again, "Cleo")));
    const auto first = cleo.WaitForEvent("channel-message");
    ASSERT_TRUE(first) << cleo.Process().Describe();
    EXPECT_EQ(first->String("text"), "Hello, Lobby");
    EXPECT_TRUE(first->Find("history") != nullptr && first->Find("history")->flag);
    const auto second = cleo.WaitForEvent("channel-message", nullptr, kWait, 2);
    ASSERT_TRUE(second) << cleo.Process().Describe();
    EXPECT_EQ(second->String("text"), "Hi Ann");
}

} // namespace
} // namespace parlavox::e2e
