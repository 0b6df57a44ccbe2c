// The line handlers against a scripted server: lines the real server sends in other orders or
// never, and how each changes the client's picture.

#include <gtest/gtest.h>

#include <functional>

#include "client/FakeServer.h"
#include "client/TestClient.h"
#include "protocol/ChannelPath.h"
#include "protocol/Commands.h"
#include "protocol/LineDispatch.h"

namespace parlavox::test {
namespace {

// These tests drive one logged-in client with raw protocol lines and compare what it then holds
// and reports with what those lines should do. A test builds lines, often from a MakeUser record,
// and passes them to Send, which returns after the client has handled a marker placed behind them.
// Only then are the picture, the playbacks and the collected notices read, so no check races the
// client's own thread. Notices pile up over a whole test, and the expected lists therefore cover
// its earlier lines too. The last test goes the other way and reads what the client sent.
std::unique_ptr<CUserRecord> MakeUser(int32_t id, const std::string& nick)
{
    auto user = std::make_unique<CUserRecord>(id);
    user->SetNickname(nick);
    user->SetAddress("127.0.0.1");
    user->SetSoundPort(40000 + id % 20000);
    user->SetBandMode(1);
    user->SetFrameSize(320);
    user->SetEncodedFrameSize(20);
    user->SetFramesPerPacket(6);
    return user;
}

// A client logged in at the scripted server (id 5), at the root.
class ClientPicture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The login gives notices of its own, so the sink is cleared only after it; otherwise they
        // would stand at the head of each expected list.
        ASSERT_TRUE(c.ConnectAndLogin(server.HostPort(), server.SoundPort(), "me"));
        c.sink.Clear();
    }
    // Sends the lines and then a marker; returns once the client has handled all of them.
    void Send(const std::string& lines)
    {
        // The marker travels behind the lines on the same connection, so its notice means the
        // lines before it are done. The count is the total since SetUp: the third Send waits for
        // three ServerUpdated notices. Clearing the sink in a test would leave that total out of
        // reach. A failed ASSERT here ends only Send, not the test that called it.
        server.SendRaw(lines + BuildServerUpdate("marker " + std::to_string(++m_markers)));
        ASSERT_TRUE(c.sink.WaitFor(Kind<ServerUpdated>, m_markers));
    }
    // The notices the lines gave, markers left out.
    std::vector<Notice> Notices() const
    {
        std::vector<Notice> notices;
        for (const Notice& notice : c.sink.Notices()) {
            if (notice.kind != Kind<ServerUpdated>) {
                notices.push_back(notice);
            }
        }
        return notices;
    }
    // Null when the picture has no such channel, which the tests use to show that a channel was
    // removed or never created.
    CClientChannel* Channel(const std::string& path) const
    {
        // The fixture has the same name as the client's type and hides it here, so the type needs
        // its namespace.
        return c.WithPicture([&](const parlavox::ClientPicture& t) {
            return t.GetRootChannel()->FindPath(SplitChannelPath(path));
        });
    }

    // Members are destroyed in reverse order, so the client goes before the server it is connected
    // to.
    CFakeServer server;
    TestClient c;
    int m_markers = 0;
};

