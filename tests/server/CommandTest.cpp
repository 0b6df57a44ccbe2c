// Text messages, nickname and status changes, ping, whoami and pwc.

#include "ServerFixture.h"
#include "protocol/ErrorNumbers.h"

namespace parlavox::test {
namespace {

using CommandTest = ServerTest;

// Drives a running server through raw clients and compares its answers with the lines the protocol
// builders give. A test logs its users in, drops the lines their arrival and joins caused, sends
// commands and then reads what each connection got. Dropping comes first because ReadLine takes
// the next line whatever it is, so a leftover announcement would be taken for the answer. Most of
// the checks are about who hears of a change, which state the server keeps, and what a user may
// ask before logging in.
TEST_F(CommandTest, MessagesArriveInTheOrderSent)
{
    auto sender = LoggedIn("sender");
    auto receiver = LoggedIn("receiver");
    Join(*receiver, "/Other/"); // another channel does not matter
    Pending(*receiver);
    // Quotes and line breaks would end a field or a line if they went out raw, so these texts also
    // show that the builder's escaping survives the way through the server.
    for (const char* text : {"one", "two \"quoted\"", "three\r\nlines"})
        ASSERT_TRUE(sender->Send(BuildMessage(receiver->Id(), text)));
    EXPECT_EQ(receiver->ReadLine(), Wire(BuildMessageDeliver(sender->Id(), "one")));
    EXPECT_EQ(receiver->ReadLine(), Wire(BuildMessageDeliver(sender->Id(), "two \"quoted\"")));
    EXPECT_EQ(receiver->ReadLine(), Wire(BuildMessageDeliver(sender->Id(), "three\r\nlines")));
}

// An id is enough to be addressed: the welcomed client has one before it sends any login.
TEST_F(CommandTest, MessageReachesAUserThatHasNotLoggedIn)
{
    auto sender = LoggedIn("sender");
    auto greeted = Welcomed();
    ASSERT_TRUE(sender->Send(BuildMessage(greeted->Id(), "hello")));
    EXPECT_EQ(greeted->ReadLine(), Wire(BuildMessageDeliver(sender->Id(), "hello")));
}

TEST_F(CommandTest, RefusedCommandsOfALoggedInUser)
{
    auto user = LoggedIn("user");
    struct Case {
        const char* name;
        std::string line;
        int number;
    };
    // Each line breaks one rule. The 4065-byte text is refused because of the line the server
    // would have to build for the recipient, not because of the request, which still gets an
    // ordinary error instead of a closed connection. Id 4242 belongs to nobody here.
    const std::vector<Case> cases = {
        {"message without to", WithoutField(BuildMessage(1, "x"), "to"), ERR_NO_RECIPIENT},
        {"message without text", WithoutField(BuildMessage(1, "x"), "message"), ERR_NO_MESSAGE},
        {"message too long for its delivery", BuildMessage(1, std::string(4065, 'm')), ERR_NO_MESSAGE},
        {"message to nobody", BuildMessage(4242, "nobody"), ERR_KICK_NOT_FOUND},
        {"changenick without nick", WithoutField(BuildChangeNick("x"), "nick"), ERR_NO_NICK},
        {"changenick too long", BuildChangeNick(std::string(256, 'n')), ERR_NO_NICK},
        {"changestatus without mode", WithoutField(BuildChangeStatus(1, "x"), "statusmode"),
         ERR_NO_STATUSMODE},
        {"changestatus without message", WithoutField(BuildChangeStatus(1, "x"), "statusmessage"),
         ERR_NO_MESSAGE},
        {"changestatus message too long", BuildChangeStatus(1, std::string(1024, 's')), ERR_NO_MESSAGE},
    };
    // One connection serves all cases, so a refusal must leave it open and give exactly one line;
    // a second line would be read as the answer to the next case.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_TRUE(user->Send(test.line));
        EXPECT_EQ(user->ReadLine(), Wire(BuildError(test.number)));
    }
}

TEST_F(CommandTest, ChangesAreAnnouncedOnlyInTheSameChannel)
{
    auto changer = LoggedIn("changer");
    auto neighbour = LoggedIn("neighbour");
    auto stranger = LoggedIn("stranger");
    Join(*changer, "/Room/");
    Join(*neighbour, "/Room/");
    Pending(*changer);
    Pending(*neighbour);
    Pending(*stranger);

    ASSERT_TRUE(changer->Send(BuildChangeNick("renamed")));
    ASSERT_TRUE(changer->Send(BuildChangeStatus(1, "gone \"out\"")));
    EXPECT_TRUE(Pending(*changer).empty()); // never echoed
    // Two commands give two announcements in the order sent: the nick first, then the status.
    const auto seen = Pending(*neighbour);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(WordOf(seen[0]), cmd::UpdateUser);
    EXPECT_EQ(IntField(seen[0], "id"), changer->Id());
    EXPECT_EQ(StringField(seen[0], "nick"), "renamed");
    EXPECT_EQ(StringField(seen[0], "channel"), "/Room/");
    EXPECT_EQ(IntField(seen[1], "statusmode"), 1);
    EXPECT_EQ(StringField(seen[1], "statusmessage"), "gone \"out\"");
    EXPECT_TRUE(Pending(*stranger).empty());

    // A user who comes later saw neither announcement, so the new nick and status must come from
    // what the server stored. The first adduser after the join has to be the changer's, who
    // entered the room before the neighbour.
    auto late = LoggedIn("late");
    Join(*late, "/Room/");
    const auto described = late->ReadUntil(cmd::AddUser);
    ASSERT_TRUE(described);
    EXPECT_EQ(StringField(*described, "nick"), "renamed");
    EXPECT_EQ(StringField(*described, "statusmessage"), "gone \"out\"");
}

// A status change without its message is refused, yet its mode is kept: the error goes to the
// sender, nobody is told, and the new mode shows only in the next announcement.
TEST_F(CommandTest, StatusModeStaysWhenTheMessageIsMissing)
{
    auto changer = LoggedIn("changer");
    auto other = LoggedIn("other");
    // Only the changer needs this: the other user's login was announced to it, while nothing
    // happens after the other's own login.
    Pending(*changer);
    ASSERT_TRUE(changer->Send(WithoutField(BuildChangeStatus(1, "x"), "statusmessage")));
    EXPECT_EQ(changer->ReadLine(), Wire(BuildError(ERR_NO_MESSAGE)));
    EXPECT_TRUE(Pending(*changer).empty());
    EXPECT_TRUE(Pending(*other).empty()); // nothing announced

    // The nick stays the same; the command only serves to bring out an updateuser line, which
    // carries the whole state, with mode 1 and a message that is still empty.
    ASSERT_TRUE(changer->Send(BuildChangeNick("changer")));
    const auto update = other->ReadLine();
    ASSERT_TRUE(update);
    EXPECT_EQ(WordOf(*update), cmd::UpdateUser);
    EXPECT_EQ(IntField(*update, "statusmode"), 1);
    EXPECT_EQ(StringField(*update, "statusmessage"), "");
}

TEST_F(CommandTest, PingWhoAmIAndPwcBeforeAndAfterLogin)
{
    auto client = Welcomed();
    ASSERT_TRUE(client->Send(BuildPing()));
    EXPECT_EQ(client->ReadLine(), Wire(BuildPong()));
    // The command word is taken in upper case too.
    ASSERT_TRUE(client->Send("PING\r\n"));
    EXPECT_EQ(client->ReadLine(), Wire(BuildPong()));
    ASSERT_TRUE(client->Send(BuildWhoAmI()));
    const auto before = client->ReadLine();
    ASSERT_TRUE(before);
    EXPECT_EQ(WordOf(*before), cmd::YouAre);
    EXPECT_EQ(IntField(*before, "id"), client->Id());
    // Before login there is no address or sound port to report, so the answer holds an empty text
    // and -1 instead of an error.
    EXPECT_EQ(StringField(*before, "address"), "");
    EXPECT_EQ(IntField(*before, "soundport"), -1);
    ASSERT_TRUE(client->Send(BuildPwcRequest()));
    EXPECT_EQ(client->ReadLine(), Wire(BuildError(ERR_NOT_LOGGED_IN)));

    auto user = LoggedIn("me");
    ASSERT_TRUE(user->Send(BuildWhoAmI()));
    const auto after = user->ReadLine();
    ASSERT_TRUE(after);
    EXPECT_EQ(StringField(*after, "nick"), "me");
    EXPECT_EQ(StringField(*after, "address"), "127.0.0.1");
    ASSERT_TRUE(user->Send(BuildPwcRequest()));
    EXPECT_EQ(user->ReadLine(), Wire(BuildPwc("/")));
    Join(*user, "/Deep room/");
    ASSERT_TRUE(user->Send(BuildPwcRequest()));
    // The join may bring other lines before the answer, so this reads on to the pwc line instead
    // of taking the next one.
    EXPECT_EQ(user->ReadUntil(cmd::Pwc), Wire(BuildPwc("/Deep room/")));
}

TEST_F(CommandTest, LinesSplitAcrossReadsAndJoinedInOneRead)
{
    auto client = Welcomed();
    const std::string ping = BuildPing();
    ASSERT_TRUE(client->Send(ping.substr(0, 2)));
    // Completes the ping begun above and adds two whole lines, so three answers must come back in
    // order, however the bytes are cut up on the way.
    ASSERT_TRUE(client->Send(ping.substr(2) + ping + BuildWhoAmI()));
    EXPECT_EQ(client->ReadLine(), Wire(BuildPong()));
    EXPECT_EQ(client->ReadLine(), Wire(BuildPong()));
    const auto youAre = client->ReadLine();
    ASSERT_TRUE(youAre);
    EXPECT_EQ(WordOf(*youAre), cmd::YouAre);
}

} // namespace
} // namespace parlavox::test
