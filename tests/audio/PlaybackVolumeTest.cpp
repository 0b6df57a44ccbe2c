// A user's volume and mute on its playback channel, channels taken only while a user is heard,
// and closing a playback while the mixer runs.

#include "PlaybackSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parlavox {
namespace {

using test::CaseName;
using test::CVoiceSender;

class PlaybackVolume : public test::PlaybackTest {
protected:
    void SetUp() override
    {
        PlaybackTest::SetUp();
        Result<std::unique_ptr<CPlayback>> start = Start(sender.Figures());
        ASSERT_TRUE(start) << test::MessageOf(start);
        playback = std::move(start).Value();
        ASSERT_TRUE(playback->StorePacket(0, sender.NextPacket())); // takes a channel
        ASSERT_NE(playback->GetChannel(), kNoChannel);
    }
    int LibraryVolume() { return Library().GetVolume(playback->GetChannel()); }

    CVoiceSender sender{BAND_WIDE, 4};
    std::unique_ptr<CPlayback> playback;
};

TEST_F(PlaybackVolume, StartsAtFullVolumeUnderTheMasterVolume)
{
    EXPECT_EQ(playback->Figures().volume, 255);
    EXPECT_EQ(LibraryVolume(), 255);
    rig.sound->SetMasterVolume(128);
    EXPECT_EQ(playback->Figures().volume, 255);
    EXPECT_EQ(LibraryVolume(), 128);
    EXPECT_FALSE(playback->Figures().muted);
}

TEST_F(PlaybackVolume, VolumeIsClampedAndScaledByTheMasterVolume)
{
    struct Case {
        int set;
        int stored;
    };
    rig.sound->SetMasterVolume(200);
    for (const Case& c :
         {Case{300, 255}, Case{-4, 0}, Case{0, 0}, Case{255, 255}, Case{100, 100}, Case{256, 255}}) {
        playback->SetUserVolume(c.set);
        EXPECT_EQ(playback->Figures().volume, c.stored) << c.set;
        EXPECT_EQ(LibraryVolume(), CSoundSystem::ScaledVolume(200, c.stored)) << c.set;
    }
}

TEST_F(PlaybackVolume, MuteIsPerUserAndApartFromMuteAll)
{
    playback->SetUserMute(true);
    EXPECT_TRUE(playback->Figures().muted);
    EXPECT_TRUE(Library().GetMute(playback->GetChannel()));
    rig.sound->SetMuteAll(true);
    rig.sound->SetMuteAll(false);
    EXPECT_TRUE(playback->Figures().muted);

    playback->SetUserMute(false);
    rig.sound->SetMuteAll(true);
    EXPECT_FALSE(playback->Figures().muted);
}

TEST_F(PlaybackVolume, MutedUserIsNotHeardButStillPlays)
{
    playback->SetUserMute(true);
    for (uint16_t number = 1; number < 5; ++number) {
        ASSERT_TRUE(playback->StorePacket(number, sender.NextPacket()));
    }
    ASSERT_TRUE(StepUntil([&] { return playback->GetPlayCursor() == 5; }));
    EXPECT_EQ(test::Rms(rig.device->TakeSpeakerSamples()), 0.0);
    EXPECT_FALSE(rig.notices.Take().empty()); // talking is still told
}

class PlaybackChannels : public test::PlaybackTest {
protected:
    PlaybackChannels() : PlaybackTest(1) {}

