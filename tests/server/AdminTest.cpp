// The admin extension: offered only with an admin password, the admin's login, kicks in every
// channel, bans by a kick and by the configuration, and channel removal.

#include "ServerFixture.h"
#include "protocol/ErrorNumbers.h"

#include <chrono>

namespace parlavox::test {
namespace {

constexpr const char* kAdminPassword = "moderate";

class AdminTest : public ServerTest {
protected:
    // The server starts while `bans` is still empty, so a test that wants configured bans fills
    // the list later and hands Settings() to the server again.
    void SetUp() override { StartServerWith(Settings()); }

    // Builds the configuration afresh from the current `bans`. Passing the result to SetSettings
    // stands for a reload: password and channels stay equal, and only the bans can differ from one
    // call to the next.
    ServerSettings Settings() const
    {
        ServerSettings settings;
        settings.adminPassword = kAdminPassword;
        settings.channels = {{"/Lobby/", "", ""}};
        settings.bans = bans;
        return settings;
    }
    // Logs in as an ordinary user first and then asks for the admin right. Waiting for the
    // acceptance means that whatever a test sends next is already sent as an admin. The checks are
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    std::unique_ptr<CRawClient> Admin()
    {
        auto admin = LoggedIn("admin");
        EXPECT_TRUE(admin->Send(BuildAdminLogin(kAdminPassword)));
        EXPECT_TRUE(admin->ReadUntil(cmd::AdminAccepted).has_value());
        return admin;
    }
    // A user connecting from `source` (a loop-back address of its own, so a ban of it is its
    // alone); logged in when `login`.
    std::unique_ptr<CRawClient> From(const char* source, bool login = true)
    {
        auto client = std::make_unique<CRawClient>();
        EXPECT_TRUE(client->Connect(hostPort, "127.0.0.1", source));
        // Returns before the welcome is read, so the caller sees the very first line itself, be it
        // a welcome or an error.
        if (!login)
            return client;
        EXPECT_NE(client->ReadWelcome(), 0);
        EXPECT_TRUE(client->Send(BuildProtocol()));
        EXPECT_TRUE(client->OpenSound(source));
        EXPECT_TRUE(client->Register(soundPort));
        EXPECT_TRUE(client->Send(BuildConnect("visitor", "", 1, 320, 20, 6)));
        EXPECT_TRUE(client->ReadUntil(cmd::Accepted).has_value());
        // Reads away what the login still brings, so a test starts with nothing left over.
        EXPECT_TRUE(client->Sync().has_value());
        return client;
    }
    // The first line a newcomer from `source` gets, and whether the server closes it after.
    std::pair<std::string, bool> Greeting(const char* source)
    {
        auto client = From(source, false);
        const std::string line = client->ReadLine().value_or("(nothing)");
        // The close is waited for only after an error line. A welcomed connection stays open, so
        // the && keeps the test from waiting for a close that does not come.
        return {line, WordOf(line) == cmd::Error && client->WaitForClose()};
    }

