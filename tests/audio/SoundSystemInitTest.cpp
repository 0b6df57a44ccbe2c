// CSoundSystem's set-up: Init in its order with its messages, the driver operations, the
// error texts.

#include "SoundSystemSupport.h"
#include "support/FailureText.h"

#include <gtest/gtest.h>

#include <functional>

namespace parlavox {
namespace {

using test::MessageOf;
using test::SoundRig;

// Compared as whole strings, so the line break must stay a carriage return plus line feed.
constexpr const char* kCantUseInput =
    "Cannot use selected input device.\r\nUse File -> Preferences -> Sound system to choose another";
constexpr const char* kCantUseOutput =
    "Cannot use selected output device.\r\nUse File -> Preferences -> Sound system to choose another";

TEST(SoundSystemErrorText, EveryCode)
{
    // The texts are matched to the character, including the double spaces after "FSOUND_Init." and
    // the trailing space of code 12. Codes 19, 1000 and -1 stand for numbers without a text of
    // their own, on both sides of the known range.
    const std::vector<std::pair<int, std::string>> table = {
        {0, "No errors"},
        {1, "Cannot call this command after FSOUND_Init.  Call FSOUND_Close first."},
        {2, "This command failed because FSOUND_Init was not called"},
        {3, "Error initializing output device."},
        {4, "The output device is already in use and cannot be reused."},
        {5, "Playing the sound failed."},
        {6, "Soundcard does not support the features needed for this soundsystem (16bit stereo output)"},
        {7, "Error setting cooperative level for hardware."},
        {8, "Error creating hardware sound buffer."},
        {9, "File not found"},
        {10, "Unknown file format"},
        {11, "Error loading file"},
        {12, "Not enough memory "},
        {13, "The version number of this file format is not supported"},
        {14, "An invalid parameter was passed to this function"},
        {15, "Tried to use an EAX command on a non EAX enabled channel or output."},
        {16, "Failed to allocate a new channel"},
        {17, "Recording not supported on this device"},
        {18, "Required Mediaplayer codec is not installed"},
        {19, "Unknown error"},
        {1000, "Unknown error"},
        {-1, "Unknown error"},
    };
    for (const auto& [code, text] : table) {
        EXPECT_EQ(CSoundSystem::ErrorText(code), text) << code;
    }
    // The overload for the enumeration must agree with the plain number: ChannelAlloc gives the
    // text of code 16.
    EXPECT_EQ(CSoundSystem::ErrorText(SoundError::ChannelAlloc), "Failed to allocate a new channel");
}

TEST(SoundSystemInit, SucceedsAndAllocatesTwoSecondsOfRecordBuffer)
{
    // Two seconds at the configured 32000 Hz make the 64000 samples expected below. The mixing
    // rate stays 44100 whatever recording rate is configured here.
    SoundRig rig({.sampleRate = 32000, .blockSize = 640});
    const Result<void> opened = rig.sound->Init();
    ASSERT_TRUE(opened) << MessageOf(opened);
    EXPECT_TRUE(rig.sound->Library().IsInitialized());
    EXPECT_EQ(rig.sound->Library().GetMixRate(), 44100);
    EXPECT_EQ(rig.sound->Library().GetSoftwareChannels(), 32);
    EXPECT_EQ(rig.sound->GetRecordBufferLength(), 64000u);
    rig.sound->Close();
    // Close on the sound system must close the library it owns the set-up of, not just its own
    // state.
    EXPECT_FALSE(rig.sound->Library().IsInitialized());
}

// Each step of Init that fails: its message, and the library closed again (but after the
// output system, which leaves the library as it was).
struct InitFailure {
    // Becomes the last part of the test's name, so it must be unique and use only letters, digits
    // and underscores, as GoogleTest demands.
    const char* name;
    SoundSystemConfig config;
    // Runs after the rig is built and before Init, which lets a row change what the device offers
    // or make its next start fail.
    std::function<void(CVirtualDevice&)> prepare;
    std::string message;
};

// Runs the same check for each row below, on a rig of its own, so a failure set up for one row
// can't leak into the next.
class SoundSystemInitFailure : public testing::TestWithParam<InitFailure> {};

TEST_P(SoundSystemInitFailure, ShowsItsMessage)
{
    const InitFailure& c = GetParam();
    SoundRig rig(c.config);
    c.prepare(*rig.device);
    EXPECT_EQ(MessageOf(rig.sound->Init()), c.message);
    EXPECT_FALSE(rig.sound->Library().IsInitialized());
    // A length of 0 shows that a failed Init leaves no record buffer behind, whichever step
    // failed.
    EXPECT_EQ(rig.sound->GetRecordBufferLength(), 0u);
}

// Each row disturbs a single step and leaves the other settings at their defaults, so the message
// tells which step gave up. The two driver rows count on the virtual device's default lists being
// too short for index 3 and index 4.
INSTANTIATE_TEST_SUITE_P(
    Steps, SoundSystemInitFailure,
    testing::Values(
        InitFailure{"OutputSystemMissing",
                    {.outputSystem = 2},
                    [](CVirtualDevice& device) { device.SetOutputSystems({1}); },
                    "Can't use selected sound output device. Error: Error initializing output device."},
        InitFailure{"OutputDriverBeyondTheList",
                    {.outputDriver = 3},
                    [](CVirtualDevice&) {},
                    "Can't select output driver. Error: An invalid parameter was passed to this function"},
        InitFailure{"DeviceFailsToOpen",
                    {},
                    [](CVirtualDevice& device) { device.FailNextOutputStart(SoundError::DeviceBusy); },
                    "Can't initialize audio system. Error: The output device is already in use and cannot be "
                    "reused."},
        InitFailure{"RecordingDriverBeyondTheList",
                    {.inputDriver = 4},
                    [](CVirtualDevice&) {},
                    "Error selecting driver for recording. Error: An invalid parameter was passed to this "
                    "function"}),
    [](const testing::TestParamInfo<InitFailure>& row) { return std::string(row.param.name); });

// Input drivers are treated differently from output drivers: an index beyond the list gives a
// message but is still stored, and Init then fails on it. A refused output driver leaves the old
// one in place.
TEST(SoundSystemInit, InputDriverBeyondTheListIsStoredWithItsMessage)
{
    SoundRig rig({});
    EXPECT_EQ(MessageOf(rig.sound->SelectInputDriver(4)), kCantUseInput);
    EXPECT_EQ(rig.sound->GetInputDriver(), 4);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the library's error text open.
    EXPECT_EQ(MessageOf(rig.sound->Init()).rfind("Error selecting driver for recording. Error: ", 0), 0u);
}

// The second call already fails at its first step, because the library refuses a new output system
// while open. Unlike a failed first Init, it must leave the running library open.
TEST(SoundSystemInit, SecondInitIsRefusedWhileOpen)
{
    SoundRig rig({});
    ASSERT_TRUE(rig.sound->Init());
    const Result<void> second = rig.sound->Init();
    EXPECT_EQ(MessageOf(second), "Can't use selected sound output device. Error: Cannot call this command "
                                 "after FSOUND_Init.  Call FSOUND_Close first.");
    // The cause holds the library's text alone, without the sentence that the message puts before
    // it.
    EXPECT_EQ(second.GetFailure().cause,
              "Cannot call this command after FSOUND_Init.  Call FSOUND_Close first.");
    EXPECT_TRUE(rig.sound->Library().IsInitialized());
}

TEST(SoundSystemDrivers, ListsOfTheVirtualDevice)
{
    SoundRig rig({});
    rig.device->SetDriverNames({"Speaker A", "Speaker B"}, {"Microphone A"});
    // The lists are available without Init; this rig is never opened.
    const Result<std::vector<std::string>> outputs = rig.sound->ListOutputDrivers(1);
    ASSERT_TRUE(outputs) << MessageOf(outputs);
    EXPECT_EQ(*outputs, (std::vector<std::string>{"Speaker A", "Speaker B"}));
    const Result<std::vector<std::string>> inputs = rig.sound->ListInputDrivers(7); // anything but 2 is 1
    ASSERT_TRUE(inputs) << MessageOf(inputs);
    EXPECT_EQ(*inputs, (std::vector<std::string>{"Microphone A"}));
}

TEST(SoundSystemDrivers, ListingAMissingOutputSystemFails)
{
    SoundRig rig({});
    rig.device->SetOutputSystems({1});
    // Both calls are made before the loop starts, and the list keeps their results alive until it
    // ends. The device offers system 1 only, so asking for 2 must fail for outputs and inputs
    // alike.
    for (const Result<std::vector<std::string>>& names :
         {rig.sound->ListOutputDrivers(2), rig.sound->ListInputDrivers(2)}) {
        EXPECT_EQ(MessageOf(names).rfind("Can't use selected sound output device. Error: ", 0), 0u);
    }
}

TEST(SoundSystemDrivers, OutputDriverOutsideTheListIsRefusedAndTheOldOneStays)
{
    SoundRig rig({});
    rig.device->SetDriverNames({"Speaker A", "Speaker B"}, {"Microphone A"});
    EXPECT_TRUE(rig.sound->SelectOutputDriver(1));
    EXPECT_EQ(rig.sound->GetOutputDriver(), 1);
    // With two speakers the valid indices are 0 and 1, so these lie just outside on either side.
    for (const int bad : {2, -1}) {
        EXPECT_EQ(MessageOf(rig.sound->SelectOutputDriver(bad)), kCantUseOutput) << bad;
        EXPECT_EQ(rig.sound->GetOutputDriver(), 1);
    }
    EXPECT_TRUE(rig.sound->SelectInputDriver(0));
    // Init would fail on a driver beyond the list, so its success confirms that the refused values
    // were not kept.
    EXPECT_TRUE(rig.sound->Init());
}

TEST(SoundSystemDrivers, OutputSystemOtherThanTwoIsOne)
{
    // The value from the configuration is corrected as well, not just the one given to
    // SetOutputSystem: 0 is read back as 1.
    SoundRig rig({.outputSystem = 0});
    EXPECT_EQ(rig.sound->GetOutputSystem(), 1);
    // Pairs of the value given and the value read back: 3 and -2 both become 1, and only 2 stays
    // 2.
    for (const auto& [given, stored] : std::vector<std::pair<int, int>>{{2, 2}, {1, 1}, {3, 1}, {-2, 1}}) {
        rig.sound->SetOutputSystem(given);
        EXPECT_EQ(rig.sound->GetOutputSystem(), stored) << given;
    }
}

} // namespace
} // namespace parlavox