    std::unique_ptr<CPlayback> Make()
    {
        Result<std::unique_ptr<CPlayback>> start = Start(sender.Figures());
        EXPECT_TRUE(start) << test::MessageOf(start);
        return start ? std::move(start).Value() : nullptr;
    }
    CVoiceSender sender{BAND_NARROW, 4};
};

// With one sound channel: two users can be in the channel, one is heard at a time, and the
// other is told unheard once until the channel is free again.
TEST_F(PlaybackChannels, AChannelIsHeldOnlyWhileTheUserIsHeard)
{
    std::unique_ptr<CPlayback> ann = Make();
    std::unique_ptr<CPlayback> bob = Make();
    EXPECT_EQ(ann->GetChannel(), kNoChannel);
    EXPECT_EQ(bob->GetChannel(), kNoChannel);

    ASSERT_TRUE(ann->StorePacket(0, sender.NextPacket()));
    EXPECT_NE(ann->GetChannel(), kNoChannel);
    ASSERT_TRUE(bob->StorePacket(0, sender.NextPacket()));
    ASSERT_TRUE(bob->StorePacket(1, sender.NextPacket()));
    EXPECT_EQ(bob->GetChannel(), kNoChannel);
    EXPECT_EQ(bob->GetReceived(), 0); // not heard, not kept for later
    EXPECT_EQ(rig.notices.TakeOf(test::Kind<UserUnheard>), std::vector<int64_t>{test::kTalkerId});

    // Two seconds after Ann's packet played out, her channel is free and Bob takes it.
    ASSERT_TRUE(StepUntil([&] { return ann->GetChannel() == kNoChannel; }));
    ASSERT_TRUE(bob->StorePacket(2, sender.NextPacket()));
    EXPECT_NE(bob->GetChannel(), kNoChannel);
    ASSERT_TRUE(StepUntil([&] { return bob->GetPlayCursor() == 3; }));
    EXPECT_GT(test::Rms(rig.device->TakeSpeakerSamples()), 300.0);

    // Ann is now the one unheard, told once again.
    ASSERT_TRUE(ann->StorePacket(1, sender.NextPacket()));
    EXPECT_EQ(rig.notices.TakeOf(test::Kind<UserUnheard>).size(), 1u);

    // Closing a playback frees its channel and its place in the volume list.
    const ChannelHandle channel = bob->GetChannel();
    bob.reset();
    EXPECT_FALSE(Library().IsPlaying(channel));
    EXPECT_EQ(rig.sound->GetChannelVolume(channel), 0);
    ASSERT_TRUE(ann->StorePacket(2, sender.NextPacket()));
    EXPECT_NE(ann->GetChannel(), kNoChannel);
}

// The user's volume and mute, set while no channel is held, are on each channel taken.
TEST_F(PlaybackChannels, VolumeAndMuteGoOntoEveryChannelTaken)
{
    std::unique_ptr<CPlayback> ann = Make();
    rig.sound->SetMasterVolume(200);
    ann->SetUserVolume(100);
    ann->SetUserMute(true);
    for (uint16_t number = 0; number < 2; ++number) {
        ASSERT_TRUE(ann->StorePacket(number, sender.NextPacket()));
        const ChannelHandle channel = ann->GetChannel();
        ASSERT_NE(channel, kNoChannel);
        EXPECT_EQ(Library().GetVolume(channel), CSoundSystem::ScaledVolume(200, 100));
        EXPECT_TRUE(Library().GetMute(channel));
        EXPECT_EQ(rig.sound->GetChannelVolume(channel), 100);
        ASSERT_TRUE(StepUntil([&] { return ann->GetChannel() == kNoChannel; }));
        EXPECT_EQ(rig.sound->GetChannelVolume(channel), 100); // until the next channel replaces it
    }
    EXPECT_EQ(ann->Figures().volume, 100);
    EXPECT_TRUE(ann->Figures().muted);
}

TEST(PlaybackWithoutSound, LibraryNotOpenGivesNoPlayback)
{
    test::SoundRig rig(SoundSystemConfig{});
    CManualClock clock;
    const test::SenderFigures f = CVoiceSender(BAND_NARROW, 4).Figures();
    Result<std::unique_ptr<CPlayback>> start = CPlayback::Create(
        1, f.bandMode, f.frameSize, f.encodedFrameSize, f.framesPerPacket, *rig.sound, clock, nullptr);
    ASSERT_TRUE(start.Failed());
    EXPECT_EQ(start.GetFailure().cause, CSoundSystem::ErrorText(SoundError::NotInitialized));
    EXPECT_EQ(start.GetFailure().message,
              "Cannot assign sound channel to new user: \"" + start.GetFailure().cause + "\"");
}

// The mixer runs on the device's own thread while playbacks are made, fed and closed: closing
// waits for a fill in progress, and no fill runs on a closed playback (the sanitizers watch).
TEST(PlaybackClosing, ClosesSafelyWhileTheMixerRuns)
{
    auto device = std::make_shared<CVirtualDevice>(CVirtualDevice::Clock::RealTime);
    CSoundSystem sound(SoundSystemConfig{}, device, std::make_unique<test::CManualTimer>());
    ASSERT_TRUE(sound.Init());
    sound.SetMasterVolume(255);
    test::CRecordingNotices notices;
    CVoiceSender sender(BAND_WIDE, 8); // 20 ms packets
    const test::SenderFigures f = sender.Figures();
    std::vector<std::vector<uint8_t>> packets;
    for (int i = 0; i < 10; ++i) {
        packets.push_back(sender.NextPacket());
    }

    for (int round = 0; round < 20; ++round) {
        Result<std::unique_ptr<CPlayback>> start =
            CPlayback::Create(round + 1, f.bandMode, f.frameSize, f.encodedFrameSize, f.framesPerPacket,
                              sound, SteadyClock(), &notices);
        ASSERT_TRUE(start) << test::MessageOf(start);
        const std::size_t startFrames = device->OutputFrames();
        for (uint16_t number = 0; number < 10; ++number) {
            (*start)->StorePacket(number, packets[number]);
        }
        // Let the mixer take part of the packets (at most 20 s of waiting).
        for (int wait = 0; wait < 2000 && device->OutputFrames() < startFrames + 441 * (round % 5); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        start->reset();
    }
    EXPECT_TRUE(sound.Library().IsInitialized());
}

} // namespace
} // namespace parlavox
