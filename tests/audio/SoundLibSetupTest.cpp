// Set-up of the sound library: output systems, driver lists and selection, Init and Close,
// and the error codes of failures.

#include "SoundLibSupport.h"

#include "audio/soundlib/PortAudioDevice.h"

namespace parlavox::test {
namespace {

// Leaves the library uninitialized, unlike SoundLibTest, so that each test can prepare the device
// and then decide when, and with which values, Init is called.
class SoundLibSetup : public ::testing::Test {
protected:
    std::shared_ptr<CVirtualDevice> m_device = std::make_shared<CVirtualDevice>();
    // Built from m_device, which must therefore stay declared above it: members are initialized in
    // the order of their declaration.
    CSoundLib m_lib{m_device};
};

TEST_F(SoundLibSetup, OutputSystemsOneAndTwoAreTakenOthersRefused)
{
    EXPECT_TRUE(m_lib.SetOutput(kOutputSystemJack));
    EXPECT_EQ(m_lib.GetOutput(), kOutputSystemJack);
    EXPECT_TRUE(m_lib.SetOutput(kOutputSystemAlsa));
    for (const int system : {0, 3, -1}) {
        EXPECT_FALSE(m_lib.SetOutput(system)) << system;
        EXPECT_EQ(m_lib.GetError(), SoundError::InvalidParam);
    }
    // The refused values must not disturb the last system that was accepted.
    EXPECT_EQ(m_lib.GetOutput(), kOutputSystemAlsa);
}

TEST_F(SoundLibSetup, MissingOutputSystemFailsWithInitError)
{
    // The number for JACK is a valid one here, but the device does not offer that system, hence
    // Init as the error and not InvalidParam.
    m_device->SetOutputSystems({kOutputSystemAlsa});
    EXPECT_FALSE(m_lib.SetOutput(kOutputSystemJack));
    EXPECT_EQ(m_lib.GetError(), SoundError::Init);
    // No call in this test selected ALSA, so this is the system the library starts with.
    EXPECT_EQ(m_lib.GetOutput(), kOutputSystemAlsa);
}

TEST_F(SoundLibSetup, DriverListsAndSelection)
{
    m_device->SetDriverNames({"Speaker A", "Speaker B"}, {"Microphone"});
    EXPECT_EQ(m_lib.GetOutputDrivers(), (std::vector<std::string>{"Speaker A", "Speaker B"}));
    EXPECT_EQ(m_lib.GetRecordDrivers(), (std::vector<std::string>{"Microphone"}));

    EXPECT_TRUE(m_lib.SetOutputDriver(1));
    EXPECT_EQ(m_lib.GetOutputDriver(), 1);
    // With two names the valid indices are 0 and 1; these are the nearest ones outside. Driver 1
    // must stay selected after each refusal.
    for (const int index : {-1, 2}) {
        EXPECT_FALSE(m_lib.SetOutputDriver(index));
        EXPECT_EQ(m_lib.GetError(), SoundError::InvalidParam);
        EXPECT_EQ(m_lib.GetOutputDriver(), 1);
    }
    EXPECT_TRUE(m_lib.SetRecordDriver(0));
    EXPECT_FALSE(m_lib.SetRecordDriver(1));
    EXPECT_EQ(m_lib.GetError(), SoundError::InvalidParam);
    EXPECT_EQ(m_lib.GetRecordDriver(), 0);
}

TEST_F(SoundLibSetup, InitChecksItsValuesAndIsNotRepeated)
{
    struct Case {
        int rate;
        int channels;
    };
    // One value is wrong at a time, and its partner is one that the successful Init below accepts,
    // so each refusal is due to the wrong value alone. The failed attempts must also leave the
    // library able to open.
    for (const Case& bad : {Case{7999, 32}, Case{192001, 32}, Case{44100, 0}, Case{44100, 257}}) {
        EXPECT_FALSE(m_lib.Init(bad.rate, bad.channels, kInitKeepPlaying));
        EXPECT_EQ(m_lib.GetError(), SoundError::InvalidParam);
        EXPECT_FALSE(m_lib.IsInitialized());
    }
    ASSERT_TRUE(m_lib.Init(44100, 32, kInitKeepPlaying));
    EXPECT_EQ(m_lib.GetMixRate(), 44100);
    EXPECT_EQ(m_lib.GetSoftwareChannels(), 32);
    EXPECT_TRUE(m_device->OutputRunning());

    // Even the same values are refused while the library is open, and the output system and driver
    // are fixed until Close.
    EXPECT_FALSE(m_lib.Init(44100, 32, kInitKeepPlaying));
    EXPECT_EQ(m_lib.GetError(), SoundError::AlreadyInitialized);
    EXPECT_FALSE(m_lib.SetOutput(kOutputSystemAlsa));
    EXPECT_EQ(m_lib.GetError(), SoundError::AlreadyInitialized);
    EXPECT_FALSE(m_lib.SetOutputDriver(0));
    EXPECT_EQ(m_lib.GetError(), SoundError::AlreadyInitialized);
    EXPECT_TRUE(m_lib.SetRecordDriver(0)); // the recording driver is chosen after Init
}

TEST_F(SoundLibSetup, CallsBeforeInitFailWithNotInitialized)
{
    EXPECT_EQ(m_lib.GetError(), SoundError::None);
    EXPECT_EQ(m_lib.CreateSample(100, 16000), kNoSample);
    EXPECT_EQ(m_lib.GetError(), SoundError::NotInitialized);
    EXPECT_FALSE(m_lib.SetVolume(0, 10));
    EXPECT_EQ(m_lib.PlayStream(1, false), kNoChannel);
    EXPECT_FALSE(m_lib.StartRecording(1, true));
    // The ids used above were never handed out, yet the error is not InvalidParam: a missing Init
    // is reported ahead of a bad id.
    EXPECT_EQ(m_lib.GetError(), SoundError::NotInitialized);
    EXPECT_EQ(m_lib.GetRecordPosition(), 0u);
}

TEST_F(SoundLibSetup, DeviceFailuresReachTheCaller)
{
    // The busy device is simulated on the output start that Init makes, and Init must pass that
    // code on unchanged and stay closed.
    m_device->FailNextOutputStart(SoundError::DeviceBusy);
    EXPECT_FALSE(m_lib.Init(44100, 32, kInitKeepPlaying));
    EXPECT_EQ(m_lib.GetError(), SoundError::DeviceBusy);
    EXPECT_FALSE(m_lib.IsInitialized());

    m_device->SetDriverNames({}, {});
    // The result must hold a list that is empty. Having no drivers is a valid answer to the query,
    // and only selecting one or calling Init fails.
    EXPECT_EQ(m_lib.GetOutputDrivers(), std::vector<std::string>{});
    EXPECT_FALSE(m_lib.SetOutputDriver(0));
    EXPECT_FALSE(m_lib.Init(44100, 32, kInitKeepPlaying));
    EXPECT_EQ(m_lib.GetError(), SoundError::Init);
}

TEST_F(SoundLibSetup, CloseFreesEverythingAndAllowsAnotherInit)
{
    ASSERT_TRUE(m_lib.Init(22050, 4, 0));
    const SampleId sample = m_lib.CreateSample(22050, 22050);
    ASSERT_NE(sample, kNoSample);
    const ChannelHandle channel = m_lib.PlaySample(sample);
    ASSERT_NE(channel, kNoChannel);
    // Recording is started as well, so that Close has both an output and an input to stop.
    ASSERT_TRUE(m_lib.StartRecording(m_lib.CreateSample(8000, 8000), true));

    m_lib.Close();
    EXPECT_FALSE(m_lib.IsInitialized());
    EXPECT_FALSE(m_device->OutputRunning());
    EXPECT_FALSE(m_device->InputRunning());
    EXPECT_FALSE(m_lib.IsRecording());
    m_lib.Close(); // twice is harmless

    // The ids of the first session must not come back to life in the second: the old sample has
    // length 0 and the old channel does not play.
    ASSERT_TRUE(m_lib.Init(44100, 4, 0));
    EXPECT_EQ(m_lib.GetSampleLength(sample), 0u);
    EXPECT_EQ(m_lib.GetError(), SoundError::InvalidParam);
    EXPECT_FALSE(m_lib.IsPlaying(channel));
}

// No sound card here: PortAudio must list (possibly nothing) and fail cleanly.
TEST(SoundLibPortAudio, WorksWithoutSoundDevices)
{
    CSoundLib lib(std::make_shared<CPortAudioDevice>());
    if (!lib.SetOutput(kOutputSystemJack)) {
        EXPECT_EQ(lib.GetError(), SoundError::Init); // no JACK on this machine
    }
    // Without ALSA there is no output system left to list drivers for, so the test ends once the
    // error code is checked.
    if (!lib.SetOutput(kOutputSystemAlsa)) {
        EXPECT_EQ(lib.GetError(), SoundError::Init);
        return;
    }
    const auto outputs = lib.GetOutputDrivers();
    const auto inputs = lib.GetRecordDrivers();
    ASSERT_TRUE(outputs.has_value());
    ASSERT_TRUE(inputs.has_value());
    // The list's size is the first index past its end; for an empty list that is 0.
    EXPECT_FALSE(lib.SetOutputDriver(static_cast<int>(outputs->size())));
    EXPECT_EQ(lib.GetError(), SoundError::InvalidParam);
    // Init may well succeed on a machine with an output device, so the failure expected below
    // holds only where the list is empty.
    if (!outputs->empty()) {
        GTEST_SKIP() << "this machine has sound devices";
    }
    EXPECT_FALSE(lib.Init(44100, 32, kInitKeepPlaying));
    EXPECT_EQ(lib.GetError(), SoundError::Init);
    EXPECT_FALSE(lib.IsInitialized());
}

} // namespace
} // namespace parlavox::test