TEST_F(ClientPicture, AddChannelCreatesMissingParentsWithTheLinesFigures)
{
    Send(BuildAddChannel("/A/B/", 1, "deep", {3, 12}));
    ASSERT_NE(Channel("/A/"), nullptr);
    ASSERT_NE(Channel("/A/B/"), nullptr);
    for (const char* path : {"/A/", "/A/B/"}) {
        EXPECT_EQ(Channel(path)->GetTopic(), "deep") << path;
        EXPECT_EQ(Channel(path)->GetProtected(), 1) << path;
        EXPECT_EQ(Channel(path)->GetOperators(), (std::set<int32_t>{3, 12})) << path;
    }
    // An existing path changes nothing, but is still reported.
    Send(BuildAddChannel("/A/B/", 1, "other", {3, 12}));
    EXPECT_EQ(Channel("/A/B/")->GetTopic(), "deep");
    // One notice for each line, not for each channel: the first line created two channels, the
    // second none.
    EXPECT_EQ(Notices(), (std::vector<Notice>{{Kind<ChannelsAdded>, 0, 0}, {Kind<ChannelsAdded>, 0, 0}}));

    // An update reaches the named channel alone. /A/ keeps the topic it took when it was created
    // as a parent.
    Send(BuildUpdateChannel("/A/B/", 0, "changed", {7}));
    EXPECT_EQ(Channel("/A/B/")->GetTopic(), "changed");
    EXPECT_EQ(Channel("/A/B/")->GetProtected(), 0);
    EXPECT_EQ(Channel("/A/B/")->GetOperators(), std::set<int32_t>{7});
    EXPECT_EQ(Channel("/A/")->GetTopic(), "deep");
}

TEST_F(ClientPicture, UserInAnotherChannelGetsNoPlayback)
{
    Send(BuildAddChannel("/Other/", 0, "", {}));
    Send(BuildAddUser(*MakeUser(8, "elsewhere"), "/Other/", 0));
    Send(BuildAddUser(*MakeUser(9, "here"), "/", 1));
    Send(BuildAddUser(*MakeUser(10, "nowhere"), "/Missing/", 0)); // unknown channel: dropped
    EXPECT_EQ(Notices(), (std::vector<Notice>{
                             {Kind<ChannelsAdded>, 0, 0}, {Kind<UserAdded>, 8, 0}, {Kind<UserAdded>, 9, 0}}));
    c.WithPicture([](const parlavox::ClientPicture& t) {
        EXPECT_NE(t.FindUser(8), nullptr);
        EXPECT_EQ(t.FindUser(9)->GetForward(), 1);
        EXPECT_EQ(t.FindUser(10), nullptr);
        return 0;
    });
    EXPECT_FALSE(c.Sound(8).has_value()); // not in my channel: no sound at all
    EXPECT_TRUE(c.HasPlayback(9));
    // The forward flag is the last argument of the adduser line, 1 for user 9, and it reaches the
    // sound side as well as the record.
    EXPECT_TRUE(c.Sound(9)->forward);
    ASSERT_EQ(c.playback.Created().size(), 1u);
    EXPECT_EQ(c.playback.Created()[0].first, 9);
}

TEST_F(ClientPicture, AddUserTakesOnlyServerIdsAndOneRecordPerId)
{
    // Ids no server hands out, and myself: no record, no playback, no notice.
    for (const int32_t id : {0, -1, 32767, 2147483647, c.MyId()}) {
        Send(BuildAddUser(*MakeUser(id, "odd"), "/", 0));
        EXPECT_FALSE(c.HasUser(id)) << id;
    }
    EXPECT_TRUE(Notices().empty());
    EXPECT_TRUE(c.playback.Created().empty());
    Send(BuildAddUser(*MakeUser(32766, "last"), "/", 0));
    EXPECT_TRUE(c.HasUser(32766));

    // The same id in another channel is the user having moved: the old record goes.
    Send(BuildAddChannel("/Other/", 0, "", {}));
    Send(BuildAddUser(*MakeUser(9, "here"), "/", 0));
    // Users 32766 and 9 both play at the root. After the move only 32766 is left, because user 9
    // is now in a channel that is not mine.
    ASSERT_EQ(c.playback.Live(), 2);
    Send(BuildAddUser(*MakeUser(9, "moved"), "/Other/", 0));
    EXPECT_EQ(c.playback.Live(), 1);
    c.WithPicture([](const parlavox::ClientPicture& t) {
        EXPECT_EQ(t.GetRootChannel()->FindUser(9, false), nullptr);
        EXPECT_EQ(t.FindUser(9)->GetNickname(), "moved");
        EXPECT_EQ(t.FindUser(9)->GetChannel()->GetPath(), "/Other/");
        return 0;
    });
}

