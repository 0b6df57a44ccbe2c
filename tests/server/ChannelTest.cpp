// Joining, creating and pruning channels, operators and kick.

#include "ServerFixture.h"
#include <algorithm>

#include "protocol/ErrorNumbers.h"

namespace parlavox::test {
namespace {

using ChannelTest = ServerTest;

// Reduces lines to their command words, so a test can check the order of a whole answer before it
// looks at single fields.
std::vector<std::string> Words(const std::vector<std::string>& lines)
{
    std::vector<std::string> words;
    for (const auto& line : lines)
        words.emplace_back(WordOf(line));
    return words;
}

TEST_F(ChannelTest, CreatingJoinSendsLinesInOrder)
{
    auto mover = LoggedIn("mover");
    auto watcher = LoggedIn("watcher");
    Join(*mover, "/Old/");
    // Reads away what the watcher has seen so far, so that what it reads later comes from the join
    // under test alone.
    Pending(*watcher);

    ASSERT_TRUE(mover->Send(BuildJoin("/New/", "", "fresh topic")));
    const auto lines = Pending(*mover);
    // The channel is announced before the mover is told it is in it, and the old one goes last,
    // because it is empty only once the mover has left.
    ASSERT_EQ(Words(lines), (std::vector<std::string>{"addchannel", "joined", "removechannel"}));
    EXPECT_EQ(StringField(lines[0], "channel"), "/New/");
    EXPECT_EQ(IntField(lines[0], "protected"), 0);
    EXPECT_EQ(StringField(lines[0], "topic"), "fresh topic");
    std::set<int32_t> operators;
    ASSERT_TRUE(GetIdListField(lines[0], "operators", operators));
    // Whoever creates a channel is its only operator at first.
    EXPECT_EQ(operators, std::set<int32_t>{mover->Id()});
    EXPECT_EQ(lines[1], Wire(BuildJoined("/New/")));
    EXPECT_EQ(lines[2], Wire(BuildRemoveChannel("/Old/")));

    const auto seen = Pending(*watcher);
    // The watcher sits in the root, so it sees the tree change but is told nothing of the mover as
    // a user of either channel.
    ASSERT_EQ(Words(seen), (std::vector<std::string>{"addchannel", "removechannel"}));
    EXPECT_EQ(seen[1], Wire(BuildRemoveChannel("/Old/")));
}

TEST_F(ChannelTest, LeavingAChannelAnnouncesItToItsUsersOnly)
{
    auto a = LoggedIn("a");
    auto b = LoggedIn("b");
    auto c = LoggedIn("c");
    Join(*a, "/Room/");
    Join(*b, "/Room/");
    Pending(*a);
    Pending(*c);

    Join(*b, "/");
    // Exactly one line: /Room/ still holds a, so it is not removed and no removechannel follows.
    EXPECT_EQ(Pending(*a), (std::vector<std::string>{Wire(BuildRemoveUser(b->Id(), "/Room/"))}));
    const auto root = Pending(*c); // c sees b arrive in the root
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(WordOf(root[0]), cmd::AddUser);
    EXPECT_EQ(IntField(root[0], "id"), b->Id());
}

TEST_F(ChannelTest, NewcomerAndMembersExchangeAddUserInIdOrder)
{
    auto one = LoggedIn("one");
    auto two = LoggedIn("two");
    auto three = LoggedIn("three");
    Join(*one, "/R/");
    Join(*two, "/R/");
    // All three are emptied, so the lines counted below come from the last join only.
    for (CRawClient* client : {one.get(), two.get(), three.get()})
        Pending(*client);

    ASSERT_TRUE(three->Send(BuildJoin("/R/", "", "")));
    const auto lines = Pending(*three);
    // `joined` comes first, then the members by rising id: `one` logged in before `two` and so has
    // the lower id.
    ASSERT_EQ(Words(lines), (std::vector<std::string>{"joined", "adduser", "adduser"}));
    EXPECT_EQ(IntField(lines[1], "id"), one->Id());
    EXPECT_EQ(IntField(lines[2], "id"), two->Id());
    EXPECT_EQ(StringField(lines[2], "channel"), "/R/");
    for (CRawClient* member : {one.get(), two.get()}) {
        const auto seen = Pending(*member);
        // Each member hears of the newcomer once and is not told again of the other member.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(IntField(seen[0], "id"), three->Id());
    }
}

TEST_F(ChannelTest, ANewcomerSeesAMemberAsItIsNowAfterItChangedNickAndStatus)
{
    auto member = LoggedIn("before");
    Join(*member, "/R/");
    auto first = LoggedIn("first");
    Join(*first, "/R/"); // the member was described to a newcomer as it was then
    ASSERT_TRUE(member->Send(BuildChangeNick("after")));
    ASSERT_TRUE(member->Send(BuildChangeStatus(2, "away")));
    Pending(*member); // both changes have been taken

    // Joins after the changes. A server that gave out the description made for `first` again would
    // still show the old nick and status here.
    auto second = LoggedIn("second");
    ASSERT_TRUE(second->Send(BuildJoin("/R/", "", "")));
    const auto lines = Pending(*second);
    // Picked out by id, because `first` is in the channel too and is described in a line of its
    // own.
    const auto described = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return WordOf(line) == cmd::AddUser && IntField(line, "id") == member->Id();
    });
    ASSERT_NE(described, lines.end());
    EXPECT_EQ(StringField(*described, "nick"), "after");
    EXPECT_EQ(IntField(*described, "statusmode"), 2);
    EXPECT_EQ(StringField(*described, "statusmessage"), "away");
    EXPECT_EQ(StringField(*described, "channel"), "/R/");
}

