// The session view against sequences of notices: the picture each sequence must leave, the
// conversations, and the notices of other sessions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/SessionView.h"

namespace parlavox {
namespace {

// Feeds hand-made notices to a CSessionView and checks the state they leave. The small builders
// below wrap values into notices stamped with this session number, which must equal the one given
// to Reset, since Apply drops earlier sessions and starts afresh on later ones. The table of
// picture cases compares the whole channel tree as one line of text made by Describe. The single
// tests after it look at lookups, mutes, session state, conversations and the handling of session
// numbers.
constexpr uint64_t kSession = 7;

UserValue User(int32_t id, const std::string& nick, const std::string& path)
{
    UserValue user;
    user.id = id;
    user.nickname = nick;
    user.channelPath = path;
    return user;
}

ChannelValue Channel(const std::string& path, const std::string& topic = "")
{
    ChannelValue channel;
    channel.path = path;
    channel.topic = topic;
    return channel;
}

// The path stays empty because the view fills in my channel itself: after this notice alone,
// myself reads as "5:me@/".
Notice AcceptedAs(int32_t myId, const std::string& nick)
{
    return Notice(Accepted{User(myId, nick, "")}, kSession);
}
Notice Added(std::vector<ChannelValue> channels)
{
    return Notice(ChannelsAdded{std::move(channels)}, kSession);
}
// Also sets the protected mark and operator 3, which FindsUsersChannelsAndMyself reads back to see
// that an update carries more than the topic.
Notice UpdatedChannel(const std::string& path, const std::string& topic)
{
    ChannelValue channel = Channel(path, topic);
    channel.isProtected = true;
    channel.operators = {3};
    return Notice(ChannelUpdated{channel}, kSession);
}
Notice RemovedChannel(const std::string& path)
{
    return Notice(ChannelRemoved{path}, kSession);
}
Notice Joined(const std::string& path)
{
    return Notice(ChannelJoined{path}, kSession);
}
Notice AddUser(int32_t id, const std::string& nick, const std::string& path)
{
    return Notice(UserAdded{User(id, nick, path)}, kSession);
}
// The path has to name the channel the user is in. With another path the view leaves the user as
// it was.
Notice UpdateUser(int32_t id, const std::string& nick, const std::string& path)
{
    return Notice(UserUpdated{User(id, nick, path)}, kSession);
}
// Carries no nickname: the view finds the user by id, and the path must be that of the channel it
// is in, or nothing is removed.
Notice RemoveUser(int32_t id, const std::string& path)
{
    return Notice(UserRemoved{User(id, "", path)}, kSession);
}
Notice UpdateMyself(int32_t id, const std::string& nick)
{
    return Notice(MyselfUpdated{User(id, nick, "")}, kSession);
}
Notice Presence(int32_t id, const std::string& nick, const std::string& path)
{
    return Notice(PresenceChanged{User(id, nick, path)}, kSession);
}
// Needs the id alone, unlike RemoveUser, so presence ends in whichever channel the user was last
// shown.
Notice Gone(int32_t id)
{
    return Notice(PresenceGone{User(id, "", "")}, kSession);
}
// The index is not what places a message in its conversation: a test below sends 1005 messages
// that all carry index 0, and they still get consecutive places. When known is false, the message
// is kept only if it comes from myself.
Notice Message(int32_t from, const std::string& text, int index = 0, bool known = true)
{
    return Notice(MessageReceived{MessageRecord{from, 5, text}, index, known}, kSession);
}

// The picture in one line: each channel by path, "*" on mine, its topic in brackets and its
// users as id:nick, those of other channels seen through presence in parentheses; myself last.
std::string Describe(const CSessionView& view)
{
    std::string text;
    // A lambda cannot call itself by name, so it receives itself as self. The return type must be
    // written out, because the recursive call is compiled before it could be deduced.
    const auto walk = [&](const auto& self, const SessionChannel& channel) -> void {
        text += channel.GetPath();
        // Compares addresses, not paths: GetMyChannel must return a node of this same tree, or no
        // channel gets the star.
        if (&channel == &view.GetMyChannel()) {
            text += "*";
        }
        // Appended piece by piece: g++ 12 at -O2 reports a false -Wrestrict for "x" + std::string
        // (GCC bug 105329).
        if (!channel.value.topic.empty()) {
            text.append(1, '[').append(channel.value.topic).append(1, ']');
        }
        // The expected lines rely on the order in which the container yields its users, as in
        // "8:ann 9:bob".
        for (const auto& [id, user] : channel.users) {
            text.append(1, ' ').append(std::to_string(id)).append(1, ':').append(user.nickname);
        }
        for (const auto& [id, user] : channel.others) {
            text.append(" (").append(std::to_string(id)).append(1, ':').append(user.nickname).append(1, ')');
        }
        // Goes depth first, so a channel is followed by its whole subtree before the next sibling:
        // /Club/, /Club/Corner/, then /Hall/.
        for (const auto& child : channel.channels) {
            text += " | ";
            self(self, *child);
        }
    };
    walk(walk, view.GetRoot());
    const UserValue& myself = view.GetMyself();
    // Before login this gives "me -1:@/": id -1, no nickname, and the root as my channel.
    return text + " || me " + std::to_string(myself.id) + ":" + myself.nickname + "@" + myself.channelPath;
}

// The name becomes part of the test's name, so it must be unique in the table and hold only
// characters that GoogleTest allows there.
struct PictureCase {
    const char* name;
    std::vector<Notice> notices;
    std::string picture;
};

class SessionViewPicture : public ::testing::TestWithParam<PictureCase> {};

TEST_P(SessionViewPicture, ShowsWhatTheNoticesSay)
{
    CSessionView view;
    view.Reset(kSession);
    for (const Notice& notice : GetParam().notices) {
        // True means the notice was taken, not that something changed: a user added to an unknown
        // channel also gives true and leaves the picture alone.
        EXPECT_TRUE(view.Apply(notice));
    }
    EXPECT_EQ(Describe(view), GetParam().picture);
}

// The parent stands before its child, because a channel whose parent is unknown at that moment is
// left out.
const std::vector<ChannelValue> kClubAndCorner = {Channel("/Club/", "chat"),
                                                  Channel("/Club/Corner/", "chat")};

INSTANTIATE_TEST_SUITE_P(
    Sequences, SessionViewPicture,
    ::testing::Values(
        PictureCase{"Empty", {}, "/* || me -1:@/"},
        PictureCase{"AcceptedGivesMyself", {AcceptedAs(5, "me")}, "/* || me 5:me@/"},
        PictureCase{"ChannelsAndParents",
                    {Added(kClubAndCorner), Added({Channel("/Hall/")})},
                    "/* | /Club/[chat] | /Club/Corner/[chat] | /Hall/ || me -1:@/"},
        PictureCase{
            "ChannelOfUnknownParentIsLeftOut", {Added({Channel("/Nowhere/Deep/")})}, "/* || me -1:@/"},
        PictureCase{
            "UpdateChannel",
            {Added(kClubAndCorner), UpdatedChannel("/Club/", "new topic"), UpdatedChannel("/None/", "x")},
            "/* | /Club/[new topic] | /Club/Corner/[chat] || me -1:@/"},
        PictureCase{
            "AddUser", {AddUser(8, "ann", "/"), AddUser(9, "bob", "/")}, "/* 8:ann 9:bob || me -1:@/"},
        PictureCase{"AddUserToUnknownChannelIsLeftOut", {AddUser(8, "ann", "/Gone/")}, "/* || me -1:@/"},
        PictureCase{"AddUserAgainMovesIt",
                    {Added(kClubAndCorner), AddUser(8, "ann", "/"), AddUser(8, "ann", "/Club/")},
                    "/* | /Club/[chat] 8:ann | /Club/Corner/[chat] || me -1:@/"},
        PictureCase{
            "UpdateUser", {AddUser(8, "ann", "/"), UpdateUser(8, "anna", "/")}, "/* 8:anna || me -1:@/"},
        PictureCase{"UpdateUserInAnotherChannelChangesNothing",
                    {Added(kClubAndCorner), AddUser(8, "ann", "/"), UpdateUser(8, "anna", "/Club/")},
                    "/* 8:ann | /Club/[chat] | /Club/Corner/[chat] || me -1:@/"},
        PictureCase{"RemoveUser",
                    {AddUser(8, "ann", "/"), AddUser(9, "bob", "/"), RemoveUser(8, "/")},
                    "/* 9:bob || me -1:@/"},
        PictureCase{"RemoveUserOfAnotherChannelChangesNothing",
                    {Added(kClubAndCorner), AddUser(8, "ann", "/"), RemoveUser(8, "/Club/")},
                    "/* 8:ann | /Club/[chat] | /Club/Corner/[chat] || me -1:@/"},
        PictureCase{"JoinedMovesMeAndEmptiesTheOldChannel",
                    {AcceptedAs(5, "me"), Added(kClubAndCorner), AddUser(8, "ann", "/"), Joined("/Club/"),
                     AddUser(9, "bob", "/Club/")},
                    "/ | /Club/*[chat] 9:bob | /Club/Corner/[chat] || me 5:me@/Club/"},
        PictureCase{"JoinedUnknownChannelChangesNothing",
                    {AcceptedAs(5, "me"), AddUser(8, "ann", "/"), Joined("/Nowhere/")},
                    "/* 8:ann || me 5:me@/"},
        PictureCase{"RemoveChannelOfMineFallsBackToTheRoot",
                    {AcceptedAs(5, "me"), Added(kClubAndCorner), Joined("/Club/Corner/"),
                     AddUser(9, "bob", "/Club/Corner/"), RemovedChannel("/Club/")},
                    "/* || me 5:me@/"},
        PictureCase{"RemoveAnotherChannelKeepsMine",
                    {AcceptedAs(5, "me"), Added(kClubAndCorner), Added({Channel("/Hall/")}), Joined("/Hall/"),
                     RemovedChannel("/Club/"), RemovedChannel("/")},
                    "/ | /Hall/* || me 5:me@/Hall/"},
        PictureCase{"MyselfUpdatedKeepsMyChannel",
                    {AcceptedAs(5, "me"), Added(kClubAndCorner), Joined("/Club/"), UpdateMyself(5, "robert")},
                    "/ | /Club/*[chat] | /Club/Corner/[chat] || me 5:robert@/Club/"},
        // Everyone in view: the users of other channels, by the presence notices.
        PictureCase{"PresenceShowsTheUsersOfOtherChannelsOnly",
                    {AcceptedAs(5, "me"), Added(kClubAndCorner), Presence(8, "ann", "/Club/"),
                     Presence(9, "bob", "/"), Presence(5, "me", "/Club/")},
                    "/* | /Club/[chat] (8:ann) | /Club/Corner/[chat] || me 5:me@/"},
        PictureCase{"PresenceMovesRenamesAndEnds",
                    {AcceptedAs(5, "me"), Added(kClubAndCorner), Presence(8, "ann", "/Club/"),
                     Presence(9, "bob", "/Club/"), Presence(8, "anna", "/Club/Corner/"), Gone(9)},
                    "/* | /Club/[chat] | /Club/Corner/[chat] (8:anna) || me 5:me@/"},
        PictureCase{"PresenceOfAChannelNotYetKnownShowsWhenItComes",
                    {AcceptedAs(5, "me"), Presence(8, "ann", "/Hall/"), Added({Channel("/Hall/")})},
                    "/* | /Hall/ (8:ann) || me 5:me@/"},
        PictureCase{"AUserComingIntoMyChannelIsOneOfMineOnly",
                    {AcceptedAs(5, "me"), Added(kClubAndCorner), Presence(8, "ann", "/Club/"),
                     AddUser(8, "ann", "/")},
                    "/* 8:ann | /Club/[chat] | /Club/Corner/[chat] || me 5:me@/"},
        PictureCase{"AUserLeavingMyChannelIsShownWhereItsPresenceSays",
                    {AcceptedAs(5, "me"), Added(kClubAndCorner), AddUser(8, "ann", "/"), RemoveUser(8, "/"),
                     Presence(8, "ann", "/Club/Corner/")},
                    "/* | /Club/[chat] | /Club/Corner/[chat] (8:ann) || me 5:me@/"},
        PictureCase{"JoiningTheUsersOfTheNewChannelComeByThePlainLinesAndTheOldOnesStay",
                    {AcceptedAs(5, "me"), Added(kClubAndCorner), Presence(8, "ann", "/Club/"),
                     Presence(9, "bob", "/"), AddUser(9, "bob", "/"), Joined("/Club/")},
                    "/ (9:bob) | /Club/*[chat] | /Club/Corner/[chat] || me 5:me@/Club/"},
        PictureCase{"ARemovedChannelTakesItsOthersUntilTheirNextPresence",
                    {AcceptedAs(5, "me"), Added(kClubAndCorner), Added({Channel("/Hall/")}),
                     Presence(8, "ann", "/Club/Corner/"), Presence(9, "bob", "/Club/"),
                     RemovedChannel("/Club/"), Presence(8, "ann", "/Hall/")},
                    "/* | /Hall/ (8:ann) || me 5:me@/"}),
    [](const ::testing::TestParamInfo<PictureCase>& param) { return std::string(param.param.name); });

TEST(SessionView, FindsUsersChannelsAndMyself)
{
    CSessionView view;
    view.Reset(kSession);
    view.Apply(AcceptedAs(5, "me"));
    view.Apply(Added(kClubAndCorner));
    // The path lacks its slashes on purpose: the view must bring it to the form "/Club/", which
    // the check of channelPath below expects.
    view.Apply(AddUser(8, "ann", "Club"));
    // Comes after the user was added, so the lookups below also show that an update of a channel
    // does not drop its users.
    view.Apply(UpdatedChannel("/Club/", "t"));
    ASSERT_NE(view.FindUser(8), nullptr);
    EXPECT_EQ(view.FindUser(8)->channelPath, "/Club/");
    // My own id yields the very object GetMyself returns, not a copy in the tree.
    EXPECT_EQ(view.FindUser(5), &view.GetMyself());
    EXPECT_EQ(view.FindUser(9), nullptr);
    const SessionChannel* club = view.FindChannel("Club/");
    ASSERT_NE(club, nullptr);
    EXPECT_EQ(club->parent, &view.GetRoot());
    EXPECT_TRUE(club->IsOperator(3));
    EXPECT_TRUE(club->value.isProtected);
    // Asked of a channel, FindChannel takes the child's bare name; asked of the view, it takes the
    // path. Both must reach the same node.
    EXPECT_EQ(club->FindChannel("Corner"), view.FindChannel("/Club/Corner/"));
}

// A mute is this machine's choice about one record of the client: it goes with the record
// (the user leaves, moves or is added again, or I leave the channel), and Mute all covers the
// users of my channel only, never myself.
TEST(SessionView, OthersAreFoundCountedAndNeverHeard)
{
    CSessionView view;
    view.Reset(kSession);
    // Puts cy in my channel, the root, and lets ann and bob be known by presence only, one level
    // and two levels down.
    for (const Notice& notice :
         {AcceptedAs(5, "me"), Added(kClubAndCorner), AddUser(7, "cy", "/"), Presence(8, "ann", "/Club/"),
          Presence(9, "bob", "/Club/Corner/"), Message(8, "hello from the club")}) {
        ASSERT_TRUE(view.Apply(notice));
    }
    ASSERT_NE(view.FindUser(8), nullptr);
    EXPECT_EQ(view.FindUser(8)->channelPath, "/Club/");
    EXPECT_TRUE(view.IsInMyChannel(5));
    EXPECT_TRUE(view.IsInMyChannel(7));
    EXPECT_FALSE(view.IsInMyChannel(8));
    view.SetMuted(8, true); // nothing of theirs plays here
    EXPECT_FALSE(view.IsMutedForMe(8));
    // Counts whole subtrees and includes me: me and cy in the root, ann in /Club/ and bob in
    // /Club/Corner/ make 4. /Club/ has 2, as bob sits below it.
    EXPECT_EQ(view.CountUsersWithin(view.GetRoot()), 4u);
    EXPECT_EQ(view.CountUsersWithin(*view.FindChannel("/Club/")), 2u);
    EXPECT_EQ(view.CountUsersWithin(*view.FindChannel("/Club/Corner/")), 1u);
    ASSERT_NE(view.FindConversation(8), nullptr); // a message from another channel is kept

    ASSERT_TRUE(view.Apply(Gone(8)));
    EXPECT_EQ(view.FindUser(8), nullptr);
    ASSERT_NE(view.FindLastKnown(8), nullptr); // its conversation still has a name
    EXPECT_EQ(view.FindLastKnown(8)->nickname, "ann");
}

TEST(SessionView, MutedMarksGoWithTheUsersRecord)
{
    CSessionView view;
    view.Reset(kSession);
    view.Apply(AcceptedAs(5, "me"));
    view.Apply(Added(kClubAndCorner));
    view.Apply(AddUser(8, "ann", "/"));
    view.Apply(AddUser(9, "bob", "/"));
    view.Apply(AddUser(10, "cy", "/"));
    view.Apply(AddUser(11, "dee", "/"));
    view.Apply(AddUser(12, "eve", "Club"));
    // Id 42 belongs to nobody, so asking to mute it must leave no mark.
    for (const int32_t id : {8, 9, 10, 11, 12, 42}) {
        view.SetMuted(id, true);
    }
    view.SetMuted(5, true);
    EXPECT_TRUE(view.IsMutedForMe(8));
    EXPECT_FALSE(view.IsMutedForMe(42)) << "nobody of the tree";
    EXPECT_FALSE(view.IsMutedForMe(5)) << "never myself";
    // ann leaves here and returns below with the same id and nickname, yet her mute is gone,
    // because the mark does not outlive the record.
    view.Apply(RemoveUser(8, "/"));
    view.Apply(AddUser(9, "bob", "Club")); // moved
    view.Apply(AddUser(10, "cy", "/"));    // the client's record made anew
    view.Apply(UpdateUser(11, "dee2", "/"));
    view.Apply(AddUser(8, "ann", "/"));
    EXPECT_FALSE(view.IsMutedForMe(8));
    EXPECT_FALSE(view.IsMutedForMe(9));
    EXPECT_FALSE(view.IsMutedForMe(10));
    EXPECT_TRUE(view.IsMutedForMe(11)) << "an update keeps the record";
    view.SetMuted(11, false);
    EXPECT_FALSE(view.IsMutedForMe(11));

    // ann has no mark of her own by now, so only Mute all can silence her, while bob sits in
    // /Club/ and is not covered yet.
    view.SetMuteAll(true);
    EXPECT_TRUE(view.IsMutedForMe(8));
    EXPECT_FALSE(view.IsMutedForMe(9)) << "not in my channel";
    EXPECT_FALSE(view.IsMutedForMe(5));
    // A mark set while Mute all is on. Joining /Club/ drops ann's record and this mark with it,
    // which shows only after Mute all is switched off again.
    view.SetMuted(8, true);
    view.Apply(Joined("/Club/"));
    EXPECT_TRUE(view.IsMutedForMe(9)) << "Mute all holds in the channel I join";
    view.SetMuteAll(false);
    EXPECT_FALSE(view.IsMutedForMe(8));
    EXPECT_FALSE(view.IsMutedForMe(9));
    // A new session starts with Mute all off. It was switched off just above as well, so this
    // checks that Reset leaves it so.
    view.Reset(kSession + 1);
    EXPECT_FALSE(view.IsMuteAll());
}

TEST(SessionView, SessionStateAndServerName)
{
    CSessionView view;
    view.Reset(kSession);
    EXPECT_FALSE(view.IsConnected());
    EXPECT_FALSE(view.IsOffered("admin"));
    view.Apply(Notice(Connected{"Home", "tls,admin"}, kSession));
    EXPECT_TRUE(view.IsConnected());
    EXPECT_EQ(view.GetServerName(), "Home");
    // The extensions the welcome named, each whole.
    EXPECT_TRUE(view.IsOffered("admin"));
    EXPECT_TRUE(view.IsOffered("tls"));
    // "adm" is the beginning of "admin", so a plain search in the text "tls,admin" would find it.
    // The names between the commas must match whole.
    EXPECT_FALSE(view.IsOffered("adm"));
    EXPECT_FALSE(view.IsOffered(""));
    view.Apply(AcceptedAs(5, "me"));
    // Being connected and being logged in are separate states: the second needs the Accepted
    // notice.
    EXPECT_TRUE(view.IsLoggedIn());
    view.Apply(Notice(ServerUpdated{"Renamed"}, kSession));
    EXPECT_EQ(view.GetServerName(), "Renamed");
    // No user 8 was added here: who is talking is tracked by id and does not need a record in the
    // tree.
    view.Apply(Notice(UserTalking{8}, kSession));
    EXPECT_TRUE(view.IsTalking(8));
    view.Apply(Notice(UserSilent{8}, kSession));
    EXPECT_FALSE(view.IsTalking(8));
    // Ends the session for good: connected and logged in both turn false, and HasEnded tells this
    // state from one that has not connected yet.
    view.Apply(Notice(Kicked{}, kSession));
    EXPECT_TRUE(view.HasEnded());
    EXPECT_FALSE(view.IsConnected());
    EXPECT_FALSE(view.IsLoggedIn());
}

// An admin for the rest of the session only: not after it ended, not in the next one.
TEST(SessionView, AdminForTheSessionThatAcceptedThePassword)
{
    CSessionView view;
    view.Reset(kSession);
    view.Apply(AcceptedAs(5, "me"));
    EXPECT_FALSE(view.IsAdmin());
    view.Apply(Notice(AdminAccepted{}, kSession));
    EXPECT_TRUE(view.IsAdmin());
    // No Reset is called: the higher session number alone makes the view start anew and lose the
    // admin state.
    view.Apply(Notice(Connected{"Next"}, kSession + 1));
    EXPECT_FALSE(view.IsAdmin());
    view.Apply(Notice(AdminAccepted{}, kSession + 1));
    // Admin was granted again just before, so the loss of the connection is what takes it away
    // here.
    view.Apply(Notice(ConnectionLost{}, kSession + 1));
    EXPECT_FALSE(view.IsAdmin());
}

TEST(SessionView, MessageOfASenderWhoLeftStaysReadable)
{
    CSessionView view;
    view.Reset(kSession);
    view.Apply(AcceptedAs(5, "me"));
    view.Apply(AddUser(8, "ann", "/"));
    view.Apply(Message(8, "hello"));
    view.Apply(RemoveUser(8, "/"));
    // Conversations are kept apart from the tree, so the message is added to ann's although
    // FindUser no longer finds her. FindLastKnown still gives her nickname.
    view.Apply(Message(8, "still there?", 1)); // delivered after the removal was
    const CConversation* conversation = view.FindConversation(8);
    ASSERT_NE(conversation, nullptr);
    ASSERT_EQ(conversation->GetCount(), 2);
    EXPECT_EQ(conversation->Find(0)->text, "hello");
    EXPECT_EQ(conversation->Find(1)->text, "still there?");
    EXPECT_EQ(view.FindUser(8), nullptr);
    ASSERT_NE(view.FindLastKnown(8), nullptr);
    EXPECT_EQ(view.FindLastKnown(8)->nickname, "ann");
}

TEST(SessionView, ConversationKeepsTheNewestAndWhatISent)
{
    CSessionView view;
    view.Reset(kSession);
    view.Apply(AcceptedAs(5, "me"));
    view.Apply(AddUser(8, "ann", "/"));
    // Returns the place of the message in the conversation. Sent and received messages share one
    // numbering, so the first one received after it gets 1.
    EXPECT_EQ(view.AddSentMessage(8, "hi ann"), 0);
    for (int i = 0; i < 1005; ++i) {
        view.Apply(Message(8, "line " + std::to_string(i)));
    }
    const CConversation* conversation = view.FindConversation(8);
    ASSERT_NE(conversation, nullptr);
    EXPECT_EQ(conversation->GetCount(), 1006);
    EXPECT_EQ(conversation->GetFirstIndex(), 6);
    EXPECT_EQ(conversation->Find(5), nullptr);
    EXPECT_EQ(conversation->Find(1005)->text, "line 1004");
    EXPECT_EQ(conversation->Find(1005)->senderId, 8);
}

TEST(SessionView, StrangersMessagesAreNotKept)
{
    CSessionView view;
    view.Reset(kSession);
    // The sender is marked as not known and is not in the view either, so no conversation may be
    // opened.
    view.Apply(Message(77, "who?", 0, false));
    EXPECT_EQ(view.FindConversation(77), nullptr);
}

TEST(SessionView, MessageToMyselfIsKept)
{
    CSessionView view;
    view.Reset(kSession);
    view.Apply(AcceptedAs(5, "me"));
    // Not known, just as for a stranger, but the sender is my own id. The Accepted notice has to
    // come first, as it tells the view which id that is.
    view.Apply(Message(5, "note to self", 0, false));
    ASSERT_NE(view.FindConversation(5), nullptr);
    EXPECT_EQ(view.FindConversation(5)->Find(0)->text, "note to self");
}

TEST(SessionView, NoticesOfAnEarlierSessionAreDropped)
{
    CSessionView view;
    view.Reset(kSession);
    view.Apply(Notice(Connected{"Now"}, kSession));
    view.Apply(AddUser(8, "ann", "/"));

    // A late loss and a late connect of the session before must not act on this one.
    EXPECT_FALSE(view.Apply(Notice(ConnectionLost{}, kSession - 1)));
    // Taking this one would rename the server to "Old", and the loss before it would end the
    // running session. The checks below cover both.
    EXPECT_FALSE(view.Apply(Notice(Connected{"Old"}, kSession - 1)));
    EXPECT_FALSE(view.Apply(Notice(UserRemoved{User(8, "ann", "/")}, kSession - 1)));
    EXPECT_TRUE(view.IsConnected());
    EXPECT_FALSE(view.HasEnded());
    EXPECT_EQ(view.GetServerName(), "Now");
    EXPECT_NE(view.FindUser(8), nullptr);
    // A dropped notice must not pull the session number back, or the notices of the running
    // session would then count as those of a later one.
    EXPECT_EQ(view.GetGeneration(), kSession);
}

TEST(SessionView, ANoticeOfALaterSessionStartsAFreshPicture)
{
    CSessionView view;
    view.Reset(kSession);
    view.Apply(AddUser(8, "ann", "/"));
    view.Apply(Message(8, "old"));
    // Apply does the work of Reset by itself when the number is higher, and then applies the
    // notice to the empty picture, so the view is already connected.
    EXPECT_TRUE(view.Apply(Notice(Connected{"Next"}, kSession + 1)));
    EXPECT_EQ(view.GetGeneration(), kSession + 1);
    // The user and the conversation go together: an id from the old session may belong to someone
    // else in the next.
    EXPECT_EQ(view.FindUser(8), nullptr);
    EXPECT_EQ(view.FindConversation(8), nullptr);
    EXPECT_TRUE(view.IsConnected());
}

TEST(SessionView, NoticesOfNoSessionPassUnapplied)
{
    CSessionView view;
    view.Reset(kSession);
    // The hosted server's run has a generation of its own, which may be newer.
    EXPECT_TRUE(view.Apply(Notice(ServerStartFailed{"Error creating socket on port 1"}, 99)));
    EXPECT_EQ(view.GetGeneration(), kSession);
    EXPECT_FALSE(CSessionView::IsSessionNotice(Notice(HotKeyEvent{})));
    // The kind of notice decides, not its number: neither of these two notices is given one.
    EXPECT_TRUE(CSessionView::IsSessionNotice(Notice(UserTalking{})));
}

TEST(SessionView, GenerationsIncrease)
{
    const uint64_t first = NextSessionGeneration();
    EXPECT_GT(first, 0u);
    // Asks only for a higher number, not for the next one, so it holds no matter how many were
    // drawn before.
    EXPECT_GT(NextSessionGeneration(), first);
}

} // namespace
} // namespace parlavox
