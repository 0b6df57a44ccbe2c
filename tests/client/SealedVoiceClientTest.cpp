// Sealed voice between our clients through the real server: what one who captures on the path
// sees, what a user who left can open afterwards, and a NAT that gives a client a new port.

#include <gtest/gtest.h>

#include <algorithm>

#include "client/TestClient.h"
#include "e2e/E2eFixture.h"
#include "protocol/Commands.h"
#include "security/ServerIdentity.h"
#include "security/VoiceKeyLines.h"
#include "server/ServerThread.h"
#include "support/RawClient.h"
#include "support/UdpNat.h"

namespace parlavox::test {
namespace {

const std::vector<uint8_t> kVoice{0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C};

// Timing of the clients: the way back from the server counts as lost after 300 ms of silence.
Timing ClientTiming()
{
    Timing timing = ShortTiming();
    timing.soundServerSilence = 300;
    return timing;
}

// Alice's sound goes through a proxy on the path (which keeps what passes and can change her
// port as a NAT would); Bob's goes straight to the server. On 127.0.0.1 all voice goes through
// the server's relay.
class SealedVoiceClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Result<CServerIdentity> identity = CServerIdentity::LoadOrCreate(folder.File("state"));
        ASSERT_TRUE(identity) << identity.GetFailure().message;
        ServerOptions options;
        options.timing = ShortTiming();
        // Without a sealed registration, another port of the address takes over only after an
        // hour of silence: longer than any test.
        options.timing.serverSoundMoveSilence = 3600000;
        server = std::make_unique<CServerThread>(options);
        ServerSettings settings;
        settings.identity = std::make_shared<const CServerIdentity>(std::move(*identity));
        server->Core().SetSettings(settings);
        ASSERT_TRUE(server->Core().Start("Sealed", "", 0, 0));
        proxy = std::make_unique<CUdpNat>(server->Core().GetSoundPort());
        ASSERT_TRUE(proxy->IsOpen());
        ASSERT_TRUE(alice.ConnectAndLogin(server->Core().GetHostPort(), proxy->InsidePort(), "alice"));
        ASSERT_TRUE(bob.ConnectAndLogin(server->Core().GetHostPort(), server->Core().GetSoundPort(), "bob"));
        ASSERT_TRUE(alice.client->IsEncrypted() && bob.client->IsEncrypted());
        ASSERT_TRUE(WaitUntil([&] {
            const auto toBob = alice.Sound(bob.MyId());
            const auto toAlice = bob.Sound(alice.MyId());
            return toBob && toBob->sealed && toAlice && toAlice->sealed;
        }));
    }

    // `from` speaks until `to` has played one more packet of it (keys and routes may still be
    // on their way); false when none arrives in time.
    static bool Heard(TestClient& from, TestClient& to)
    {
        const auto count = [&] {
            const auto packets = to.playback.Packets();
            return std::ranges::count_if(packets,
                                         [&](const StoredPacket& p) { return p.userId == from.MyId(); });
        };
        const auto before = count();
        return WaitUntil([&] {
            from.client->Voice().SendVoicePacket(kVoice);
            return count() > before && to.playback.Packets().back().payload == kVoice;
        });
    }

    // The sealed forwards Alice sent that the proxy saw, as the server relays them (type 6).
    std::vector<std::vector<uint8_t>> CapturedSealedVoice() const
    {
        std::vector<std::vector<uint8_t>> voice;
        for (std::vector<uint8_t> datagram : proxy->Captured()) {
            if (!datagram.empty() && datagram[0] == SOUND_VOICE_SEALED_FORWARD) {
                MakeRelayedSealedVoice(datagram);
                voice.push_back(std::move(datagram));
            }
        }
        return voice;
    }

    e2e::CTempFolder folder;
    std::unique_ptr<CServerThread> server;
    std::unique_ptr<CUdpNat> proxy;
    TestClient alice{ClientTiming()};
    TestClient bob{ClientTiming()};
};

