// Who the relay hands sealed voice to: within the channel, unopened, and only from and to users
// whose connections are encrypted. A plain client knows no sealed datagram and never gets one.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <memory>
#include <optional>
#include <vector>

#include "common/Clock.h"
#include "security/VoiceSeal.h"
#include "server/ServerSoundSocket.h"
#include "support/RawClient.h"

namespace parlavox::test {
namespace {

class CNoRegistrations final : public ISoundRegistrar {
public:
    void OnSoundRegister(int32_t, int, const asio::ip::udp::endpoint&, const asio::ip::address_v4&) override
    {
    }
};

// The sound port with a speaker and a listener of one channel on 127.0.0.1, whose routes each
// case sets as the server thread would publish them.
class SealedRelayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (CRawClient* client : {&speaker, &listener})
            ASSERT_TRUE(client->OpenSound());
        speaker.SetId(1);
        listener.SetId(2);
        std::error_code error;
        ASSERT_TRUE(socket.Open(asio::ip::address_v4::loopback(), 0, 1, error)) << error.message();
        socket.StartReceiving();
    }

    void Publish(const CRawClient& client, bool encrypted, bool opus)
    {
        SoundRoute route;
        route.id = client.Id();
        route.endpoint.sin_family = AF_INET;
        route.endpoint.sin_port = htons(client.SoundPort());
        route.endpoint.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        route.controlAddress = INADDR_LOOPBACK;
        route.channel = 1;
        route.connected = true;
        route.loggedIn = true;
        route.opus = opus;
        route.encrypted = encrypted;
        routes.Set(route);
        routes.Publish();
    }

    CRawClient speaker;
    CRawClient listener;
    CSoundRoutes routes;
    CSoundActivity activity;
    CManualClock clock{1000};
    CNoRegistrations registrar;
    CServerSoundSocket socket{routes, activity, clock, 20000, registrar};
};

TEST_F(SealedRelayTest, SealedVoiceGoesOnlyBetweenEncryptedUsers)
{
    CVoiceSealer sealer(static_cast<uint16_t>(speaker.Id()));
    const Result<VoiceKey> key = NewVoiceKey();
    ASSERT_TRUE(key);
    sealer.SetKey(1, *key);
    struct Case {
        const char* what;
        bool speakerEncrypted;
        bool listenerEncrypted;
        bool opus; // both use the opus extension
        uint8_t type;
        std::size_t plaintext;
        bool relayed;
    };
    constexpr std::size_t kVoice = SEALED_DATAGRAM_SIZE - SEALED_OVERHEAD;
    const Case cases[] = {
        {"voice between encrypted users", true, true, false, SOUND_VOICE_SEALED_FORWARD, kVoice, true},
        {"voice to a plain user", true, false, false, SOUND_VOICE_SEALED_FORWARD, kVoice, false},
        {"voice from a plain user", false, true, false, SOUND_VOICE_SEALED_FORWARD, kVoice, false},
        {"Opus between encrypted users", true, true, true, SOUND_VARIABLE_SEALED_FORWARD, 60, true},
        {"Opus to a plain user", true, false, true, SOUND_VARIABLE_SEALED_FORWARD, 60, false},
    };
    const uint8_t payload[4] = {1, 2, 3, 4};
    uint16_t number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Publish(speaker, c.speakerEncrypted, c.opus);
        Publish(listener, c.listenerEncrypted, c.opus);
        std::vector<uint8_t> sealed(MAX_SEALED_DATAGRAM_SIZE);
        const auto size = sealer.SealAs(c.type, static_cast<uint16_t>(listener.Id()),
                                        std::vector<uint8_t>(c.plaintext, 0x5A), sealed);
        ASSERT_TRUE(size);
        sealed.resize(*size);
        // A plain forward after it: one sender's datagrams are relayed in order, so whatever
        // of the sealed one is relayed comes before it.
        const SoundDatagram marker = BuildVoiceForwardDatagram(
            static_cast<uint16_t>(speaker.Id()), static_cast<uint16_t>(listener.Id()), ++number, payload);
        ASSERT_TRUE(speaker.SendDatagram(sealed, socket.GetLocalPort()));
        ASSERT_TRUE(speaker.SendDatagram(marker, socket.GetLocalPort()));

        std::optional<ReceivedDatagram> received = listener.ReceiveDatagram();
        ASSERT_TRUE(received);
        if (c.relayed) {
            std::vector<uint8_t> expected = sealed;
            expected[0] = SealedDeliveredType(c.type);
            EXPECT_EQ(received->bytes, expected);
            received = listener.ReceiveDatagram();
            ASSERT_TRUE(received);
        }
        const auto voice = ReadDatagram(received->bytes);
        ASSERT_TRUE(voice) << "type " << int{received->bytes.at(0)};
        EXPECT_EQ(voice->type, SOUND_VOICE);
        EXPECT_EQ(voice->packetNumber, number);
    }
}

} // namespace
} // namespace parlavox::test