TEST_F(ChannelTest, JoiningTheOwnChannelLeavesAndComesBack)
{
    auto a = LoggedIn("a");
    auto b = LoggedIn("b");
    Pending(*a);
    ASSERT_TRUE(a->Send(BuildJoin("/", "", "")));
    const auto own = Pending(*a);
    // The one who rejoins is not told of its own leaving. It gets `joined` and then the users
    // there, as any newcomer does.
    ASSERT_EQ(Words(own), (std::vector<std::string>{"joined", "adduser"}));
    EXPECT_EQ(own[0], Wire(BuildJoined("/")));
    const auto seen = Pending(*b);
    // To the others it is a real leave and return, so a client that drops the user on the first
    // line gets it back with the second.
    ASSERT_EQ(Words(seen), (std::vector<std::string>{"removeuser", "adduser"}));
    EXPECT_EQ(IntField(seen[1], "id"), a->Id());
}

struct JoinRefusal {
    const char* name;
    std::string path;
    std::string password;
    // The error number the server must answer with.
    int number;
};

TEST_F(ChannelTest, RefusedJoinsChangeNothing)
{
    auto owner = LoggedIn("owner");
    Join(*owner, "/Open/");
    auto locked = LoggedIn("locked");
    Join(*locked, "/Locked/", "key");
    auto visitor = LoggedIn("visitor");
    Pending(*owner);

    // A password for a channel that has none is refused as well, the root included. "Key" against
    // "key" shows that case counts. The last path is 302 characters long and is answered as if no
    // channel had been named.
    const std::vector<JoinRefusal> cases = {
        {"root with a password", "/", "x", ERR_WRONG_CHANNEL_PASSWORD},
        {"open channel with a password", "/Open/", "x", ERR_WRONG_CHANNEL_PASSWORD},
        {"protected channel, wrong password", "/Locked/", "Key", ERR_WRONG_CHANNEL_PASSWORD},
        {"protected channel, no password", "/Locked/", "", ERR_WRONG_CHANNEL_PASSWORD},
        {"missing parent", "/Missing/Child/", "", ERR_CHANNEL_NOT_FOUND},
        {"path too long", "/" + std::string(300, 'p') + "/", "", ERR_NO_CHANNEL},
    };
    // Counted over all cases, because the wait after a wrong password depends on how many there
    // were before.
    int wrongPasswords = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_TRUE(visitor->Send(BuildJoin(test.path, test.password, "")));
        if (test.number == ERR_WRONG_CHANNEL_PASSWORD) {
            // The error is read before the wait is passed, so it must come at once: only the next
            // attempt is held back. The Pending after the wait shows that nothing else follows.
            ASSERT_EQ(visitor->ReadLine(), Wire(BuildError(test.number)));
            PassPasswordWait(++wrongPasswords); // the next join waits as long
            EXPECT_TRUE(Pending(*visitor).empty());
            continue;
        }
        EXPECT_EQ(Pending(*visitor), (std::vector<std::string>{Wire(BuildError(test.number))}));
    }
    EXPECT_TRUE(Pending(*owner).empty()); // no channel was created, nobody moved
    // Asks the server where it has the visitor: still in the root after every refusal.
    ASSERT_TRUE(visitor->Send(BuildPwcRequest()));
    EXPECT_EQ(visitor->ReadLine(), Wire(BuildPwc("/")));
}