    std::vector<BanRule> bans;
};

TEST_F(AdminTest, TheOfferIsMadeOnlyWithAnAdminPassword)
{
    StartServer(FastTiming()); // no admin password: no admin in the offer, only those offered always
    CRawClient plain;
    ASSERT_TRUE(plain.Connect(hostPort));
    const auto welcome = plain.ReadLine();
    ASSERT_TRUE(welcome);
    // The line is rebuilt from its own three fields and compared whole, so one more field or
    // another order would fail. ReadLine gives the line without its ending, hence the added
    // "\r\n".
    EXPECT_EQ(*welcome + "\r\n", BuildWelcome(IntField(*welcome, "id"), StringField(*welcome, "servername"),
                                              StringField(*welcome, "extensions")));
    EXPECT_FALSE(HasExtensionName(StringField(*welcome, "extensions"), ext::Admin)) << *welcome;
}

TEST_F(AdminTest, WelcomeNamesTheAdminExtension)
{
    CRawClient client;
    ASSERT_TRUE(client.Connect(hostPort));
    const auto welcome = client.ReadLine();
    ASSERT_TRUE(welcome);
    EXPECT_TRUE(HasExtensionName(StringField(*welcome, "extensions"), ext::Admin)) << *welcome;
}

TEST_F(AdminTest, TheExtensionsLineIsTakenBeforeTheLoginOnly)
{
    CRawClient client;
    ASSERT_TRUE(client.Connect(hostPort));
    ASSERT_NE(client.ReadWelcome(), 0);
    ASSERT_TRUE(client.Send(BuildProtocol()));
    // Before the login it has no answer (names not offered are ignored), and the login goes on.
    ASSERT_TRUE(client.Send(BuildExtensions("admin,nonesuch")));
    ASSERT_TRUE(client.OpenSound());
    ASSERT_TRUE(client.Register(soundPort));
    ASSERT_TRUE(client.Send(BuildConnect("early", "", 1, 320, 20, 6)));
    // ReadLine and not ReadUntil: the next line must be the acceptance itself, so an answer to the
    // extensions line would show up here.
    const auto accepted = client.ReadLine();
    EXPECT_EQ(WordOf(accepted.value_or("")), cmd::Accepted);
    ASSERT_TRUE(client.Sync().has_value());
    // The same command after the login is an error, since the offer can only be taken while
    // logging in.
    ASSERT_TRUE(client.Send(BuildExtensions("admin")));
    EXPECT_EQ(IntField(client.ReadUntil(cmd::Error).value_or(""), "number"), ERR_ALREADY_LOGGED_IN);
}

TEST_F(AdminTest, OnlyTheRightPasswordMakesAnAdmin)
{
    // The first to log in gets id 1, which the log line expected below relies on.
    auto user = LoggedIn("user");
    auto other = LoggedIn("other");
    ASSERT_TRUE(user->Send(BuildAdminLogin("guess")));
    const auto refused = user->ReadUntil(cmd::Error);
    EXPECT_EQ(IntField(refused.value_or(""), "number"), ERR_WRONG_ADMIN_PASSWORD);
    EXPECT_TRUE(log.WaitFor("wrong admin password from 127.0.0.1"));
    // Neither a channel's removal nor a ban is his.
    ASSERT_TRUE(user->Send(BuildDeleteChannel("/Lobby/")));
    EXPECT_EQ(IntField(user->ReadUntil(cmd::Error).value_or(""), "number"), ERR_NOT_ADMIN);
    // The ban time of 10 minutes makes this an admin's command, so the answer is ERR_NOT_ADMIN and
    // not the missing operator right that a plain kick would meet.
    ASSERT_TRUE(user->Send(BuildKick("/", other->Id(), 10)));
    EXPECT_EQ(IntField(user->ReadUntil(cmd::Error).value_or(""), "number"), ERR_NOT_ADMIN);

    // One wrong password has been given, so the wait it costs must pass before the right one is
    // taken.
    PassPasswordWait(1);
    ASSERT_TRUE(user->Send(BuildAdminLogin(kAdminPassword)));
    EXPECT_TRUE(user->ReadUntil(cmd::AdminAccepted).has_value());
    EXPECT_TRUE(log.WaitFor("admin login id=1 nick=\"user\" from 127.0.0.1"));
    // Looked for only after the log lines of both the failed and the successful login have
    // arrived, so the password would be found if either had written it.
    EXPECT_FALSE(log.Contains(kAdminPassword));
}

TEST_F(AdminTest, AnAdminKicksInAPermanentChannelWithoutBeingInIt)
{
    // The login order gives the member id 1 and the admin id 2, as the log line below expects. The
    // admin stays in the root, so its right to kick cannot come from being an operator of /Lobby/.
    auto member = LoggedIn("member");
    Join(*member, "/Lobby/");
    auto admin = Admin();
    ASSERT_TRUE(admin->Send(BuildKick("/Lobby/", member->Id())));
    EXPECT_TRUE(member->ReadUntil(cmd::Kicked).has_value());
    EXPECT_TRUE(log.WaitFor("kick id=1 by admin id=2 channel=\"/Lobby/\""));
    // Kicked only, not banned: he may come back.
    EXPECT_TRUE(LoggedIn("member again")->Id() != 0);
}

TEST_F(AdminTest, AKickWithABanRefusesTheAddressAlsoAfterAReload)
{
    // An address of its own keeps the ban away from the admin, who connects from 127.0.0.1.
    auto troublemaker = From("127.0.0.5");
    auto admin = Admin();
    ASSERT_TRUE(admin->Send(BuildKick("/", troublemaker->Id(), 10)));
    EXPECT_TRUE(troublemaker->ReadUntil(cmd::Kicked).has_value());
    EXPECT_TRUE(log.WaitFor("ban 127.0.0.5 for 10 minutes by admin id=2"));

    // The first round meets the ban as the kick made it, the second after a reload whose
    // configuration lists no bans at all.
    for (int round = 0; round < 2; ++round) {
        const auto [line, closed] = Greeting("127.0.0.5");
        // The whole line is compared: the newcomer learns the number only, while the reason goes
        // to the log.
        EXPECT_EQ(line, "error number=303") << round;
        EXPECT_TRUE(closed) << round;
        EXPECT_TRUE(log.WaitFor("banned (127.0.0.5: kicked by admin id=2)")) << round;
        // The neighbouring address is still welcomed, so the ban covers one address and not its
        // network.
        EXPECT_EQ(WordOf(Greeting("127.0.0.6").first), cmd::Welcome) << round;
        server->Core().SetSettings(Settings()); // a reload keeps the bans kicks made
        ASSERT_TRUE(admin->Sync());
    }
}

TEST_F(AdminTest, ConfiguredBansRefuseNewcomersAndRemoveThoseAlreadyIn)
{
    auto inside = From("127.0.0.5");
    auto watcher = LoggedIn("watcher");
    // Without `until` the ban has no end. value() throws on a text that is no address, so a
    // mistyped rule fails the test at once.
    const auto rule = [](const char* address, std::optional<WallClock::time_point> until = std::nullopt) {
        BanRule ban = ParseBanAddress(address).value();
        ban.reason = "spam";
        ban.until = until;
        return ban;
    };
    const WallClock::time_point now = WallClock::now();
    bans = {rule("127.0.0.9", now - std::chrono::hours(1)), rule("127.0.0.4/30")};
    server->Core().SetSettings(Settings());
    EXPECT_TRUE(inside->ReadUntil(cmd::Kicked).has_value());
    EXPECT_TRUE(log.WaitFor("removing id=1 from 127.0.0.5: the address is banned"));
    EXPECT_TRUE(log.WaitFor("remove id=1 (banned)"));

    struct Case {
        const char* source;
        bool refused;
    };
    for (const Case& c : {Case{"127.0.0.4", true}, Case{"127.0.0.7", true}, Case{"127.0.0.8", false},
                          Case{"127.0.0.9", false} /* its ban has ended */}) {
        EXPECT_EQ(Greeting(c.source).first == "error number=303", c.refused) << c.source;
    }
    // The log names the rule as configured, with its network, and not just the address that was
    // refused.
    EXPECT_TRUE(log.WaitFor("banned (127.0.0.4/30: spam)"));

    bans.clear(); // the next reload lifts them
    server->Core().SetSettings(Settings());
    ASSERT_TRUE(watcher->Sync());
    EXPECT_EQ(WordOf(Greeting("127.0.0.5").first), cmd::Welcome);
}

TEST_F(AdminTest, ADeletedChannelSendsItsUsersToTheRoot)
{
    auto member = LoggedIn("member");
    // Creates Games below the permanent /Lobby/, so that deleting the parent has to take a
    // sub-channel with it.
    Join(*member, "/Lobby/Games/");
    auto admin = Admin();
    ASSERT_TRUE(admin->Send(BuildDeleteChannel("/Lobby/")));
    const auto lines = Pending(*member);
    std::vector<std::string> words;
    for (const std::string& line : lines) {
        // Only these two kinds are compared, so other lines the move to the root may bring do not
        // disturb the check of the order.
        if (WordOf(line) == cmd::Joined || WordOf(line) == cmd::RemoveChannel)
            words.push_back(std::string(WordOf(line)) + " " + StringField(line, "channel"));
    }
    // The user is moved first, then the channels go from the deepest up. No client is told of the
    // removal of a channel it is still in, or of a parent before its child.
    EXPECT_EQ(words,
              (std::vector<std::string>{"joined /", "removechannel /Lobby/Games/", "removechannel /Lobby/"}));
    EXPECT_TRUE(log.WaitFor("channel \"/Lobby/\" deleted by admin id=2 (permanent"));
    ASSERT_TRUE(admin->Send(BuildDeleteChannel("/Lobby/")));
    EXPECT_EQ(IntField(admin->ReadUntil(cmd::Error).value_or(""), "number"), ERR_CHANNEL_NOT_FOUND);
}

TEST(BanAddress, TextsThatNameAnAddressOrANetwork)
{
    struct Case {
        const char* text;
        const char* parsed; // null: refused
    };
    for (const Case& c :
         {Case{"192.0.2.7", "192.0.2.7"}, Case{"198.51.100.9/24", "198.51.100.0/24"},
          Case{"10.0.0.0/8", "10.0.0.0/8"}, Case{"0.0.0.0/0", "0.0.0.0/0"}, Case{"192.0.2.7/32", "192.0.2.7"},
          Case{"192.0.2.7/33", nullptr}, Case{"192.0.2.7/", nullptr}, Case{"192.0.2.7/x", nullptr},
          Case{"192.0.2", nullptr}, Case{"example.org", nullptr}, Case{"::1", nullptr}, Case{"", nullptr}}) {
        const std::optional<BanRule> rule = ParseBanAddress(c.text);
        EXPECT_EQ(rule ? rule->AddressText() : std::string("(refused)"), c.parsed ? c.parsed : "(refused)")
            << c.text;
    }
    const BanRule network = ParseBanAddress("198.51.100.0/24").value();
    EXPECT_TRUE(network.Matches(asio::ip::make_address("198.51.100.255")));
    // An IPv4 address in its IPv6-mapped form must match as well, or a ban would depend on the
    // kind of socket that took the connection.
    EXPECT_TRUE(network.Matches(asio::ip::make_address("::ffff:198.51.100.1")));
    EXPECT_FALSE(network.Matches(asio::ip::make_address("198.51.101.0")));
}

} // namespace
} // namespace parlavox::test
