// Clients with their real sound (encoder, sound system, per-user playback) on the virtual sound
// device with a stepped clock, talking through the real server.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's count of the bytes allocated now (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "audio/soundlib/VirtualDevice.h"
#include "client/TestClient.h"
#include "client/TestServer.h"
#include "protocol/Commands.h"
#include "support/RawClient.h"

namespace parlavox::test {
namespace {

// The recorder's poll timer, ticked by the test. Thread contract: Start/Stop on the owner's
// thread, Tick on the test's; the lock keeps Stop from returning during a tick.
class CManualPollTimer final : public IPeriodicTimer {
public:
    bool Start(uint32_t, std::function<void()> tick) override
    {
        const std::lock_guard lock(m_lock);
        m_tick = std::move(tick);
        return true;
    }
    void Stop() override
    {
        const std::lock_guard lock(m_lock);
        m_tick = nullptr;
    }
    void Wake() override {} // the test ticks
    void Tick()
    {
        const std::lock_guard lock(m_lock);
        if (m_tick) {
            m_tick();
        }
    }

private:
    std::mutex m_lock;
    std::function<void()> m_tick;
};

// A client whose sound runs on a stepped virtual device, with a clock that steps with it.
struct AudioClient {
    AudioClient()
        : device(std::make_shared<CVirtualDevice>()), test([this](ClientEnvironment& environment) {
              environment.playbackFactory = nullptr; // the real playback
              environment.soundDevice = device;
              environment.clock = &clock;
              environment.makePollTimer = [this] {
                  auto timer = std::make_unique<CManualPollTimer>();
                  pollTimer = timer.get();
                  return timer;
              };
          })
    {
        device->UseMemorySpeaker();
    }
    ~AudioClient() { test.client->StopAudio(); }
    bool StartAudio(int softwareChannels = 32)
    {
        const Result<void> started = test.client->StartAudio(16000, 1, 0, 0, softwareChannels);
        if (!started || !test.client->StartRecording()) {
            return false;
        }
        test.client->Voice().SetMasterVolume(255);
        return pollTimer != nullptr;
    }
    CClientThread& Client() { return *test.client; }
    // Records and plays `ms` more milliseconds, the clock moving along in 10 ms steps.
    void Advance(uint32_t ms)
    {
        for (uint32_t done = 0; done < ms; done += 10) {
            clock.Advance(10);
            device->Advance(10);
        }
    }

    std::shared_ptr<CVirtualDevice> device;
    CManualClock clock;
    CManualPollTimer* pollTimer = nullptr; // owned by the sound system
    TestClient test;
};

int Peak(const std::vector<int16_t>& samples)
{
    int peak = 0;
    for (const int16_t sample : samples) {
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
    }
    return peak;
}

class ClientAudio : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = StartTestServer("Audio");
        ASSERT_NE(server, nullptr);
    }
    bool Login(AudioClient& c, const std::string& nick)
    {
        return c.StartAudio() &&
               c.test.ConnectAndLogin(server->Core().GetHostPort(), server->Core().GetSoundPort(), nick);
    }
    // Alice (a) and Bob (b) log in, and Alice speaks for a second, which Bob receives
    // (packets of 1280 samples, 80 ms); Bob's sound has not played any of it yet.
    void AliceSpeaksToBob(AudioClient& a, AudioClient& b)
    {
        ASSERT_TRUE(Login(a, "alice"));
        ASSERT_TRUE(Login(b, "bob"));
        const int32_t aliceId = a.test.MyId();
        ASSERT_TRUE(WaitUntil([&] { return b.test.HasUser(aliceId) && a.test.HasUser(b.test.MyId()); }));
        // The playback is made right after the user is in the picture.
        ASSERT_TRUE(WaitUntil([&] { return b.test.HasPlayback(aliceId); }));
        EXPECT_EQ(b.test.Sound(aliceId)->volume, 255);

        a.device->UseMicrophoneGenerator(MakeToneGenerator(440, 12000));
        a.Client().Voice().StartTransmit();
        a.Advance(1000);
        a.pollTimer->Tick();
        const auto received = [&] { return b.test.Sound(aliceId)->figures.received; };
        ASSERT_TRUE(WaitUntil([&] {
            return received() >= 10 && a.Client().Voice().GetTxBytes() == 150u * received();
        })) << a.Client().Voice().GetTxBytes()
            << " bytes sent, " << received() << " packets received";
    }
    std::unique_ptr<CServerThread> server;
};