TEST_F(ChannelTest, MissingJoinFieldsAre105)
{
    auto user = LoggedIn("user");
    // A field that is missing is an error even where an empty one is fine: the other joins here
    // send an empty password or topic and are accepted.
    for (const char* key : {"channel", "password", "topic"}) {
        ASSERT_TRUE(user->Send(WithoutField(BuildJoin("/A/", "", ""), key)));
        EXPECT_EQ(user->ReadLine(), Wire(BuildError(ERR_NO_CHANNEL))) << key;
    }
}

TEST_F(ChannelTest, ProtectedChannelTakesItsPassword)
{
    auto owner = LoggedIn("owner");
    ASSERT_TRUE(owner->Send(BuildJoin("/Safe/", "open sesame", "t")));
    const auto created = owner->ReadUntil(cmd::AddChannel);
    ASSERT_TRUE(created);
    // The channel is announced as protected to its creator too.
    EXPECT_EQ(IntField(*created, "protected"), 1);
    auto guest = LoggedIn("guest");
    Join(*guest, "/Safe/", "open sesame");
}

TEST_F(ChannelTest, SubChannelIsCreatedBelowAnExistingParent)
{
    auto a = LoggedIn("a");
    // `a` stays in /A/ while `b` joins, so the parent exists when the sub-channel is asked for.
    // Without it the join would be refused as in the missing parent case above.
    Join(*a, "/A/");
    auto b = LoggedIn("b");
    Join(*b, "/A/B/");
    ASSERT_TRUE(b->Send(BuildPwcRequest()));
    EXPECT_EQ(b->ReadLine(), Wire(BuildPwc("/A/B/")));
}

TEST_F(ChannelTest, EmptiedChannelsArePrunedUpTheTree)
{
    auto climber = LoggedIn("climber");
    auto watcher = LoggedIn("watcher");
    Join(*climber, "/X/");
    // This leaves /X/ without users, but it has a sub-channel now and must stay.
    Join(*climber, "/X/Y/");
    Pending(*watcher);

    Join(*climber, "/Z/");
    const auto seen = Pending(*watcher);
    // Leaving /X/Y/ removes it, which leaves /X/ with neither users nor sub-channels, so that goes
    // too. The child is announced before its parent.
    ASSERT_EQ(Words(seen), (std::vector<std::string>{"addchannel", "removechannel", "removechannel"}));
    EXPECT_EQ(seen[1], Wire(BuildRemoveChannel("/X/Y/")));
    EXPECT_EQ(seen[2], Wire(BuildRemoveChannel("/X/")));

    // Quitting empties a channel just as moving away does, so /Z/ is pruned as well.
    ASSERT_TRUE(climber->Send(BuildQuit()));
    EXPECT_EQ(Pending(*watcher), (std::vector<std::string>{Wire(BuildRemoveChannel("/Z/"))}));
}

TEST_F(ChannelTest, JoinsSentTogetherAreEachCarriedOut)
{
    auto mover = LoggedIn("mover");
    // Both commands go out in one send, so the server may find them together in a single read and
    // must still take them one by one.
    ASSERT_TRUE(mover->Send(BuildJoin("/A/", "", "") + BuildJoin("/B/", "", "")));
    const auto lines = Pending(*mover);
    // /B/ is created and entered before /A/, empty by then, is removed.
    ASSERT_EQ(Words(lines),
              (std::vector<std::string>{"addchannel", "joined", "addchannel", "joined", "removechannel"}));
    EXPECT_EQ(lines[1], Wire(BuildJoined("/A/")));
    EXPECT_EQ(lines[3], Wire(BuildJoined("/B/")));
    EXPECT_EQ(lines[4], Wire(BuildRemoveChannel("/A/")));
}