TEST_F(ClientPicture, ChannelLinesPastTheBoundsCreateNothing)
{
    // The path goes into the line as it is, without escaping, so it must not contain quotes.
    const auto addChannel = [](const std::string& path) {
        return "addchannel channel=\"" + path + "\" protected=0 topic=\"\" operators=[]\r\n";
    };
    const auto count = [this] {
        return c.WithPicture([](const parlavox::ClientPicture& t) {
            // Counts the channels below the given one, leaving that one out: /A/B/ alone gives 2.
            // A std::function is used because the lambda has to call itself by name.
            std::function<int(const CClientChannel&)> below = [&](const CClientChannel& channel) {
                int n = 0;
                for (const auto& child : channel.GetChannels())
                    n += 1 + below(*child);
                return n;
            };
            return below(*t.GetRootChannel());
        });
    };
    std::string deepest = "/";
    // The root is not counted as a level, so this path has exactly kMaxChannelDepth channels below
    // it.
    for (std::size_t i = 0; i < CClientThread::kMaxChannelDepth; ++i)
        deepest += "d/";
    Send(addChannel(deepest + "d/")); // one level too deep: not even its parents
    EXPECT_EQ(count(), 0);
    Send(addChannel(deepest));
    EXPECT_EQ(count(), static_cast<int>(CClientThread::kMaxChannelDepth));

    // A flood of new names stops at the bound; a line that would pass it creates nothing.
    std::string flood;
    // The chain of d channels already takes up kMaxChannelDepth places, so that many names at the
    // end of the flood find no room. With a bound of 100 and a depth of 10, f0 to f89 would get in
    // and f90 to f99 would not.
    for (int i = 0; i < CClientThread::kMaxChannels; ++i)
        flood += addChannel("/f" + std::to_string(i) + "/");
    Send(flood);
    EXPECT_EQ(count(), CClientThread::kMaxChannels);
    // At the bound not even the parent /x/ may appear.
    Send(addChannel("/x/y/"));
    EXPECT_EQ(Channel("/x/"), nullptr);

    // Removed channels make room again.
    Send(BuildRemoveChannel("/d/"));
    // Removing /d/ takes the whole chain below it, which frees one place for each level.
    EXPECT_EQ(count(), CClientThread::kMaxChannels - static_cast<int>(CClientThread::kMaxChannelDepth));
    Send(addChannel("/x/y/"));
    EXPECT_NE(Channel("/x/y/"), nullptr);
}

TEST_F(ClientPicture, UpdateUserChangesOnlyTheNamedChannelsUser)
{
    Send(BuildAddUser(*MakeUser(9, "here"), "/", 0));
    // The same id with other figures; the id is what ties the line to the existing record.
    const auto changed = MakeUser(9, "renamed");
    changed->SetStatusMode(1);
    changed->SetStatusMessage("away \"now\"");
    changed->SetEncodedFrameSize(0); // stored, but the playback keeps its figures
    Send(BuildUpdateUser(*changed, "/"));
    Send(BuildUpdateUser(*MakeUser(44, "ghost"), "/")); // unknown: reported all the same
    c.WithPicture([](const parlavox::ClientPicture& t) {
        const CClientUser* user = t.FindUser(9);
        EXPECT_EQ(user->GetNickname(), "renamed");
        EXPECT_EQ(user->GetStatusMode(), 1);
        EXPECT_EQ(user->GetStatusMessage(), "away \"now\"");
        EXPECT_EQ(user->GetEncodedFrameSize(), 0);
        return 0;
    });
    EXPECT_TRUE(c.HasPlayback(9));
    // Still the one playback from the adduser line: the update did not start a second.
    EXPECT_EQ(c.playback.Created().size(), 1u);
    EXPECT_EQ(Notices(),
              (std::vector<Notice>{
                  {Kind<UserAdded>, 9, 0}, {Kind<UserUpdated>, 9, 0}, {Kind<UserUpdated>, 44, 0}}));
}