TEST_F(SealedVoiceClientTest, ThePathSeesNoVoiceAndANewPortOfTheNatKeepsItFlowingBothWays)
{
    ASSERT_TRUE(Heard(alice, bob));
    ASSERT_TRUE(Heard(bob, alice));
    const auto seesVoice = [&] {
        for (const auto& datagram : proxy->Captured()) {
            if (!datagram.empty() && (datagram[0] == SOUND_VOICE || datagram[0] == SOUND_VOICE_FORWARD))
                return true;
            if (!std::ranges::search(datagram, kVoice).empty())
                return true;
        }
        return false;
    };
    EXPECT_FALSE(seesVoice());
    EXPECT_FALSE(CapturedSealedVoice().empty());

    // The router forgets Alice's mapping: what the server sends to her old port is lost, and
    // her datagrams come from another port, which only a sealed registration can claim.
    const uint16_t before = proxy->OutsidePort();
    proxy->Remap();
    ASSERT_NE(proxy->OutsidePort(), before);
    EXPECT_TRUE(Heard(alice, bob));
    EXPECT_TRUE(Heard(bob, alice));
    EXPECT_TRUE(WaitUntil([&] {
        return bob.WithPicture([&](const ClientPicture& picture) {
            const CClientUser* user = picture.FindUser(alice.MyId());
            return user != nullptr && user->GetSoundPort() == proxy->OutsidePort();
        });
    }));
    EXPECT_FALSE(seesVoice());
}

TEST_F(SealedVoiceClientTest, AUserWhoLeftHoldsAKeyThatOpensNothingSaidAfterwards)
{
    // Carol, a raw client inside TLS, keeps the keys she is handed.
    CRawClient carol;
    carol.UseTls();
    ASSERT_TRUE(carol.Login(server->Core().GetHostPort(), server->Core().GetSoundPort(), "carol"));
    std::optional<VoiceKeyGrant> aliceKey;
    ASSERT_TRUE(WaitUntil([&] {
        for (const std::string& line : carol.Sync().value_or(std::vector<std::string>{})) {
            if (auto grant = ParseVoiceKey(line); grant && grant->senderId == alice.MyId())
                aliceKey = grant;
        }
        return aliceKey.has_value();
    }));
    // Alice seals under the key Carol holds once Carol is in the picture.
    ASSERT_TRUE(WaitUntil([&] { return alice.HasUser(carol.Id()); }));
    ASSERT_TRUE(Heard(alice, bob));
    const auto opens = [&](const std::vector<uint8_t>& datagram) {
        CVoiceOpener opener(static_cast<uint16_t>(alice.MyId()));
        opener.SetKey(aliceKey->generation, aliceKey->key);
        OpenedVoice voice;
        return opener.Open(datagram, voice) == OpenOutcome::Opened;
    };
    ASSERT_TRUE(opens(CapturedSealedVoice().back())) << "a member opens what is said";

    ASSERT_TRUE(carol.Send(BuildJoin("/Away/", "", "")));
    ASSERT_TRUE(carol.ReadUntil(cmd::Joined));
    ASSERT_TRUE(WaitUntil([&] {
        return !alice.HasUser(carol.Id()) || alice.WithPicture([&](const ClientPicture& p) {
            return p.GetMyChannel() != nullptr && p.GetMyChannel()->FindUser(carol.Id(), false) == nullptr;
        });
    }));
    const std::size_t heardBefore = CapturedSealedVoice().size();
    ASSERT_TRUE(Heard(alice, bob)); // Bob still opens it: he stayed
    const auto after = CapturedSealedVoice();
    ASSERT_GT(after.size(), heardBefore);
    for (std::size_t i = heardBefore; i < after.size(); ++i) {
        std::vector<uint8_t> datagram = after[i];
        if (datagram[6] != (aliceKey->generation & 0xFF)) {
            EXPECT_FALSE(opens(datagram));
            // Relabelled with the generation she holds: the tag fails all the same.
            datagram[6] = static_cast<uint8_t>(aliceKey->generation);
            datagram[7] = static_cast<uint8_t>(aliceKey->generation >> 8);
            EXPECT_FALSE(opens(datagram));
        }
    }
    // The last packets Bob heard were sealed after the rekey.
    EXPECT_FALSE(opens(after.back()));
}

} // namespace
} // namespace parlavox::test