TEST_F(ChannelTest, ChannelsPastTheBoundAreRefusedAndFreedByPruning)
{
    // Set before StartServer, so that the new server starts with the bound. The root is not
    // counted: /A/, /A/B/ and /C/ make up the three.
    limits.maxChannels = 3;
    StartServer(FastTiming());
    auto builder = LoggedIn("builder");
    auto other = LoggedIn("other");
    auto watcher = LoggedIn("watcher");
    Join(*builder, "/A/");
    Join(*builder, "/A/B/");
    Join(*other, "/C/");
    Pending(*watcher);

    // A fourth channel, deeper or beside: 302, nothing created or announced, nobody moved.
    for (const char* path : {"/A/B/D/", "/E/"}) {
        ASSERT_TRUE(builder->Send(BuildJoin(path, "", "")));
        // ReadUntil skips the lines left from the joins above, which the builder has not read yet.
        EXPECT_EQ(builder->ReadUntil(cmd::Error), Wire(BuildError(ERR_CHANNEL_NOT_FOUND))) << path;
    }
    EXPECT_TRUE(Pending(*watcher).empty());
    ASSERT_TRUE(builder->Send(BuildPwcRequest()));
    EXPECT_EQ(builder->ReadUntil(cmd::Pwc), Wire(BuildPwc("/A/B/")));
    Join(*other, "/C/"); // an existing channel is still entered

    // Pruned channels count no more.
    Join(*other, "/");
    // With /C/ gone two channels are left, so /E/ fits as the third even though /A/B/ is given up
    // only after /E/ has been created. Then /A/B/ and /A/ go too, which makes room for /E/F/.
    Join(*builder, "/E/");
    Join(*builder, "/E/F/");
    const auto seen = Pending(*watcher);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), Wire(BuildRemoveChannel("/C/"))), 1);
}

// Sets up one channel with an operator and a plain member, and a third user elsewhere, each with
// its lines read away, so that a test sees only what its kicks cause.
class KickTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        op = LoggedIn("op");
        victim = LoggedIn("victim");
        outsider = LoggedIn("outsider");
        // `op` must come first: joining creates /K/ and makes it the operator, while `victim` then
        // enters as an ordinary member. In the same way `outsider` becomes the operator of
        // /Elsewhere/.
        Join(*op, "/K/");
        Join(*victim, "/K/");
        Join(*outsider, "/Elsewhere/");
        Pending(*op);
        Pending(*victim);
        Pending(*outsider);
    }
    // The clients are closed before the base class tears down. As members they would otherwise be
    // destroyed only after TearDown, with the server gone before them.
    void TearDown() override
    {
        op.reset();
        victim.reset();
        outsider.reset();
        ServerTest::TearDown();
    }

    std::unique_ptr<CRawClient> op, victim, outsider;
};

TEST_F(KickTest, OperatorKicksAUserOfItsChannel)
{
    ASSERT_TRUE(op->Send(BuildKick("/K/", victim->Id())));
    EXPECT_EQ(op->ReadUntil(cmd::RemoveUser), Wire(BuildRemoveUser(victim->Id(), "/K/")));
    std::vector<std::string> last;
    EXPECT_TRUE(victim->WaitForClose(&last));
    // The lines read up to the close: the kicked user is told once and gets nothing more, not even
    // its own removal from the channel.
    EXPECT_EQ(last, (std::vector<std::string>{Wire(BuildKicked())}));
    EXPECT_TRUE(Pending(*outsider).empty());
    EXPECT_TRUE(
        log.WaitFor("kick id=" + std::to_string(victim->Id()) + " by id=" + std::to_string(op->Id())));
}