TEST_F(ClientPicture, RemoveUserTakesItOutAndStopsItsPlayback)
{
    Send(BuildAddUser(*MakeUser(9, "here"), "/", 0));
    EXPECT_EQ(c.playback.Live(), 1);
    Send(BuildRemoveUser(9, "/"));
    EXPECT_FALSE(c.HasUser(9));
    EXPECT_EQ(c.playback.Live(), 0);
    EXPECT_EQ(Notices().back(), (Notice{Kind<UserRemoved>, 9, 0}));
}

TEST_F(ClientPicture, RemovingMyChannelOrOneAboveLeavesMeAtTheRoot)
{
    // Kept because the same line is sent again after the removal.
    const std::string addB = BuildAddChannel("/A/B/", 0, "", {});
    Send(addB);
    Send(BuildJoined("/A/B/"));
    // Sent after the joined line, so that the neighbour is in my channel and gets a playback.
    Send(BuildAddUser(*MakeUser(9, "neighbour"), "/A/B/", 0));
    ASSERT_EQ(c.MyChannelPath(), "/A/B/");
    ASSERT_EQ(c.playback.Live(), 1);

    // Names the parent only. /A/B/ goes with it, and so do the user in it and that user's
    // playback.
    Send(BuildRemoveChannel("/A/"));
    EXPECT_EQ(c.MyChannelPath(), "/");
    EXPECT_EQ(Channel("/A/"), nullptr);
    EXPECT_FALSE(c.HasUser(9));
    EXPECT_EQ(c.playback.Live(), 0);
    c.WithPicture([](const parlavox::ClientPicture& t) {
        EXPECT_EQ(t.GetMyself()->GetChannel(), t.GetRootChannel());
        return 0;
    });
    // Voice goes nowhere, and the next joined works as ever.
    c.client->Voice().SendVoicePacket(std::vector<uint8_t>(10, 1));
    // The counter grows for each recipient of a packet, so 0 shows that the removed neighbour is
    // no longer sent to.
    EXPECT_EQ(c.client->Voice().GetTxBytes(), 0u);
    Send(addB);
    Send(BuildJoined("/A/B/"));
    EXPECT_EQ(c.MyChannelPath(), "/A/B/");
    // The root cannot be removed.
    Send(BuildRemoveChannel("/"));
    EXPECT_NE(c.WithPicture([](const parlavox::ClientPicture& p) { return p.GetRootChannel(); }), nullptr);
}

TEST_F(ClientPicture, JoinedAnUnknownChannelChangesNothing)
{
    Send(BuildAddUser(*MakeUser(9, "here"), "/", 0));
    Send(BuildJoined("/Nowhere/"));
    EXPECT_EQ(c.MyChannelPath(), "/");
    // A joined line that is carried out empties the old channel in the picture; the user still
    // being here shows that this did not begin before the path was found.
    EXPECT_TRUE(c.HasUser(9));
}

TEST_F(ClientPicture, MessagesFromKnownAndUnknownSenders)
{
    Send(BuildAddUser(*MakeUser(9, "here"), "/", 0));
    Send(BuildMessageDeliver(9, "first") + BuildMessageDeliver(9, "second") +
         BuildMessageDeliver(77, "lost"));
    // The last figure is the message's index within its sender's list, so 9 counts 0, 1. Sender 77
    // has no record, yet the message is reported, with index 0.
    EXPECT_EQ(Notices(), (std::vector<Notice>{{Kind<UserAdded>, 9, 0},
                                              {Kind<MessageReceived>, 9, 0},
                                              {Kind<MessageReceived>, 9, 1},
                                              {Kind<MessageReceived>, 77, 0}}));
    c.WithPicture([](const parlavox::ClientPicture& t) {
        EXPECT_EQ(t.FindUser(9)->GetMessage(0)->text, "first");
        // The line names only the sender; the recipient is my own id, 5.
        EXPECT_EQ(t.FindUser(9)->GetMessage(1)->recipientId, 5);
        return 0;
    });
}

