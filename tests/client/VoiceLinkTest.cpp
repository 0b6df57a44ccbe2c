// The voice link on its own: which users have a playback, and what reaches it.

#include <gtest/gtest.h>

#include "client/ClientTestSupport.h"
#include "client/VoiceLink.h"

namespace parlavox::test {
namespace {

const asio::ip::udp::endpoint kUserEndpoint(asio::ip::make_address_v4("127.0.0.1"), 40004);

// Routes of my channel as the connection gives them: the users of the ids, no socket.
std::shared_ptr<const VoiceRoutes> RoutesOf(std::initializer_list<int32_t> ids)
{
    auto routes = std::make_shared<VoiceRoutes>();
    for (const int32_t id : ids) {
        routes->routes.push_back(VoiceRoute{id, kUserEndpoint, false, nullptr});
    }
    return routes;
}

SoundPacket VoiceOf(uint16_t userId)
{
    static const std::vector<uint8_t> payload(10, 1);
    SoundPacket packet;
    packet.userId = userId;
    packet.payload = payload;
    return packet;
}

struct VoiceLinkTest : ::testing::Test {
    CRecordingSink sink;
    CRecordingPlaybackFactory playback;
};

TEST_F(VoiceLinkTest, WithoutPlaybackThereIsNoSound)
{
    CVoiceLink link(sink, SteadyClock(), nullptr); // no factory and no audio
    link.Publish(RoutesOf({4}));
    link.StartPlayback(4, CodecFigures{1, 320, 20, 6});
    link.SetUserVolume(4, 100);
    link.SetUserMute(4, false);
    const std::optional<UserSound> sound = link.GetUserSound(4);
    ASSERT_TRUE(sound.has_value());
    EXPECT_FALSE(sound->playing);
    EXPECT_EQ(sound->volume, -1);
    EXPECT_TRUE(sound->muted);
    link.ReceiveVoice(VoiceOf(4), kUserEndpoint); // dropped
    EXPECT_EQ(link.GetRxBytes(), 0u);
    EXPECT_EQ(link.GetUserSound(4)->figures.received, 0);
}

TEST_F(VoiceLinkTest, PlaybacksFollowTheRoutes)
{
    CVoiceLink link(sink, SteadyClock(), &playback);
    link.Publish(RoutesOf({4, 5}));
    link.StartPlayback(4, CodecFigures{});
    link.StartPlayback(5, CodecFigures{});
    link.StartPlayback(9, CodecFigures{}); // not in my channel: made, but not kept
    EXPECT_EQ(playback.Live(), 2);
    link.ReceiveVoice(VoiceOf(4), kUserEndpoint);
    EXPECT_EQ(link.GetUserSound(4)->figures.received, 1);
    EXPECT_EQ(link.GetRxBytes(), 150u);

    link.Publish(RoutesOf({5})); // 4 left my channel
    EXPECT_EQ(playback.Live(), 1);
    EXPECT_FALSE(link.GetUserSound(4).has_value());
    link.EndPlayback(5); // a new record of 5 comes without sound until it gets its own
    EXPECT_EQ(playback.Live(), 0);
    EXPECT_FALSE(link.GetUserSound(5)->playing);
    link.StartPlayback(5, CodecFigures{});
    link.StopAllPlayback();
    EXPECT_EQ(playback.Live(), 0);
    EXPECT_TRUE(link.GetUserSound(5).has_value()); // still in my channel, without sound
    link.Publish(nullptr);
    EXPECT_FALSE(link.GetUserSound(5).has_value());
}

} // namespace
} // namespace parlavox::test