TEST_F(ClientAudio, OneClientIsHeardByTheOther)
{
    AudioClient a;
    AudioClient b;
    ASSERT_NO_FATAL_FAILURE(AliceSpeaksToBob(a, b));
    const int32_t aliceId = a.test.MyId();

    b.device->TakeSpeakerSamples();
    b.Advance(400);
    EXPECT_GT(Peak(b.device->TakeSpeakerSamples()), 1000);
    EXPECT_TRUE(b.test.sink.WaitFor(Notice{Kind<UserTalking>, aliceId, 0}));
    // Silent once nothing has played for a packet and the jitter: the second came all at once,
    // so the jitter seen is nearly a second.
    b.Advance(2000);
    EXPECT_TRUE(b.test.sink.WaitFor(Notice{Kind<UserSilent>, aliceId, 0}));

    // Per-user volume and mute reach the user's channel.
    CVoiceLink& voice = b.Client().Voice();
    voice.SetUserVolume(aliceId, 300);
    EXPECT_EQ(voice.GetUserSound(aliceId)->volume, 255);
    voice.SetUserVolume(aliceId, -4);
    EXPECT_EQ(voice.GetUserSound(aliceId)->volume, 0);
    voice.SetUserMute(aliceId, true);
    EXPECT_TRUE(voice.GetUserSound(aliceId)->muted);
}

TEST_F(ClientAudio, AUserWhoLeavesWhileTalkingIsReportedSilent)
{
    AudioClient a;
    AudioClient b;
    ASSERT_NO_FATAL_FAILURE(AliceSpeaksToBob(a, b));
    const int32_t aliceId = a.test.MyId();
    b.Advance(200);
    ASSERT_TRUE(b.test.sink.WaitFor(Notice{Kind<UserTalking>, aliceId, 0}));

    // Alice goes while her voice still plays; Bob's sound does not move on meanwhile.
    a.Client().Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return !b.test.HasUser(aliceId); }));
    EXPECT_TRUE(b.test.sink.WaitFor(Notice{Kind<UserSilent>, aliceId, 0}));
    EXPECT_EQ(b.test.sink.Count(Kind<UserSilent>), 1);
}

TEST_F(ClientAudio, UsersWithBadCodecFiguresStayWithoutSound)
{
    AudioClient a;
    ASSERT_TRUE(Login(a, "alice"));

    struct Figures {
        int bandMode, frameSize, encodedFrameSize, framesPerPacket;
    };
    const Figures bad[] = {
        {1, 320, 0, 6},   // no bytes per frame
        {1, 9999, 20, 6}, // frames larger than the band mode's
        {3, 320, 20, 6},  // no such band mode
        {2, 640, 110, 5}, // more frames than a datagram holds
        {0, 160, 140, 1}, // a frame larger than a datagram
    };
    std::vector<std::unique_ptr<CRawClient>> peers;
    for (const Figures& figures : bad) {
        auto peer = std::make_unique<CRawClient>();
        ASSERT_TRUE(peer->Connect(server->Core().GetHostPort()));
        ASSERT_NE(peer->ReadWelcome(), 0);
        ASSERT_TRUE(peer->Send(BuildProtocol()));
        ASSERT_TRUE(peer->Register(server->Core().GetSoundPort()));
        ASSERT_TRUE(peer->Send(BuildConnect("mallory", "", figures.bandMode, figures.frameSize,
                                            figures.encodedFrameSize, figures.framesPerPacket)));
        ASSERT_TRUE(peer->ReadUntil(cmd::Accepted).has_value());
        peers.push_back(std::move(peer));
    }
    for (const auto& peer : peers) {
        ASSERT_TRUE(WaitUntil([&] { return a.test.HasUser(peer->Id()); }));
        const std::optional<UserSound> sound = a.test.Sound(peer->Id());
        ASSERT_TRUE(sound.has_value());
        EXPECT_FALSE(sound->playing);
        EXPECT_EQ(sound->volume, -1);
        EXPECT_TRUE(sound->muted);
        // Their voice arrives and is dropped.
        const std::vector<uint8_t> payload(139, 0x7F);
        ASSERT_TRUE(
            peer->SendDatagram(BuildVoiceForwardDatagram(static_cast<uint16_t>(peer->Id()),
                                                         static_cast<uint16_t>(a.test.MyId()), 1, payload),
                               server->Core().GetSoundPort()));
    }
    // Relayed to the client, which takes none of it: no playback, nothing counted as received.
    ASSERT_TRUE(WaitUntil([&] { return server->Core().GetStats().relayedDatagrams == std::size(bad); }));
    a.Advance(500);
    EXPECT_EQ(a.Client().Voice().GetRxBytes(), 0u);
}

