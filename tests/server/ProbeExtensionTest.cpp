// The probe extension on the server: path probes relayed only between users who use it, the
// server's hide-addresses and a user's own hideaddress keeping addresses out of every line that
// describes a user (voice between them goes through the server), and the relay's figures: the
// streams it carries and its traffic, in the log's periodic line.

#include "ServerFixture.h"
#include "server/RelayFigures.h"

namespace parlavox::test {
namespace {

using ProbeExtensionTest = ServerTest;

// Logs in with the probe extension and, when `hide`, asks for its address to be hidden.
std::unique_ptr<CRawClient> LoggedInAsking(uint16_t hostPort, uint16_t soundPort, std::string_view nick,
                                           bool hide)
{
    auto client = std::make_unique<CRawClient>();
    EXPECT_TRUE(client->Prepare(hostPort, soundPort));
    EXPECT_TRUE(client->Send("extensions names=\"probe\"\r\n"));
    if (hide) {
        EXPECT_TRUE(client->Send(BuildHideAddress()));
    }
    EXPECT_TRUE(client->Send(BuildConnect(nick, "", 1, 320, 20, 6)));
    EXPECT_TRUE(client->ReadUntil(cmd::Accepted).has_value());
    EXPECT_TRUE(client->Sync().has_value());
    return client;
}

// The adduser (or updateuser) line about user `id` among `lines`, or empty.
std::string LineAbout(const std::vector<std::string>& lines, std::string_view word, int32_t id)
{
    for (const std::string& line : lines) {
        if (WordOf(line) == word && IntField(line, "id") == id)
            return line;
    }
    return {};
}

TEST_F(ProbeExtensionTest, HiddenUsersAreAnnouncedWithoutAddressAndRelayedAndTheOthersAsBefore)
{
    struct Case {
        const char* name;
        bool serverHides;
        bool annAsks;
        bool annHidden; // in the lines about ann
        bool bobHidden; // in the lines about bob
    };
    const Case cases[] = {
        {"nobody hides", false, false, false, false},
        {"the server hides all", true, false, true, true},
        {"ann asks for herself", false, true, true, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ServerSettings settings;
        settings.hideAddresses = test.serverHides;
        StartServerWith(settings);
        auto ann = LoggedInAsking(hostPort, soundPort, "ann", test.annAsks);
        auto bob = LoggedIn("bob");

        const std::string aboutBob = LineAbout(Pending(*ann), cmd::AddUser, bob->Id());
        ASSERT_FALSE(aboutBob.empty());
        // bob's own lines came before the barrier: his adduser about ann among them.
        ASSERT_TRUE(bob->Send(BuildChangeStatus(1, "away")));
        const std::vector<std::string> annSees = Pending(*ann);
        const std::string bobUpdated = LineAbout(annSees, cmd::UpdateUser, bob->Id());
        ASSERT_TRUE(ann->Send(BuildChangeStatus(1, "out")));
        const std::vector<std::string> bobSees = Pending(*bob);
        const std::string annUpdated = LineAbout(bobSees, cmd::UpdateUser, ann->Id());
        ASSERT_FALSE(bobUpdated.empty());
        ASSERT_FALSE(annUpdated.empty());

        const auto expectAddress = [](const std::string& line, bool hidden) {
            EXPECT_EQ(StringField(line, "address"), hidden ? "0.0.0.0" : "127.0.0.1") << line;
            if (hidden) {
                EXPECT_EQ(IntField(line, "soundport"), 0) << line;
            } else {
                EXPECT_GT(IntField(line, "soundport"), 0) << line;
            }
        };
        expectAddress(aboutBob, test.bobHidden);
        expectAddress(bobUpdated, test.bobHidden);
        expectAddress(annUpdated, test.annHidden);
        // 127.0.0.1 is relayed anyway; a hidden one always is.
        EXPECT_EQ(IntField(aboutBob, "forward"), 1);

        // The relay carries the voice both ways.
        const std::vector<uint8_t> payload{1, 2, 3};
        ASSERT_TRUE(ann->SendDatagram(BuildVoiceForwardDatagram(static_cast<uint16_t>(ann->Id()),
                                                                static_cast<uint16_t>(bob->Id()), 7, payload),
                                      soundPort));
        EXPECT_TRUE(bob->ReceiveDatagramOfType(SOUND_VOICE));
        ASSERT_TRUE(bob->SendDatagram(BuildVoiceForwardDatagram(static_cast<uint16_t>(bob->Id()),
                                                                static_cast<uint16_t>(ann->Id()), 8, payload),
                                      soundPort));
        EXPECT_TRUE(ann->ReceiveDatagramOfType(SOUND_VOICE));
    }
}

TEST_F(ProbeExtensionTest, ProbesAreRelayedUnchangedOnlyBetweenUsersWhoUseThem)
{
    auto ann = LoggedInAsking(hostPort, soundPort, "ann", false);
    auto bob = LoggedInAsking(hostPort, soundPort, "bob", false);
    auto plain = LoggedIn("plain");
    // Ann is told that bob answers probes, and nothing of the kind about the plain user.
    const std::vector<std::string> annSees = Pending(*ann);
    const std::string aboutBob = LineAbout(annSees, cmd::AddUser, bob->Id());
    EXPECT_EQ(IntField(aboutBob, "probe"), 1) << aboutBob;
    const std::string aboutPlain = LineAbout(annSees, cmd::AddUser, plain->Id());
    ASSERT_FALSE(aboutPlain.empty());
    EXPECT_EQ(aboutPlain.find("probe"), std::string::npos) << aboutPlain;

    const auto probe = [](const CRawClient& from, const CRawClient& to, uint16_t sequence) {
        return BuildPathProbeDatagram(PathProbe{SOUND_PATH_PROBE, static_cast<uint16_t>(from.Id()),
                                                static_cast<uint16_t>(to.Id()), sequence, 123456});
    };
    // To the plain user first: dropped; then to bob, who gets it as sent.
    ASSERT_TRUE(ann->SendDatagram(probe(*ann, *plain, 1), soundPort));
    const SoundDatagram toBob = probe(*ann, *bob, 2);
    ASSERT_TRUE(ann->SendDatagram(toBob, soundPort));
    const auto received = bob->ReceiveDatagramOfType(SOUND_PATH_PROBE);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->bytes, std::vector<uint8_t>(toBob.begin(), toBob.end()));
    EXPECT_EQ(received->fromPort, soundPort);
    // Nor may the plain user send them to ours. A voice datagram after them is the witness that
    // they were handled.
    ASSERT_TRUE(plain->SendDatagram(probe(*plain, *bob, 3), soundPort));
    const std::vector<uint8_t> payload{1};
    ASSERT_TRUE(plain->SendDatagram(BuildVoiceForwardDatagram(static_cast<uint16_t>(plain->Id()),
                                                              static_cast<uint16_t>(bob->Id()), 9, payload),
                                    soundPort));
    ASSERT_TRUE(ann->SendDatagram(BuildVoiceForwardDatagram(static_cast<uint16_t>(ann->Id()),
                                                            static_cast<uint16_t>(plain->Id()), 9, payload),
                                  soundPort));
    // What reaches each up to the voice: no probe before it.
    const auto typesUntilVoice = [](CRawClient& client) {
        std::vector<uint8_t> types;
        while (const auto datagram = client.ReceiveDatagram()) {
            types.push_back(datagram->bytes.at(0));
            if (types.back() == SOUND_VOICE)
                break;
        }
        return types;
    };
    const std::vector<uint8_t> bobGot = typesUntilVoice(*bob);
    const std::vector<uint8_t> plainGot = typesUntilVoice(*plain);
    ASSERT_FALSE(bobGot.empty());
    ASSERT_FALSE(plainGot.empty());
    EXPECT_EQ(bobGot.back(), SOUND_VOICE);
    EXPECT_EQ(plainGot.back(), SOUND_VOICE);
    EXPECT_EQ(std::count(bobGot.begin(), bobGot.end(), SOUND_PATH_PROBE), 0);
    EXPECT_EQ(std::count(plainGot.begin(), plainGot.end(), SOUND_PATH_PROBE), 0);
}

TEST_F(ProbeExtensionTest, AskingAfterTheLoginIsRefused)
{
    auto ann = LoggedInAsking(hostPort, soundPort, "ann", false);
    ASSERT_TRUE(ann->Send(BuildHideAddress()));
    const auto error = ann->ReadUntil(cmd::Error);
    ASSERT_TRUE(error);
    EXPECT_EQ(IntField(*error, "number"), 400);
}

TEST(RelayFiguresTest, StreamsCountBothDirectionsOfEveryRelayedPair)
{
    struct Case {
        ChannelAddressKinds kinds;
        int64_t streams;
    };
    const Case cases[] = {
        {{0, 0, 3, 0}, 0}, // three on one home network: all direct
        {{0, 0, 2, 2}, 8}, // two at home, two outside: the four mixed pairs
        {{0, 3, 0, 0}, 6}, // loop-back: every pair
        {{3, 0, 0, 0}, 6}, // hidden: every pair
        {{1, 0, 0, 2}, 4}, // one hidden among two public ones
        {{0, 0, 0, 1}, 0},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(RelayedStreams(test.kinds), test.streams)
            << test.kinds.hidden << test.kinds.loopBack << test.kinds.privateNet << test.kinds.publicNet;
    }
}

TEST_F(ProbeExtensionTest, TheLogSaysWhatTheRelayCarriesEveryPeriodWhileUsersAreConnected)
{
    Timing timing = FastTiming();
    timing.serverFiguresSample = 10;
    timing.serverFiguresLogPeriod = 1000; // of the manual clock
    StartServer(timing);
    auto ann = LoggedIn("ann");
    auto bob = LoggedIn("bob");
    const std::vector<uint8_t> payload(20, 1);
    for (uint16_t number = 0; number < 10; ++number) {
        ASSERT_TRUE(
            ann->SendDatagram(BuildVoiceForwardDatagram(static_cast<uint16_t>(ann->Id()),
                                                        static_cast<uint16_t>(bob->Id()), number, payload),
                              soundPort));
        ASSERT_TRUE(bob->ReceiveDatagramOfType(SOUND_VOICE));
    }
    EXPECT_FALSE(log.Contains("relay: "));
    clock.Advance(1000);
    // Ann's voice to bob; bob's to ann is a stream too, whether he talks or not.
    ASSERT_TRUE(log.WaitFor("relay: 2 users, 2 relayed streams, "));
    EXPECT_TRUE(log.Contains(" KB/s out"));
    EXPECT_TRUE(PollUntil([&] { return server->Core().GetStats().recent.relayedStreams == 2; }));
    EXPECT_GE(server->Core().GetStats().soundTraffic.datagramsOut, 12u);
}

} // namespace
} // namespace parlavox::test
