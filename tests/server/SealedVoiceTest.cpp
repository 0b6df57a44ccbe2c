// Encrypted voice on the server: who is told which users are encrypted, who gets which voice
// key as users come and go, and the sealed registration that moves a user's sound endpoint
// while nobody else can.

#include <algorithm>

#include "ServerFixture.h"
#include "e2e/E2eFixture.h"
#include "security/ServerIdentity.h"
#include "security/VoiceKeyLines.h"
#include "server/AnnouncementBudget.h"

namespace parlavox::test {
namespace {

class SealedVoiceTest : public ServerTest {
protected:
    void SetUp() override
    {
        Result<CServerIdentity> made = CServerIdentity::LoadOrCreate(m_folder.File("state"));
        ASSERT_TRUE(made) << MessageOf(made);
        ServerSettings settings;
        settings.identity = std::make_shared<const CServerIdentity>(std::move(*made));
        StartServerWith(settings);
    }

    // A user logged in inside TLS (or plain), with every line it read after `accepted`.
    std::unique_ptr<CRawClient> In(std::string_view nick, bool encrypted, std::vector<std::string>& lines)
    {
        auto client = std::make_unique<CRawClient>();
        if (encrypted)
            client->UseTls();
        EXPECT_TRUE(client->Login(hostPort, soundPort, nick)) << nick;
        lines = Pending(*client);
        return client;
    }

