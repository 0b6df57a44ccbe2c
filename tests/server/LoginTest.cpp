// Accepting, logging in, errors of the login, server info, inactivity, stop, and the log.

#include "ServerFixture.h"
#include "protocol/ErrorNumbers.h"

namespace parlavox::test {
namespace {

using LoginTest = ServerTest;

// Every line the newcomer gets is taken with ReadLine, so the order is tested as well as the
// content: welcome, accepted, the root channel, the user already there, then nothing more. An
// extra or swapped line fails the test.
TEST_F(LoginTest, CompleteLoginInOrder)
{
    // Logged in before the second client connects, so it holds id 1 and is already in the root
    // when the second one arrives.
    auto first = LoggedIn("first");

    CRawClient second;
    ASSERT_TRUE(second.Connect(hostPort));
    const auto welcome = second.ReadLine();
    ASSERT_TRUE(welcome);
    EXPECT_EQ(*welcome, Wire(BuildWelcome(2, "Test server", "opus,allusers,probe,chat"))); // offered by default
    // The welcome was read as a plain line to compare it whole, not through ReadWelcome, so the id
    // it carried is set by hand before registering.
    second.SetId(2);
    ASSERT_TRUE(second.Send(BuildProtocol()));
    ASSERT_TRUE(second.Register(soundPort));
    // The values differ from the 1, 320, 20, 6 used by the other tests, and from each other, so
    // two swapped fields in the accepted line would show.
    ASSERT_TRUE(second.Send(BuildConnect("second", "", 2, 640, 42, 3)));

    const auto accepted = second.ReadLine();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(WordOf(*accepted), cmd::Accepted);
    EXPECT_EQ(IntField(*accepted, "id"), 2);
    EXPECT_EQ(StringField(*accepted, "nick"), "second");
    EXPECT_EQ(StringField(*accepted, "address"), "127.0.0.1");
    EXPECT_EQ(IntField(*accepted, "soundport"), second.SoundPort());
    EXPECT_EQ(IntField(*accepted, "bandmode"), 2);
    EXPECT_EQ(IntField(*accepted, "framesize"), 640);
    EXPECT_EQ(IntField(*accepted, "encodedframesize"), 42);
    EXPECT_EQ(IntField(*accepted, "fpp"), 3);

    const auto root = second.ReadLine();
    ASSERT_TRUE(root);
    EXPECT_EQ(WordOf(*root), cmd::AddChannel);
    EXPECT_EQ(StringField(*root, "channel"), "/");
    const auto other = second.ReadLine();
    ASSERT_TRUE(other);
    EXPECT_EQ(WordOf(*other), cmd::AddUser);
    EXPECT_EQ(IntField(*other, "id"), 1);
    EXPECT_EQ(StringField(*other, "channel"), "/");
    EXPECT_EQ(IntField(*other, "forward"), 1); // loop-back addresses are relayed
    EXPECT_TRUE(Pending(second).empty());

    const auto announced = Pending(*first);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(WordOf(announced[0]), cmd::AddUser);
    EXPECT_EQ(IntField(announced[0], "id"), 2);
    EXPECT_EQ(StringField(announced[0], "nick"), "second");
}

// Breadth-first means that a whole level comes before the next one: /B/ precedes /A/C/ although it
// was created after it. Depth-first order, or order of creation, would give /A/C/ before /B/.
TEST_F(LoginTest, ChannelTreeIsSentBreadthFirst)
{
    auto a = LoggedIn("a");
    auto b = LoggedIn("b");
    Join(*a, "/A/");
    // This moves a on from /A/, which then has no user of its own but must still be listed as the
    // parent of /A/C/.
    Join(*a, "/A/C/");
    Join(*b, "/B/");

    CRawClient late;
    // Login has to stop right after the accepted line, because the loop expects the root's
    // addchannel line as the very next one.
    ASSERT_TRUE(late.Login(hostPort, soundPort, "late"));
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        const auto line = late.ReadLine();
        ASSERT_TRUE(line);
        ASSERT_EQ(WordOf(*line), cmd::AddChannel);
        paths.push_back(StringField(*line, "channel"));
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/", "/A/", "/B/", "/A/C/"}));
    EXPECT_TRUE(Pending(late).empty()); // nobody else is in the root
}

TEST_F(LoginTest, TheTreeIsSentAsItIsAtEachLogin)
{
    auto a = LoggedIn("a");
    auto c = LoggedIn("c");
    Join(*a, "/R/");
    Join(*c, "/R/");
    // Logs in a client that lives only for this call and returns its first lines, where channels
    // counts the root too. The checks are EXPECT because ASSERT cannot be used in a function that
    // returns a value. A missing line is stored as "", so the vector always has the asked size and
    // indexing it stays valid.
    const auto treeAtLogin = [this](std::size_t channels) {
        CRawClient newcomer;
        EXPECT_TRUE(newcomer.Login(hostPort, soundPort, "n"));
        std::vector<std::string> tree;
        for (std::size_t i = 0; i < channels; ++i) {
            const auto line = newcomer.ReadLine();
            EXPECT_TRUE(line && WordOf(*line) == cmd::AddChannel);
            tree.push_back(line.value_or(""));
        }
        return tree;
    };
    const auto operatorsOf = [](const std::string& line) {
        std::set<int32_t> operators;
        EXPECT_TRUE(GetIdListField(line, "operators", operators));
        return operators;
    };
    const auto first = treeAtLogin(2);
    // Index 0 is the root and 1 is /R/. Joining first created the channel and made a its operator;
    // c joined later and is not one.
    EXPECT_EQ(operatorsOf(first[1]), std::set<int32_t>{a->Id()});

    Join(*a, "/"); // its operator right ends with it; c keeps the channel
    auto b = LoggedIn("b");
    Join(*b, "/T/");
    const auto second = treeAtLogin(3);
    EXPECT_EQ(StringField(second[1], "channel"), "/R/");
    // Nobody inherits the right: c is still in /R/, but the channel now has no operator.
    EXPECT_TRUE(operatorsOf(second[1]).empty());
    EXPECT_EQ(StringField(second[2], "channel"), "/T/");
}

TEST_F(LoginTest, IdsCountUpFromOne)
{
    auto first = Welcomed();
    auto second = Welcomed();
    EXPECT_EQ(first->Id(), 1);
    EXPECT_EQ(second->Id(), 2);
    // Closing the connection with id 1 must not make that id available again, so the next client
    // gets 3 and not 1.
    first->Close();
    auto third = Welcomed();
    EXPECT_EQ(third->Id(), 3);
}

TEST_F(LoginTest, OneAddressHoldsABoundedNumberOfConnections)
{
    limits.limitLoopback = true;
    limits.maxPendingPerAddress = 2;
    limits.maxConnectionsPerAddress = 3;
    StartServer(FastTiming());
    const auto refusedNext = [this] {
        CRawClient refused;
        EXPECT_TRUE(refused.Connect(hostPort));
        std::vector<std::string> lines;
        EXPECT_TRUE(refused.WaitForClose(&lines));
        EXPECT_TRUE(lines.empty()); // closed before any line, as without a free id
    };
    auto first = Welcomed();
    auto second = Welcomed();
    refusedNext(); // a third connection that is not logged in
    EXPECT_TRUE(log.WaitFor(": too many connections from this address"));

    // A login frees its place among those not logged in, not among all.
    ASSERT_TRUE(first->Send(BuildProtocol()));
    ASSERT_TRUE(first->Register(soundPort));
    ASSERT_TRUE(first->Send(BuildConnect("first", "", 1, 320, 20, 6)));
    ASSERT_TRUE(first->ReadUntil(cmd::Accepted));
    // With first logged in, only second was still waiting to log in, so this one fits: two not
    // logged in, three in all.
    auto third = Welcomed();
    refusedNext(); // four in all

    second->Close();
    // The server notices the close in its own time. Without waiting for its log entry, the next
    // client could arrive while second is still counted and be refused.
    EXPECT_TRUE(log.WaitFor("remove id=" + std::to_string(second->Id())));
    auto fourth = Welcomed();
    EXPECT_NE(fourth->Id(), 0);
}

// The state a connection is brought to before the line under test.
enum class Stage { Welcomed, Registered, Versioned, LoggedIn };

// One row of the table: the line is sent, exactly as it goes over the wire, once the stage is
// reached, and number is the error expected back. The name only labels a failure.
struct ErrorCase {
    const char* name;
    Stage stage;
    std::string line;
    int number;
};

// A connect line with every field in place. The cases remove one field at a time, so the missing
// one is the only cause of the error.
std::string FullConnect()
{
    return BuildConnect("nick", "", 1, 320, 20, 6);
}

// The same full connect is refused differently by stage. At Welcomed both registration and
// protocol are missing and the answer is ERR_NOT_REGISTERED, so registration is checked first. The
// bandmode and both frame sizes share ERR_NO_CODEC, while fpp has its own number. A nick of 256
// characters is answered like a missing one.
std::vector<ErrorCase> LoginErrorCases()
{
    return {
        {"protocol without version", Stage::Welcomed, WithoutField(BuildProtocol(), "version"),
         ERR_NO_VERSION},
        {"connect before registration", Stage::Welcomed, FullConnect(), ERR_NOT_REGISTERED},
        {"connect before protocol", Stage::Registered, FullConnect(), ERR_NO_PROTOCOL},
        {"connect without nick", Stage::Versioned, WithoutField(FullConnect(), "nick"), ERR_NO_NICK},
        {"connect without password", Stage::Versioned, WithoutField(FullConnect(), "password"),
         ERR_NO_PASSWORD},
        {"connect without bandmode", Stage::Versioned, WithoutField(FullConnect(), "bandmode"), ERR_NO_CODEC},
        {"connect without framesize", Stage::Versioned, WithoutField(FullConnect(), "framesize"),
         ERR_NO_CODEC},
        {"connect without encodedframesize", Stage::Versioned,
         WithoutField(FullConnect(), "encodedframesize"), ERR_NO_CODEC},
        {"connect without fpp", Stage::Versioned, WithoutField(FullConnect(), "fpp"), ERR_NO_FPP},
        {"connect twice", Stage::LoggedIn, FullConnect(), ERR_ALREADY_LOGGED_IN},
        {"unknown command", Stage::Welcomed, "hello there\r\n", ERR_UNKNOWN_COMMAND},
        {"empty line", Stage::Welcomed, "\r\n", ERR_UNKNOWN_COMMAND},
        {"join before login", Stage::Versioned, BuildJoin("/A/", "", ""), ERR_NOT_LOGGED_IN},
        {"pwc before login", Stage::Versioned, BuildPwcRequest(), ERR_NOT_LOGGED_IN},
        {"changenick before login", Stage::Versioned, BuildChangeNick("x"), ERR_NOT_LOGGED_IN},
        {"changestatus before login", Stage::Versioned, BuildChangeStatus(1, "x"), ERR_NOT_LOGGED_IN},
        {"message before login", Stage::Versioned, BuildMessage(1, "x"), ERR_NOT_LOGGED_IN},
        {"kick before login", Stage::Versioned, BuildKick("/", 1), ERR_NOT_LOGGED_IN},
        {"nick too long", Stage::Versioned, BuildConnect(std::string(256, 'n'), "", 1, 320, 20, 6),
         ERR_NO_NICK},
    };
}

TEST_F(LoginTest, EveryRefusalGetsItsNumber)
{
    for (const ErrorCase& test : LoginErrorCases()) {
        SCOPED_TRACE(test.name);
        // A new connection for each case, so no state left by one refusal can influence the next.
        CRawClient client;
        if (test.stage == Stage::LoggedIn) {
            ASSERT_TRUE(client.Login(hostPort, soundPort, "x"));
            // Reads past the channel lines that follow a login, so that the next ReadLine returns
            // the error and not one of them.
            ASSERT_TRUE(client.Sync());
        } else {
            ASSERT_TRUE(client.Connect(hostPort));
            ASSERT_NE(client.ReadWelcome(), 0);
            // Registered and Versioned both need the registration; Versioned then adds the
            // protocol line.
            if (test.stage != Stage::Welcomed) {
                ASSERT_TRUE(client.Register(soundPort));
            }
            if (test.stage == Stage::Versioned) {
                ASSERT_TRUE(client.Send(BuildProtocol()));
            }
        }
        ASSERT_TRUE(client.Send(test.line));
        const auto reply = client.ReadLine();
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, Wire(BuildError(test.number)));
        // A refusal must not end the connection.
        EXPECT_TRUE(client.IsConnected());
    }
}

TEST_F(LoginTest, ConnectBeforeRegistrationWorksOnceRegistered)
{
    auto client = Welcomed();
    ASSERT_TRUE(client->Send(BuildProtocol()));
    ASSERT_TRUE(client->Send(FullConnect()));
    EXPECT_EQ(client->ReadLine(), Wire(BuildError(ERR_NOT_REGISTERED)));
    // Only the registration is made up for. The protocol line sent earlier still counts after the
    // refused connect, so it is not repeated.
    ASSERT_TRUE(client->Register(soundPort));
    ASSERT_TRUE(client->Send(FullConnect()));
    const auto line = client->ReadLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(WordOf(*line), cmd::Accepted);
}

TEST_F(LoginTest, WrongServerPasswordCanBeRetried)
{
    StartServer(FastTiming(), "Sesame");
    CRawClient client;
    ASSERT_TRUE(client.Prepare(hostPort, soundPort));
    int failures = 0;
    // Another case, nothing at all, and a trailing space: the password has to match exactly.
    for (const char* wrong : {"sesame", "", "Sesame "}) {
        ASSERT_TRUE(client.Send(BuildConnect("n", wrong, 1, 320, 20, 6)));
        EXPECT_EQ(client.ReadLine(), Wire(BuildError(ERR_WRONG_SERVER_PASSWORD))) << wrong;
        // Receives the number of failures so far, 1, 2 and then 3, before the next attempt is
        // sent.
        PassPasswordWait(++failures);
    }
    ASSERT_TRUE(client.Send(BuildConnect("n", "Sesame", 1, 320, 20, 6)));
    const auto line = client.ReadLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(WordOf(*line), cmd::Accepted);
    EXPECT_FALSE(log.Contains("Sesame"));
    // Wrong attempts must stay out of the log too, since they are often close to the real
    // password.
    EXPECT_FALSE(log.Contains("sesame"));
}

TEST_F(LoginTest, EmptyServerPasswordAcceptsOnlyTheEmptyPassword)
{
    CRawClient client;
    ASSERT_TRUE(client.Prepare(hostPort, soundPort));
    ASSERT_TRUE(client.Send(BuildConnect("n", "x", 1, 320, 20, 6)));
    EXPECT_EQ(client.ReadLine(), Wire(BuildError(ERR_WRONG_SERVER_PASSWORD)));
    PassPasswordWait(1);
    ASSERT_TRUE(client.Send(BuildConnect("n", "", 1, 320, 20, 6)));
    EXPECT_TRUE(client.ReadUntil(cmd::Accepted));
}

TEST_F(LoginTest, ServerUpdateReachesEveryConnectedUser)
{
    auto in = LoggedIn("in");
    auto greeted = Welcomed();
    server->Core().SetServerInfo("Renamed", "pw");
    const std::string expected = Wire(BuildServerUpdate("Renamed"));
    EXPECT_EQ(in->ReadLine(), expected);
    // A client that has only been welcomed is told as well, before any login. The expected line is
    // built from the name alone, without the new password.
    EXPECT_EQ(greeted->ReadLine(), expected);
}

TEST_F(LoginTest, SilentUserIsRemovedAfterInactivity)
{
    auto quiet = LoggedIn("quiet");
    auto pinging = LoggedIn("pinging");
    ASSERT_TRUE(Pending(*quiet).size() == 1); // the adduser of `pinging`

    clock.Advance(100000);
    ASSERT_TRUE(pinging->Send(BuildPing()));
    // The pong shows that the server handled the ping at 100000. If the clock moved on before
    // that, the ping could be counted at the later time and the 80001 ms below would not hold.
    ASSERT_EQ(pinging->ReadLine(), Wire(BuildPong()));
    clock.Advance(80001); // quiet: 180001 ms without a ping; pinging: 80001 ms

    EXPECT_EQ(pinging->ReadUntil(cmd::RemoveUser), Wire(BuildRemoveUser(quiet->Id(), "/")));
    EXPECT_TRUE(quiet->WaitForClose());
    EXPECT_TRUE(log.WaitFor("remove id=" + std::to_string(quiet->Id()) + " (inactive)"));
    EXPECT_TRUE(pinging->Sync()); // still connected
}

TEST_F(LoginTest, StopSendsQuitToEveryone)
{
    auto in = LoggedIn("in");
    auto greeted = Welcomed();
    server->Core().Stop();
    for (CRawClient* client : {in.get(), greeted.get()}) {
        std::vector<std::string> rest;
        EXPECT_TRUE(client->WaitForClose(&rest));
        // Guards the call to back() below, which is undefined on an empty vector. Only the last
        // line is compared, as unread lines may come before the quit.
        ASSERT_FALSE(rest.empty());
        EXPECT_EQ(rest.back(), Wire(BuildQuit()));
    }
    CRawClient refused;
    EXPECT_FALSE(refused.Connect(hostPort));
}

TEST_F(LoginTest, LogNamesEachEventButNoPassword)
{
    // Both this password and the channel's contain "secret", so the single search at the end
    // covers the two.
    StartServer(FastTiming(), "top-secret");
    CRawClient client;
    ASSERT_TRUE(client.Login(hostPort, soundPort, "Logger", "top-secret"));
    Join(client, "/Room/", "room-secret");
    // The parent /Nowhere/ does not exist, which makes the join fail and gives the log a refusal
    // to record.
    ASSERT_TRUE(client.Send(BuildJoin("/Nowhere/Deep/", "", "")));
    ASSERT_EQ(client.ReadUntil(cmd::Error), Wire(BuildError(ERR_CHANNEL_NOT_FOUND)));
    ASSERT_TRUE(client.Send(BuildQuit()));
    ASSERT_TRUE(client.WaitForClose());

    // The removal is the last event of the session, so once it is in the log the entries before it
    // can be checked without waiting.
    EXPECT_TRUE(log.WaitFor("remove id=1 (quit)"));
    EXPECT_TRUE(log.Contains("accept id=1 from 127.0.0.1:"));
    EXPECT_TRUE(log.Contains("login id=1 nick=\"Logger\""));
    EXPECT_TRUE(log.Contains("join id=1 channel=\"/Room/\""));
    EXPECT_TRUE(log.Contains("refused id=1 command=\"join\" error=302"));
    EXPECT_FALSE(log.Contains("secret"));
}

TEST(ServerStartTest, TakenPortFailsWithTheTextAndANotice)
{
    CRecordingNotices notices;
    ServerOptions options;
    options.window = &notices;
    CServerThread first;
    // Port 0 lets the system choose free ports, so they are asked for afterwards. This server has
    // to stay alive to keep both taken.
    ASSERT_TRUE(first.Core().Start("one", "", 0, 0));

    CServerThread tcpTaken(options);
    EXPECT_EQ(MessageOf(tcpTaken.Core().Start("two", "", first.Core().GetHostPort(), 0)),
              "Error creating socket on port " + std::to_string(first.Core().GetHostPort()));

    CServerThread udpTaken(options);
    // Here the host port is free and only the sound port is taken, the reverse of the start above,
    // so each failure has one cause.
    EXPECT_EQ(MessageOf(udpTaken.Core().Start("three", "", 0, first.Core().GetSoundPort())),
              "Error creating socket for audio on port " + std::to_string(first.Core().GetSoundPort()));

    // One notice for each failed start and no others; the first server was created without these
    // options, so it reports nothing here.
    EXPECT_EQ(notices.Notices(),
              (std::vector<std::size_t>{test::Kind<ServerStartFailed>, test::Kind<ServerStartFailed>}));
}

} // namespace
} // namespace parlavox::test