TEST_F(KickTest, RefusedKicksAreAnsweredAndKickNobody)
{
    struct Case {
        const char* name;
        // Borrowed from the fixture, which owns the clients until TearDown.
        CRawClient* kicker;
        std::string path;
        int32_t id;
        int number;
    };
    // The right to kick belongs to one channel: `outsider` operates /Elsewhere/ and still may not
    // kick in /K/. For an operator, a user who is in another channel counts as not found, just
    // like an id that nobody has.
    const std::vector<Case> cases = {
        {"no such user", op.get(), "/K/", 9999, ERR_KICK_NOT_FOUND},
        {"user of another channel", op.get(), "/K/", outsider->Id(), ERR_KICK_NOT_FOUND},
        {"no such channel", op.get(), "/Nope/", victim->Id(), ERR_CHANNEL_NOT_FOUND},
        {"kicker not an operator", victim.get(), "/K/", op->Id(), ERR_NOT_OPERATOR},
        {"kicker of another channel", outsider.get(), "/K/", victim->Id(), ERR_NOT_OPERATOR},
        {"the root, operated by nobody", op.get(), "/", outsider->Id(), ERR_NOT_OPERATOR},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_TRUE(test.kicker->Send(BuildKick(test.path, test.id)));
        // The error must be the only line. A kick carried out in spite of it would add others.
        EXPECT_EQ(Pending(*test.kicker), (std::vector<std::string>{Wire(BuildError(test.number))}));
    }
    // A missing id has an error of its own, apart from that for an id not found in the channel.
    ASSERT_TRUE(op->Send(WithoutField(BuildKick("/K/", 1), "id")));
    EXPECT_EQ(op->ReadLine(), Wire(BuildError(ERR_KICK_NO_ID)));
    ASSERT_TRUE(op->Send(WithoutField(BuildKick("/K/", 1), "channel")));
    EXPECT_EQ(op->ReadLine(), Wire(BuildError(ERR_NO_CHANNEL)));
    for (CRawClient* client : {op.get(), victim.get(), outsider.get()})
        EXPECT_TRUE(Pending(*client).empty()); // nobody was kicked
}

TEST_F(KickTest, KicksSentTogetherAreEachCarriedOut)
{
    auto second = LoggedIn("second");
    Join(*second, "/K/");
    Pending(*op);
    // Sent in one piece: the first kick closes a connection while the second command may already
    // be waiting, and that one must not be lost.
    ASSERT_TRUE(op->Send(BuildKick("/K/", victim->Id()) + BuildKick("/K/", second->Id())));
    EXPECT_TRUE(victim->WaitForClose());
    EXPECT_TRUE(second->WaitForClose());
    // The operator sees the removals in the order the kicks were sent.
    EXPECT_EQ(Pending(*op), (std::vector<std::string>{Wire(BuildRemoveUser(victim->Id(), "/K/")),
                                                      Wire(BuildRemoveUser(second->Id(), "/K/"))}));
}

TEST_F(KickTest, OperatorRightEndsWhenTheOperatorLeaves)
{
    // `victim` keeps /K/ alive meanwhile, so `op` comes back into an existing channel as an
    // ordinary member. Had the channel been emptied, it would have been created anew with `op` as
    // its operator.
    Join(*op, "/");
    Join(*op, "/K/");
    Pending(*op);
    Pending(*victim);
    ASSERT_TRUE(op->Send(BuildKick("/K/", victim->Id())));
    EXPECT_EQ(Pending(*op), (std::vector<std::string>{Wire(BuildError(ERR_NOT_OPERATOR))}));
    EXPECT_TRUE(Pending(*victim).empty());
}

TEST_F(KickTest, OperatorMayKickItself)
{
    ASSERT_TRUE(op->Send(BuildKick("/K/", op->Id())));
    std::vector<std::string> last;
    EXPECT_TRUE(op->WaitForClose(&last));
    EXPECT_EQ(last, (std::vector<std::string>{Wire(BuildKicked())}));
    // The rest of the channel sees the operator go by the same line as any other kicked user.
    EXPECT_EQ(victim->ReadUntil(cmd::RemoveUser), Wire(BuildRemoveUser(op->Id(), "/K/")));
}

} // namespace
} // namespace parlavox::test