    e2e::CTempFolder m_folder;
};

std::vector<VoiceKeyGrant> Grants(const std::vector<std::string>& lines)
{
    std::vector<VoiceKeyGrant> grants;
    for (const std::string& line : lines) {
        if (line.rfind("voicekey ", 0) == 0) {
            const auto grant = ParseVoiceKey(line);
            EXPECT_TRUE(grant) << line;
            if (grant)
                grants.push_back(*grant);
        }
    }
    return grants;
}

std::vector<std::pair<int32_t, uint16_t>> SendersAndGenerations(const std::vector<VoiceKeyGrant>& grants)
{
    std::vector<std::pair<int32_t, uint16_t>> seen;
    for (const VoiceKeyGrant& grant : grants)
        seen.emplace_back(grant.senderId, grant.generation);
    return seen;
}

const std::string* AddUserOf(const std::vector<std::string>& lines, int32_t id)
{
    for (const std::string& line : lines)
        if (line.rfind("adduser ", 0) == 0 && IntField(line, "id") == id)
            return &line;
    return nullptr;
}

TEST_F(SealedVoiceTest, EncryptedUsersLearnWhoIsEncryptedAndTheKeysWhileAPlainOneSeesThePlainLines)
{
    std::vector<std::string> plainAtLogin, aAtLogin, bAtLogin;
    auto plain = In("plain", false, plainAtLogin);
    auto a = In("a", true, aAtLogin);
    auto b = In("b", true, bAtLogin);
    const auto aId = a->Id();
    const auto bId = b->Id();
    const std::vector<std::string> plainLines = Pending(*plain);
    const std::vector<std::string> aLines = Pending(*a);

    // The registration key comes right after accepted, to the encrypted only.
    ASSERT_FALSE(aAtLogin.empty());
    EXPECT_TRUE(ParseRegistrationKey(aAtLogin.front())) << aAtLogin.front();
    // a: its own key on entering; then b's, when b entered. b: its own, then a's.
    EXPECT_EQ(SendersAndGenerations(Grants(aAtLogin)), (std::vector<std::pair<int32_t, uint16_t>>{{aId, 1}}));
    EXPECT_EQ(SendersAndGenerations(Grants(aLines)), (std::vector<std::pair<int32_t, uint16_t>>{{bId, 1}}));
    EXPECT_EQ(SendersAndGenerations(Grants(bAtLogin)),
              (std::vector<std::pair<int32_t, uint16_t>>{{bId, 1}, {aId, 1}}));
    EXPECT_EQ(Grants(aLines).at(0).key, Grants(bAtLogin).at(0).key);

    // Told only to the encrypted, and only of the encrypted.
    const std::string* bToA = AddUserOf(aLines, bId);
    const std::string* plainToA = AddUserOf(aAtLogin, plain->Id());
    ASSERT_TRUE(bToA && plainToA);
    EXPECT_NE(bToA->find(" encrypted=1"), std::string::npos) << *bToA;
    EXPECT_EQ(plainToA->find("encrypted="), std::string::npos) << *plainToA;
    // The plain client's lines are the plain protocol's: an encrypted user is described with
    // the same fields as anybody.
    for (const auto& lines : {plainAtLogin, plainLines}) {
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find("encrypted="), std::string::npos) << line;
            EXPECT_EQ(line.rfind("voicekey", 0), std::string::npos) << line;
            EXPECT_EQ(line.rfind("registrationkey", 0), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(AddUserOf(plainLines, aId) && AddUserOf(plainLines, bId));

    // b leaves: a, who stays, takes a new key, which b never gets; b takes a new one of its own.
    Join(*b, "/Room/");
    const std::vector<VoiceKeyGrant> aAfter = Grants(Pending(*a));
    ASSERT_EQ(SendersAndGenerations(aAfter), (std::vector<std::pair<int32_t, uint16_t>>{{aId, 2}}));
    const std::vector<VoiceKeyGrant> bAfter = Grants(Pending(*b));
    EXPECT_EQ(SendersAndGenerations(bAfter), (std::vector<std::pair<int32_t, uint16_t>>{{bId, 2}}));
    EXPECT_NE(aAfter[0].key, Grants(bAtLogin).at(1).key);
    for (const std::string& line : Pending(*plain))
        EXPECT_EQ(line.rfind("voicekey", 0), std::string::npos) << line;
}

// What each registration datagram from another port does to the endpoint of user a.
TEST_F(SealedVoiceTest, OnlyAFreshSealedRegistrationUnderTheUsersOwnKeyMovesItsEndpoint)
{
    std::vector<std::string> aLines, bLines;
    auto a = In("a", true, aLines);
    auto b = In("b", true, bLines);
    const auto aKey = ParseRegistrationKey(aLines.front());
    const auto bKey = ParseRegistrationKey(bLines.front());
    ASSERT_TRUE(aKey && bKey);
    CVoiceSealer aSealer(static_cast<uint16_t>(a->Id()));
    aSealer.SetKey(1, *aKey);
    CVoiceSealer forger(static_cast<uint16_t>(a->Id())); // b, in a's name, under its own key
    forger.SetKey(1, *bKey);
    const auto seal = [](CVoiceSealer& sealer) {
        SealedDatagram datagram{};
        const std::array<uint8_t, SEALED_DATAGRAM_SIZE - SEALED_OVERHEAD> empty{};
        EXPECT_TRUE(sealer.SealAs(SOUND_REGISTER_SEALED, 0, empty, datagram));
        return datagram;
    };
    const SealedDatagram forged = seal(forger);
    const SealedDatagram genuine = seal(aSealer);
    const SoundDatagram plainRegistration = BuildRegisterDatagram(static_cast<uint16_t>(a->Id()));

    CRawClient moved;
    ASSERT_TRUE(moved.OpenSound());
    struct Case {
        const char* what;
        std::vector<uint8_t> datagram;
        bool moves;
        const char* logged;
    };
    const std::vector<Case> cases{
        {"forged: under another user's key", std::vector<uint8_t>(forged.begin(), forged.end()), false,
         "(forged)"},
        {"plain, after the login", std::vector<uint8_t>(plainRegistration.begin(), plainRegistration.end()),
         false, nullptr},
        {"genuine", std::vector<uint8_t>(genuine.begin(), genuine.end()), true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRawClient other;
        ASSERT_TRUE(other.OpenSound());
        CRawClient& from = c.moves ? moved : other;
        ASSERT_TRUE(from.SendDatagram(c.datagram, soundPort));
        if (c.moves) {
            ASSERT_TRUE(from.ReceiveDatagramOfType(SOUND_REGISTER_ACK));
            EXPECT_TRUE(log.WaitFor("sound of id=" + std::to_string(a->Id()) + " moved from"));
        } else if (c.logged != nullptr) {
            EXPECT_TRUE(log.WaitFor(c.logged));
        }
        // Voice b sends to a goes where a's endpoint is now.
        const SoundDatagram voice =
            BuildVoiceForwardDatagram(static_cast<uint16_t>(b->Id()), static_cast<uint16_t>(a->Id()), 1, {});
        ASSERT_TRUE(b->SendDatagram(voice, soundPort));
        EXPECT_TRUE((c.moves ? moved : *a).ReceiveDatagramOfType(SOUND_VOICE));
    }
    // The genuine one captured and sent again from elsewhere: refused, the endpoint stays.
    CRawClient replayer;
    ASSERT_TRUE(replayer.OpenSound());
    ASSERT_TRUE(replayer.SendDatagram(genuine, soundPort));
    EXPECT_TRUE(log.WaitFor("(replayed)"));
    ASSERT_TRUE(b->SendDatagram(
        BuildVoiceForwardDatagram(static_cast<uint16_t>(b->Id()), static_cast<uint16_t>(a->Id()), 2, {}),
        soundPort));
    EXPECT_TRUE(moved.ReceiveDatagramOfType(SOUND_VOICE));
}

// Every move of an encrypted user's endpoint tells the others of its channel (updateuser); a
// client moving again and again is told about within its announcement budget, as any change.
TEST_F(SealedVoiceTest, EndpointMovesAreAnnouncedWithinTheUsersBudget)
{
    std::vector<std::string> aLines, bLines;
    auto a = In("a", true, aLines);
    auto b = In("b", true, bLines);
    const auto aKey = ParseRegistrationKey(aLines.front());
    ASSERT_TRUE(aKey);
    CVoiceSealer sealer(static_cast<uint16_t>(a->Id()));
    sealer.SetKey(1, *aKey);
    constexpr int kMoves = 3 * static_cast<int>(CAnnouncementBudget::kBurst);
    std::vector<std::unique_ptr<CRawClient>> ports;
    for (int i = 0; i < kMoves; ++i) {
        auto port = std::make_unique<CRawClient>();
        ASSERT_TRUE(port->OpenSound());
        SealedDatagram datagram{};
        const std::array<uint8_t, SEALED_DATAGRAM_SIZE - SEALED_OVERHEAD> empty{};
        ASSERT_TRUE(sealer.SealAs(SOUND_REGISTER_SEALED, 0, empty, datagram));
        ASSERT_TRUE(port->SendDatagram(datagram, soundPort));
        ASSERT_TRUE(port->ReceiveDatagramOfType(SOUND_REGISTER_ACK)) << i;
        ports.push_back(std::move(port));
    }
    int told = 0;
    for (const std::string& line : Pending(*b))
        if (line.rfind("updateuser ", 0) == 0 && IntField(line, "id") == a->Id())
            ++told;
    EXPECT_GT(told, 0);
    EXPECT_LE(told, static_cast<int>(CAnnouncementBudget::kBurst));
}

} // namespace
} // namespace parlavox::test