TEST_F(ClientPicture, LinesWithoutAFieldDoNothing)
{
    // Had this line been taken, the nickname would now be x, which the check at the end would
    // show. Each Send also waits for its marker, so the client must go on reading after every one
    // of these lines.
    Send("accepted id=5 nick=\"x\" address=\"1.2.3.4\" soundport=1 bandmode=1 framesize=320 "
         "encodedframesize=20\r\n"); // no fpp
    Send("adduser id=9 nick=\"n\"\r\n");
    Send("removeuser id=9\r\n");
    Send("error\r\n");
    Send("messagedeliver from=3\r\n");
    Send("joined\r\n");
    Send("bogus line=1\r\n");
    Send("\r\n");
    EXPECT_TRUE(Notices().empty());
    c.WithPicture([](const parlavox::ClientPicture& t) {
        EXPECT_EQ(t.GetMyself()->GetNickname(), "me");
        return 0;
    });
}

TEST_F(ClientPicture, CommandWordsIgnoreCase)
{
    Send("ERROR number=302\r\n");
    // This line has no fpp either and is still carried out, unlike an accepted line without it.
    Send("YouAre id=5 nick=\"me too\" address=\"127.0.0.1\" soundport=9 bandmode=2 framesize=640 "
         "encodedframesize=110\r\n");
    // For a CommandError the first figure is the error number, not a user id.
    EXPECT_EQ(Notices(), (std::vector<Notice>{{Kind<CommandError>, 302, 0}, {Kind<MyselfUpdated>, 5, 0}}));
    c.WithPicture([](const parlavox::ClientPicture& t) {
        EXPECT_EQ(t.GetMyself()->GetNickname(), "me too");
        EXPECT_EQ(t.GetMyself()->GetBandMode(), 2);
        return 0;
    });
}

TEST_F(ClientPicture, CommandsGoOutAsLines)
{
    c.client->JoinChannel("/My room/", "pw", "a \"topic\"");
    c.client->ChangeStatus(1, "gone");
    c.client->SendTextMessage(9, "hi");
    c.client->ChangeNick("newme");
    c.client->KickUser(9);
    c.client->SendQuit();
    // The quit was sent last, so once it has arrived the five commands before it are in the
    // server's list too.
    ASSERT_TRUE(WaitUntil([&] { return server.CountLines("quit") == 1; }));
    std::vector<std::string> lines;
    for (const std::string& line : server.Lines()) {
        if (line != "ping") { // the watchdog's, at any moment
            lines.push_back(line);
        }
    }
    // The six commands above; what comes before them belongs to the login.
    const std::vector<std::string> tail(lines.end() - 6, lines.end());
    // The builders end a line with its terminator and the server's list holds lines without it,
    // hence the stripping. The kick names the root although a join was sent first: asking for a
    // channel does not move the client, a joined line does.
    EXPECT_EQ(tail, (std::vector<std::string>{
                        std::string(StripServerTerminator(BuildJoin("/My room/", "pw", "a \"topic\""))),
                        std::string(StripServerTerminator(BuildChangeStatus(1, "gone"))),
                        std::string(StripServerTerminator(BuildMessage(9, "hi"))),
                        std::string(StripServerTerminator(BuildChangeNick("newme"))),
                        std::string(StripServerTerminator(BuildKick("/", 9))),
                        std::string(StripServerTerminator(BuildQuit()))}));
    // The test sends no youare line, yet the change of my own status or nickname is reported.
    EXPECT_TRUE(c.sink.WaitFor(Notice{Kind<MyselfUpdated>, 5, 0}));
}

} // namespace
} // namespace parlavox::test