// A channel of many users: each has a playback, a sound channel is taken only by a user who is
// heard, the one too many is told unheard (never a message box), and what the playbacks held is
// given back when the users leave.
TEST_F(ClientAudio, ManyUsersNeedSoundChannelsOnlyForThoseWhoTalk)
{
    constexpr int kSoundChannels = 4;
    constexpr int kUsers = 200;
    constexpr int kTalkers = kSoundChannels + 1;
    AudioClient a;
    ASSERT_TRUE(a.StartAudio(kSoundChannels));
    ASSERT_TRUE(a.test.ConnectAndLogin(server->Core().GetHostPort(), server->Core().GetSoundPort(), "alice"));
    const auto allocated = [] {
#if defined(__SANITIZE_ADDRESS__)
        return __sanitizer_get_current_allocated_bytes();
#else
        return std::size_t{0};
#endif
    };
    const std::size_t before = allocated();

    std::vector<std::unique_ptr<CRawClient>> peers;
    const auto join = [&](int round) {
        for (int i = 0; i < kUsers; ++i) {
            auto peer = std::make_unique<CRawClient>();
            ASSERT_TRUE(peer->Connect(server->Core().GetHostPort()));
            ASSERT_NE(peer->ReadWelcome(), 0);
            ASSERT_TRUE(peer->Send(BuildProtocol()));
            ASSERT_TRUE(peer->Register(server->Core().GetSoundPort()));
            ASSERT_TRUE(peer->Send(
                BuildConnect("user" + std::to_string(round) + "-" + std::to_string(i), "", 0, 160, 20, 6)));
            ASSERT_TRUE(peer->ReadUntil(cmd::Accepted).has_value());
            peers.push_back(std::move(peer));
        }
        ASSERT_TRUE(WaitUntil([&] {
            return std::all_of(peers.begin(), peers.end(),
                               [&](const auto& peer) { return a.test.HasPlayback(peer->Id()); });
        }));
    };
    const auto leave = [&] {
        std::vector<int32_t> ids;
        for (const auto& peer : peers) {
            ids.push_back(peer->Id());
        }
        peers.clear();
        ASSERT_TRUE(WaitUntil([&] {
            return std::none_of(ids.begin(), ids.end(), [&](int32_t id) { return a.test.HasUser(id); });
        }));
        // The server shares this process: its records of the crowd must be gone too before the
        // figure is read, or a server thread still busy with the departures counts against the client.
        ASSERT_TRUE(WaitUntil([&] { return server->Core().GetStats().users == 1; }));
    };

    ASSERT_NO_FATAL_FAILURE(join(0));
    const std::vector<uint8_t> payload(120, 0x5A);
    for (int i = 0; i < kTalkers; ++i) {
        CRawClient& peer = *peers[static_cast<std::size_t>(i)];
        ASSERT_TRUE(
            peer.SendDatagram(BuildVoiceForwardDatagram(static_cast<uint16_t>(peer.Id()),
                                                        static_cast<uint16_t>(a.test.MyId()), 1, payload),
                              server->Core().GetSoundPort()));
    }
    ASSERT_TRUE(WaitUntil([&] { return server->Core().GetStats().relayedDatagrams == kTalkers; }));
    ASSERT_TRUE(WaitUntil([&] { return a.test.sink.Count(Kind<UserUnheard>) == 1; }));
    const auto heard = [&] {
        int count = 0;
        for (int i = 0; i < kTalkers; ++i) {
            count += a.test.Sound(peers[static_cast<std::size_t>(i)]->Id())->figures.received;
        }
        return count;
    };
    ASSERT_TRUE(WaitUntil([&] { return heard() == kSoundChannels; }));
    EXPECT_EQ(a.test.sink.Count(Kind<PlaybackFailed>), 0);
    const std::size_t firstWith = allocated();
    ASSERT_NO_FATAL_FAILURE(leave());
    const std::size_t firstAfter = allocated();

    // The same crowd once more: what the first kept (buffers grown to their size) serves again,
    // so nothing is kept per user who came and went.
    ASSERT_NO_FATAL_FAILURE(join(1));
    const std::size_t secondWith = allocated();
    ASSERT_NO_FATAL_FAILURE(leave());
    const std::size_t secondAfter = allocated();
#if defined(__SANITIZE_ADDRESS__)
    ASSERT_GT(firstWith, before);
    ASSERT_GT(secondWith, firstAfter);
    EXPECT_LT(firstAfter, before + (firstWith - before) / 4) << "before " << before << ", with " << firstWith;
    EXPECT_LT(secondAfter, firstAfter + (secondWith - firstAfter) / 10)
        << "after the first " << firstAfter << ", with the second " << secondWith;
#else
    (void)before;
    (void)firstWith;
    (void)firstAfter;
    (void)secondWith;
    (void)secondAfter;
#endif
}

TEST_F(ClientAudio, StopAudioStopsEveryPlaybackFirst)
{
    AudioClient a;
    AudioClient b;
    ASSERT_TRUE(Login(a, "alice"));
    ASSERT_TRUE(Login(b, "bob"));
    ASSERT_TRUE(WaitUntil([&] { return a.test.HasUser(b.test.MyId()); }));
    a.Client().StopAudio(); // out of the window's order: the users are still there
    EXPECT_TRUE(a.test.HasUser(b.test.MyId()));
    EXPECT_FALSE(a.test.HasPlayback(b.test.MyId()));
    a.Client().Disconnect();
}

} // namespace
} // namespace parlavox::test
