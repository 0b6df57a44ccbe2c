// Everyone in view: clients that use the allusers extension are told where every logged-in user
// is; plain clients get exactly the lines they always got.

#include "ServerFixture.h"

#include <regex>

#include "server/AnnouncementBudget.h"

namespace parlavox::test {
namespace {

using PresenceTest = ServerTest;

// A user that asked for everyone in view at its login, and has read up to its own adduser lines.
std::unique_ptr<CRawClient> SeeingEveryone(uint16_t hostPort, uint16_t soundPort, std::string_view nick)
{
    auto client = std::make_unique<CRawClient>();
    EXPECT_TRUE(client->Prepare(hostPort, soundPort));
    EXPECT_TRUE(client->Send(BuildExtensions(ext::AllUsers)));
    EXPECT_TRUE(client->Send(BuildConnect(nick, "", 1, 320, 20, 6)));
    EXPECT_TRUE(client->ReadUntil(cmd::Accepted).has_value()) << nick;
    EXPECT_TRUE(client->Sync().has_value());
    return client;
}

// The lines with each sound port (the system's choice, another in each run) written as 0.
std::vector<std::string> WithoutPorts(std::vector<std::string> lines)
{
    static const std::regex port("soundport=[0-9]+");
    for (std::string& line : lines)
        line = std::regex_replace(line, port, "soundport=0");
    return lines;
}

std::vector<std::string> LinesOf(const std::vector<std::string>& lines, std::string_view word)
{
    std::vector<std::string> found;
    std::ranges::copy_if(lines, std::back_inserter(found),
                         [&](const std::string& line) { return WordOf(line) == word; });
    return found;
}

TEST_F(PresenceTest, APlainClientGetsTheSameLinesWhetherOthersSeeEveryoneOrNot)
{
    // The same session twice, on a fresh server each time (so the ids are the same): a plain
    // client in /A/, and two others who ask for everyone in view the second time.
    const auto run = [this](bool othersSeeEveryone, std::vector<std::string>& presenceOfFirst) {
        StartServer(FastTiming());
        auto plain = LoggedIn("plain");
        Join(*plain, "/A/");
        const auto other = [&](std::string_view nick) {
            return othersSeeEveryone ? SeeingEveryone(hostPort, soundPort, nick) : LoggedIn(nick);
        };
        auto first = other("first");
        auto second = other("second");
        Join(*first, "/A/");
        Join(*second, "/B/");
        EXPECT_TRUE(second->Send(BuildChangeNick("renamed")));
        EXPECT_TRUE(first->Send(BuildChangeStatus(1, "lunch")));
        Pending(*second);
        Join(*first, "/B/");
        Join(*second, "/A/");
        EXPECT_TRUE(first->Send(BuildQuit()));
        EXPECT_TRUE(first->WaitForClose());
        presenceOfFirst = LinesOf(Pending(*second), cmd::PresenceGone);
        return WithoutPorts(Pending(*plain));
    };
    std::vector<std::string> goneUnseen;
    std::vector<std::string> goneSeen;
    const std::vector<std::string> alone = run(false, goneUnseen);
    const std::vector<std::string> amongThem = run(true, goneSeen);
    EXPECT_EQ(amongThem, alone);
    EXPECT_TRUE(LinesOf(alone, cmd::Presence).empty());
    EXPECT_TRUE(goneUnseen.empty());
    ASSERT_EQ(goneSeen.size(), 1u);            // the one who sees everyone learns that the other left
    EXPECT_EQ(IntField(goneSeen[0], "id"), 2); // first, after plain (ids of a fresh server)
}

TEST_F(PresenceTest, MovesNicknamesAndStatusesOfAnotherChannelArriveInOrder)
{
    auto reader = SeeingEveryone(hostPort, soundPort, "reader");
    auto mover = LoggedIn("mover");
    Join(*mover, "/Music/");
    Pending(*reader);
    // Sent at once: the reader may be told fewer of the states (a later one stands for those
    // before it), but those it is told come in the order they were reached, the last one last.
    struct State {
        std::string line;
        std::string channel;
        std::string nick;
        int32_t statusMode;
    };
    const std::vector<State> states = {
        {BuildJoin("/Games/", "", ""), "/Games/", "mover", 0},
        {BuildChangeNick("Mo"), "/Games/", "Mo", 0},
        {BuildChangeStatus(1, "out"), "/Games/", "Mo", 1},
        {BuildJoin("/Games/Chess/", "", ""), "/Games/Chess/", "Mo", 1},
    };
    std::string all;
    for (const State& state : states)
        all += state.line;
    ASSERT_TRUE(mover->Send(all));
    ASSERT_TRUE(mover->ReadUntil(cmd::Joined)); // /Games/
    ASSERT_TRUE(mover->ReadUntil(cmd::Joined)); // /Games/Chess/
    Pending(*mover);

    std::vector<std::size_t> seen;
    while (seen.empty() || seen.back() + 1 < states.size()) {
        const auto line = reader->ReadUntil(cmd::Presence);
        ASSERT_TRUE(line) << "no presence line after state " << (seen.empty() ? -1 : int(seen.back()));
        ASSERT_EQ(IntField(*line, "id"), mover->Id()) << *line;
        const auto state = std::ranges::find_if(states, [&](const State& s) {
            return StringField(*line, "channel") == s.channel && StringField(*line, "nick") == s.nick &&
                   IntField(*line, "statusmode") == s.statusMode;
        });
        ASSERT_NE(state, states.end()) << "a state the mover never had: " << *line;
        const auto index = static_cast<std::size_t>(state - states.begin());
        ASSERT_TRUE(seen.empty() || index > seen.back()) << "out of order: " << *line;
        seen.push_back(index);
    }
    EXPECT_TRUE(LinesOf(Pending(*reader), cmd::Presence).empty()); // nothing after the last state

    // Its own channel's users come by the plain lines only; presence tells of the others.
    Join(*reader, "/Games/Chess/");
    const auto inChess = Pending(*reader);
    EXPECT_TRUE(LinesOf(inChess, cmd::Presence).empty());
    ASSERT_TRUE(mover->Send(BuildQuit()));
    const auto gone = reader->ReadUntil(cmd::PresenceGone);
    ASSERT_TRUE(gone);
    EXPECT_EQ(IntField(*gone, "id"), mover->Id());
}

TEST_F(PresenceTest, AFlappingUserIsToldOnceToAReaderThatDoesNotKeepUpAndTheReaderStays)
{
    auto reader = SeeingEveryone(hostPort, soundPort, "reader");
    auto talker = LoggedIn("talker");
    auto flapper = LoggedIn("flapper");
    Pending(*reader);
    // The reader reads nothing while the talker's messages fill what the server holds for it,
    // until the server drops messages for it: from then on it is a reader that does not keep up.
    const std::string text(3000, 't');
    for (int i = 0; i < 2000 && !log.Contains("the recipient is not keeping up"); ++i)
        ASSERT_TRUE(talker->Send(BuildMessage(reader->Id(), text)));
    ASSERT_TRUE(log.WaitFor("the recipient is not keeping up"));

    for (uint32_t i = 0; i < CAnnouncementBudget::kBurst; ++i)
        Join(*flapper, i % 2 == 0 ? "/Up/" : "/Down/");
    Pending(*flapper);

    std::vector<std::string> before;
    const auto told = reader->ReadUntil(cmd::Presence, &before);
    ASSERT_TRUE(told) << "the reader was not told the latest state";
    EXPECT_EQ(IntField(*told, "id"), flapper->Id());
    EXPECT_EQ(StringField(*told, "channel"), "/Down/");
    const auto after = Pending(*reader); // still connected: the barrier comes back
    EXPECT_TRUE(LinesOf(before, cmd::Presence).empty());
    EXPECT_TRUE(LinesOf(after, cmd::Presence).empty());
    EXPECT_FALSE(log.Contains("remove id=" + std::to_string(reader->Id())));
}

TEST_F(PresenceTest, WithShowAllUsersOffNothingIsOfferedAndNoPresenceIsSent)
{
    ServerSettings settings;
    settings.showAllUsers = false;
    StartServerWith(settings);
    CRawClient asker;
    ASSERT_TRUE(asker.Connect(hostPort));
    const auto welcome = asker.ReadLine();
    ASSERT_TRUE(welcome);
    EXPECT_FALSE(HasExtensionName(StringField(*welcome, "extensions"), ext::AllUsers)) << *welcome;
    auto reader = SeeingEveryone(hostPort, soundPort, "reader");
    auto other = LoggedIn("other");
    Join(*other, "/Elsewhere/");
    EXPECT_TRUE(LinesOf(Pending(*reader), cmd::Presence).empty());
}

} // namespace
} // namespace parlavox::test
