// Channel volumes under the master volume, and "Mute all".

#include "EncoderSupport.h"
#include "SoundSystemSupport.h"

#include <gtest/gtest.h>

namespace parlavox {
namespace {

using test::SoundRig;

// Checks how a channel's own volume and the master volume combine into the volume set in the sound
// library, and how muting everything acts on the speaker output. The first test covers the
// arithmetic alone. The fixture's tests start channels in the library, register them with the
// sound system, then compare the own volume it remembers with the one the library applies. A
// channel follows the master volume only between its registration and its unregistration.
TEST(SoundSystemVolume, Formula)
{
    struct Case {
        int master;
        int volume;
        int scaled;
    };
    // The expected values are master * volume / 255, rounded to nearest: 200 * 200 / 255 is 156.9
    // and gives 157, while 1 * 127 / 255 is just under a half and gives 0.
    for (const Case& c : {Case{255, 255, 255}, Case{128, 255, 128}, Case{0, 255, 0}, Case{0, 0, 0},
                          Case{255, 128, 128}, Case{255, 0, 0}, Case{100, 100, 39}, Case{128, 100, 50},
                          Case{1, 127, 0}, Case{1, 128, 1}, Case{200, 200, 157}}) {
        EXPECT_EQ(CSoundSystem::ScaledVolume(c.master, c.volume), c.scaled) << c.master << " " << c.volume;
    }
    // The whole range stays in 0..255 and never rises above the channel's own volume.
    for (int master = 0; master <= 255; ++master) {
        for (int volume = 0; volume <= 255; ++volume) {
            const int scaled = CSoundSystem::ScaledVolume(master, volume);
            ASSERT_GE(scaled, 0);
            ASSERT_LE(scaled, std::min(master, volume));
        }
    }
}

// Each test gets a fresh rig, so no registration or volume carries over from the test before.
class SoundSystemChannels : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.sound->Init()); }

    // A channel that plays ten seconds of silence.
    ChannelHandle PlayingChannel()
    {
        const SampleId sample = rig.sound->Library().LoadSample(std::vector<int16_t>(441000, 0), 44100);
        const ChannelHandle channel = rig.sound->Library().PlaySample(sample);
        EXPECT_NE(channel, kNoChannel);
        return channel;
    }
    int LibraryVolume(ChannelHandle channel) { return rig.sound->Library().GetVolume(channel); }

    SoundRig rig{SoundSystemConfig{}};
};

TEST_F(SoundSystemChannels, MasterVolumeReachesEveryChannelAndNewChannelsStartScaled)
{
    const ChannelHandle a = PlayingChannel();
    const ChannelHandle b = PlayingChannel();
    rig.sound->RegisterChannel(a);
    rig.sound->RegisterChannel(b);
    // The master volume is 0 until the owner sets it.
    EXPECT_EQ(rig.sound->GetMasterVolume(), 0);
    EXPECT_EQ(LibraryVolume(a), 0);
    // The own volume starts at 255 and is kept apart from the scaled one, so a master volume of 0
    // does not lose it.
    EXPECT_EQ(rig.sound->GetChannelVolume(a), 255);

    rig.sound->SetMasterVolume(128);
    EXPECT_EQ(LibraryVolume(a), 128);
    EXPECT_EQ(LibraryVolume(b), 128);

    rig.sound->SetChannelVolume(b, 100);
    EXPECT_EQ(rig.sound->GetChannelVolume(b), 100);
    EXPECT_EQ(LibraryVolume(b), 50);

    const ChannelHandle c = PlayingChannel();
    rig.sound->RegisterChannel(c);
    EXPECT_EQ(LibraryVolume(c), 128);

    rig.sound->SetMasterVolume(255);
    EXPECT_EQ(LibraryVolume(a), 255);
    // Scaled again from the remembered 100, not from the 50 last set in the library.
    EXPECT_EQ(LibraryVolume(b), 100);
    EXPECT_EQ(LibraryVolume(c), 255);

    rig.sound->SetMasterVolume(0);
    for (const ChannelHandle channel : {a, b, c}) {
        EXPECT_EQ(LibraryVolume(channel), 0);
    }
}

TEST_F(SoundSystemChannels, UnregisteredChannels)
{
    const ChannelHandle a = PlayingChannel();
    // An unregistered channel reads as 0, the same as no channel at all.
    EXPECT_EQ(rig.sound->GetChannelVolume(a), 0);
    EXPECT_EQ(rig.sound->GetChannelVolume(kNoChannel), 0);

    rig.sound->SetMasterVolume(255);
    rig.sound->SetChannelVolume(a, 90); // not registered: only the library volume is set
    EXPECT_EQ(rig.sound->GetChannelVolume(a), 0);
    EXPECT_EQ(LibraryVolume(a), 90);

    rig.sound->RegisterChannel(a);
    // A second registration adds a second entry with its own volume of 255. The 40 set next goes
    // to the first entry, so 255 shows once that one is removed.
    rig.sound->RegisterChannel(a);
    rig.sound->SetChannelVolume(a, 40);
    rig.sound->UnregisterChannel(a); // removes the first entry only
    EXPECT_EQ(rig.sound->GetChannelVolume(a), 255);
    rig.sound->UnregisterChannel(a);
    EXPECT_EQ(rig.sound->GetChannelVolume(a), 0);
    rig.sound->SetMasterVolume(10);
    // Were it still registered, 40 under a master volume of 10 would have become 2.
    EXPECT_EQ(LibraryVolume(a), 40); // no longer under the master volume
}

TEST_F(SoundSystemChannels, MuteAllSilencesEveryChannel)
{
    rig.device->UseMemorySpeaker();
    const SampleId tone = rig.sound->Library().LoadSample(test::Tone(441000, 500.0, 44100, 10000.0), 44100);
    const ChannelHandle channel = rig.sound->Library().PlaySample(tone);
    rig.sound->RegisterChannel(channel);
    rig.sound->SetMasterVolume(255);

    rig.device->Advance(200);
    EXPECT_GT(test::Rms(rig.device->TakeSpeakerSamples()), 1000.0);

    rig.sound->SetMuteAll(true);
    EXPECT_TRUE(rig.sound->GetMuteAll());
    EXPECT_TRUE(rig.sound->Library().GetMute(kAllChannels));
    rig.device->Advance(50); // let a mix round already under way go out
    // Throws away what was mixed before the mute took hold; the exact 0.0 below would fail with
    // any of it left in.
    rig.device->TakeSpeakerSamples();
    rig.device->Advance(200);
    EXPECT_EQ(test::Rms(rig.device->TakeSpeakerSamples()), 0.0);
    EXPECT_TRUE(rig.sound->Library().IsPlaying(channel)); // muted, not stopped

    rig.sound->SetMuteAll(false);
    EXPECT_FALSE(rig.sound->GetMuteAll());
    rig.device->Advance(50);
    rig.device->TakeSpeakerSamples();
    rig.device->Advance(200);
    EXPECT_GT(test::Rms(rig.device->TakeSpeakerSamples()), 1000.0);
}

} // namespace
} // namespace parlavox
