// What a server run as a service is configured with: permanent channels, the bound on users,
// the welcome text, and answers on the sound port from the address a client used.

#include "ServerFixture.h"
#include "protocol/ErrorNumbers.h"

namespace parlavox::test {
namespace {

using ServiceTest = ServerTest;

// Two permanent channels that differ on purpose: /Lobby/ has a topic and no password,
// /Lobby/Quiet/ a password and no topic. The tests below count on both, and on the nesting.
ServerSettings Lobby()
{
    ServerSettings settings;
    settings.channels = {{"/Lobby/", "Talk here", ""}, {"/Lobby/Quiet/", "", "hush"}};
    return settings;
}

// Keeps the lines whose command word is `word`, in the order they came, so a test can check order
// by index.
std::vector<std::string> Words(const std::vector<std::string>& lines, std::string_view word)
{
    std::vector<std::string> found;
    for (const auto& line : lines) {
        if (WordOf(line) == word)
            found.push_back(line);
    }
    return found;
}

TEST_F(ServiceTest, PermanentChannelsExistFromTheStartWithTopicAndPassword)
{
    StartServerWith(Lobby());
    CRawClient client;
    ASSERT_TRUE(client.Login(hostPort, soundPort, "first"));
    const auto lines = client.Sync();
    ASSERT_TRUE(lines);
    const auto channels = Words(*lines, cmd::AddChannel);
    ASSERT_EQ(channels.size(), 3u); // the root, Lobby, Quiet
    // Index 0 is the root; a parent is expected before its child.
    EXPECT_EQ(StringField(channels[1], "channel"), "/Lobby/");
    EXPECT_EQ(StringField(channels[1], "topic"), "Talk here");
    EXPECT_EQ(StringField(channels[2], "channel"), "/Lobby/Quiet/");
    // The client learns that a password is needed, not what it is.
    EXPECT_EQ(IntField(channels[2], "protected"), 1);

    ASSERT_TRUE(client.Send(BuildJoin("/Lobby/Quiet/", "wrong", "")));
    EXPECT_EQ(client.ReadLine(), "error number=301");
    PassPasswordWait(1);
    Join(client, "/Lobby/Quiet/", "hush");
}

TEST_F(ServiceTest, PermanentChannelsOutliveTheirLastUserAndOthersDoNot)
{
    StartServerWith(Lobby());
    auto watcher = LoggedIn("watcher");
    auto visitor = LoggedIn("visitor");
    Join(*visitor, "/Lobby/");
    // This channel is not in the settings: joining creates it, and leaving it for the root empties
    // it. /Lobby/ was emptied the same way one step earlier but must stay.
    Join(*visitor, "/Elsewhere/");
    Join(*visitor, "/");
    const auto lines = Pending(*watcher);
    const auto removed = Words(lines, cmd::RemoveChannel);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(StringField(removed[0], "channel"), "/Elsewhere/");

    visitor.reset(); // the last user goes away altogether
    // The visitor logged in second, so its id is 2. Without waiting for its removal, the check
    // below could pass merely because the server had not yet handled the departure.
    EXPECT_TRUE(log.WaitFor("remove id=2"));
    EXPECT_TRUE(Words(Pending(*watcher), cmd::RemoveChannel).empty());
}

TEST_F(ServiceTest, ARestartedServerHasItsPermanentChannelsAgain)
{
    StartServerWith(Lobby());
    { auto user = LoggedIn("before"); }
    StartServerWith(Lobby());
    CRawClient client;
    ASSERT_TRUE(client.Login(hostPort, soundPort, "after"));
    const auto lines = client.Sync();
    ASSERT_TRUE(lines);
    // The root and the two configured channels; a higher count would mean that the restart had
    // added some twice.
    EXPECT_EQ(Words(*lines, cmd::AddChannel).size(), 3u);
}

TEST_F(ServiceTest, SettingsWhileRunningAddAndReleaseChannels)
{
    StartServerWith(Lobby());
    auto watcher = LoggedIn("watcher");
    ServerSettings changed;
    // The new list replaces the old one as a whole, so leaving out the Lobby channels is what
    // releases them.
    changed.channels = {{"/Games/", "Play", ""}};
    server->Core().SetSettings(changed);
    const auto lines = Pending(*watcher);
    const auto added = Words(lines, cmd::AddChannel);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(StringField(added[0], "channel"), "/Games/");
    const auto updated = Words(lines, cmd::UpdateChannel);
    // The topic of a new channel comes in an update of its own, besides the line that adds it.
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(StringField(updated[0], "channel"), "/Games/");
    EXPECT_EQ(StringField(updated[0], "topic"), "Play");
    // No longer permanent and empty: gone, the deepest first.
    const auto removed = Words(lines, cmd::RemoveChannel);
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(StringField(removed[0], "channel"), "/Lobby/Quiet/");
    EXPECT_EQ(StringField(removed[1], "channel"), "/Lobby/");
}

TEST_F(ServiceTest, SettingsWhileRunningUpdateTopicsAndPasswordsForEveryoneLoggedIn)
{
    StartServerWith(Lobby());
    auto member = LoggedIn("member");
    // The member sits in /Lobby/ and the watcher stays outside it, so the loop below covers a user
    // inside the changed channel and one elsewhere.
    Join(*member, "/Lobby/");
    auto watcher = LoggedIn("watcher");
    // Reads away what the member has been sent so far, so that the loop sees what the new settings
    // cause.
    Pending(*member);
    ServerSettings changed = Lobby();
    changed.channels[0].topic = "New topic";
    changed.channels[0].password = "secret";
    server->Core().SetSettings(changed);
    for (CRawClient* client : {member.get(), watcher.get()}) {
        const auto updated = Words(Pending(*client), cmd::UpdateChannel);
        // Topic and password changed together, yet they make a single update.
        ASSERT_EQ(updated.size(), 1u); // Quiet is as it was
        EXPECT_EQ(StringField(updated[0], "channel"), "/Lobby/");
        EXPECT_EQ(StringField(updated[0], "topic"), "New topic");
        EXPECT_EQ(IntField(updated[0], "protected"), 1);
    }
    // The same settings once more change nothing, so nobody is to be told anything.
    server->Core().SetSettings(changed);
    EXPECT_TRUE(Words(Pending(*watcher), cmd::UpdateChannel).empty());
}

TEST_F(ServiceTest, MaxUsersRefusesOneMoreLoginWithError303)
{
    ServerSettings settings;
    settings.maxUsers = 2;
    StartServerWith(settings);
    auto first = LoggedIn("first");
    auto second = LoggedIn("second");
    CRawClient third;
    // Connects without logging in, so that the test can send the login itself and read the
    // refusal.
    ASSERT_TRUE(third.Prepare(hostPort, soundPort));
    ASSERT_TRUE(third.Send(BuildConnect("third", "", 1, 320, 20, 6)));
    EXPECT_EQ(third.ReadLine(), "error number=303");
    // A connection has its id before it logs in, so the refused third one is already id 3.
    EXPECT_TRUE(log.WaitFor("refused login id=3: the server has its 2 users"));

    // A place that comes free can be taken by the one that waited.
    second.reset();
    // The place is free once the server has handled the departure. A login sent earlier could
    // still be refused.
    EXPECT_TRUE(log.WaitFor("remove id=2"));
    // The login goes out on the same connection, so a refusal must not have closed it.
    ASSERT_TRUE(third.Send(BuildConnect("third", "", 1, 320, 20, 6)));
    EXPECT_TRUE(third.ReadUntil(cmd::Accepted));
}

TEST_F(ServiceTest, WelcomeTextComesAfterTheLoginFromIdZero)
{
    ServerSettings settings;
    // The quotes and the backslash check that the text survives the quoting of the line protocol
    // unchanged.
    settings.welcome = "Welcome to the group. Be kind: \"Hello\" \\o/";
    StartServerWith(settings);
    CRawClient client;
    ASSERT_TRUE(client.Login(hostPort, soundPort, "newcomer"));
    std::vector<std::string> before;
    // The lines read before the welcome are collected, to show below that the channel tree came
    // first.
    const auto welcome = client.ReadUntil(cmd::MessageDeliver, &before);
    ASSERT_TRUE(welcome);
    EXPECT_EQ(IntField(*welcome, "from"), kServerSenderId);
    EXPECT_EQ(StringField(*welcome, "message"), settings.welcome) << *welcome;
    EXPECT_EQ(Words(before, cmd::AddChannel).size(), 1u); // after the tree
}

TEST_F(ServiceTest, AWelcomeOfSeveralLinesGoesOutAsOneMessagePerLine)
{
    ServerSettings settings;
    // Splitting at the line feeds gives "Hello\r", "kicked", "" and "third line\r". The carriage
    // returns go and the empty line is dropped, which leaves three messages.
    settings.welcome = "Hello\r\nkicked\n\nthird line\r";
    StartServerWith(settings);
    CRawClient client;
    ASSERT_TRUE(client.Login(hostPort, soundPort, "newcomer"));
    const auto lines = client.Sync();
    ASSERT_TRUE(lines);
    EXPECT_EQ(Words(*lines, cmd::MessageDeliver),
              (std::vector<std::string>{Wire(BuildMessageDeliver(kServerSenderId, "Hello")),
                                        Wire(BuildMessageDeliver(kServerSenderId, "kicked")),
                                        Wire(BuildMessageDeliver(kServerSenderId, "third line"))}));
    // A welcome line that happens to read like a command must arrive as message text, not as a
    // command to the client.
    EXPECT_TRUE(Words(*lines, cmd::Kicked).empty());
}

// The loop-back network answers on every 127.x address: a server bound to all addresses must
// answer a client that used 127.0.0.2 from 127.0.0.2, or the client drops the answers.
TEST_F(ServiceTest, SoundAnswersLeaveFromTheAddressTheClientUsed)
{
    Timing timing = FastTiming();
    // A short period, so that the keep-alive awaited below comes soon.
    timing.serverKeepAlivePeriod = 20;
    StartServer(timing);
    CRawClient speaker;
    ASSERT_TRUE(speaker.Login(hostPort, soundPort, "speaker", "", "127.0.0.2")); // checks the ack's source
    ASSERT_TRUE(speaker.Sync());
    CRawClient listener;
    ASSERT_TRUE(listener.Login(hostPort, soundPort, "listener", "", "127.0.0.2"));
    ASSERT_TRUE(listener.Sync());

    // The server sends keep-alives unasked, so it has to remember which of its addresses the
    // listener used.
    const auto keepAlive = listener.ReceiveDatagramOfType(SOUND_KEEPALIVE);
    ASSERT_TRUE(keepAlive);
    EXPECT_EQ(keepAlive->fromAddress, "127.0.0.2");

    const std::vector<uint8_t> payload{1, 2, 3};
    ASSERT_TRUE(speaker.SendDatagram(
        BuildVoiceForwardDatagram(static_cast<uint16_t>(speaker.Id()), static_cast<uint16_t>(listener.Id()), 7, payload),
        soundPort, "127.0.0.2"));
    const auto voice = listener.ReceiveDatagramOfType(SOUND_VOICE);
    ASSERT_TRUE(voice);
    EXPECT_EQ(voice->fromAddress, "127.0.0.2");
    // Relayed voice comes from the server's sound port, not from the speaker's own.
    EXPECT_EQ(voice->fromPort, soundPort);

    // A client on the first address still hears from the first address.
    CRawClient other;
    ASSERT_TRUE(other.Login(hostPort, soundPort, "other"));
}

TEST_F(ServiceTest, BindAddressLimitsTheServerToOneAddress)
{
    // Set before the start, because the address is bound then.
    limits.bindAddress = "127.0.0.2";
    StartServer(FastTiming());
    CRawClient elsewhere;
    EXPECT_FALSE(elsewhere.Connect(hostPort, "127.0.0.1"));
    CRawClient client;
    EXPECT_TRUE(client.Login(hostPort, soundPort, "bound", "", "127.0.0.2"));
}

TEST_F(ServiceTest, StartFailureNamesTheCauseAndTheAddress)
{
    limits.bindAddress = "127.0.0.1";
    StartServer(FastTiming());
    // The second server gets the same limits, hence the same address, and is then started on the
    // TCP port the first one holds.
    CServerThread second(limits);
    const Result<void> started = second.Core().Start("second", "", hostPort, 0);
    ASSERT_TRUE(started.Failed());
    // The message stays general and names the port; the system's reason and the full address are
    // kept apart in the cause.
    EXPECT_EQ(started.GetFailure().message, "Error creating socket on port " + std::to_string(hostPort));
    EXPECT_EQ(started.GetFailure().cause,
              "Address already in use (TCP 127.0.0.1:" + std::to_string(hostPort) + ")");
}

} // namespace
} // namespace parlavox::test
