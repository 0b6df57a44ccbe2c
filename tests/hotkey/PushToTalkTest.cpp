/*
 * Checks push-to-talk by feeding it key presses and releases and comparing what it then asks of a
 * recording host. A table of key sequences runs through one parameterised test and covers the
 * matching of keys and modifiers. The fixture tests cover turning it on and off, the temporary
 * mixer input and a mixer that fails. Applying a combination also logs a watch call, so the log is
 * cleared after the setup wherever only the effect of later steps is compared.
 */
#include "audio/Mixer.h"
#include "hotkey/PushToTalk.h"
#include "hotkey/VirtualKeys.h"
#include "hotkey/PushToTalkSupport.h"
#include "support/FakeMixerControl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parlavox {
namespace {

constexpr int kF5 = 116, kA = 65;
constexpr int kLCtrl = vk::kLeftCtrl, kRCtrl = vk::kRightCtrl, kLAlt = vk::kLeftAlt, kLShift = vk::kLeftShift;

// One step of a key sequence: a press or release of a code, or the session coming and going.
struct Step {
    // Connect, Disconnect and VoiceOn only change what the host answers. Push-to-talk gets no call
    // for them, so it can learn of the change only by asking the host at a later key event.
    enum Kind { Press, Release, Connect, Disconnect, VoiceOn } kind;
    int code = 0;
};
Step Down(int code) { return {Step::Press, code}; }
Step Up(int code) { return {Step::Release, code}; }

struct SequenceCase {
    const char* name;
    HotKey hotKey;
    std::vector<Step> steps;
    std::vector<std::string> log; // what the window does, after applying push-to-talk
    // Expected after the last step, for push-to-talk's own state and for the host's transmitting
    // flag alike.
    bool engaged;
};

// The fields run Ctrl, Alt, Shift, Win, key code. Code 0 means the combination has no key besides
// its modifiers, as in kCtrlAlt.
const HotKey kCtrlF5{true, false, false, false, kF5};
const HotKey kF5Alone{false, false, false, false, kF5};
const HotKey kCtrlAlt{true, true, false, false, 0};

// Whole logs are compared, so the order is checked too: transmission changes first, then the
// talking mark, then the sound.
const std::vector<std::string> kEngage{"start", "talking", "sound"};
const std::vector<std::string> kRelease{"stop", "silent", "sound"};

// Appends the parts in order: Join({kEngage, kRelease}) gives six entries, from "start" to the
// second "sound".
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

class PushToTalkSequences : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(PushToTalkSequences, DriveTransmissionAndTheTalkingMark)
{
    const SequenceCase& c = GetParam();
    test::CRecordingPushToTalkHost host;
    test::CLoggingPrompt prompt(host.log);
    test::FakeMixerState mixerState;
    CMixer mixer(test::MakeFakeMixerControl(mixerState));
    CPushToTalk pushToTalk(host, mixer);
    pushToTalk.Apply(true, c.hotKey);
    // Drops what Apply logged, so that an empty expected log means the keys had no effect.
    host.log.clear();

    for (const Step& step : c.steps) {
        switch (step.kind) {
        case Step::Press: ShowIfFailed(prompt, pushToTalk.OnHotKeyEvent(step.code, true)); break;
        case Step::Release: ShowIfFailed(prompt, pushToTalk.OnHotKeyEvent(step.code, false)); break;
        case Step::Connect: host.connected = true; break;
        case Step::Disconnect: host.connected = false; break;
        case Step::VoiceOn: host.voiceTransmitting = true; break;
        }
    }
    EXPECT_EQ(host.log, c.log);
    EXPECT_EQ(pushToTalk.IsEngaged(), c.engaged);
    EXPECT_EQ(host.transmitting, c.engaged);
    EXPECT_TRUE(prompt.messages.empty());
}

// Each case gets new objects, so no held modifier carries over to the next. Three presses of F5
// without a release engage, end and engage again, so the repeats of a held key would toggle
// transmission if they were passed on to push-to-talk. When voice activation still transmits at
// the release, "silent" is missing from the log because the user goes on talking. A Ctrl pressed
// while disconnected is not remembered, so the F5 after connecting counts as F5 without Ctrl and
// does nothing.
INSTANTIATE_TEST_SUITE_P(
    KeySequences, PushToTalkSequences,
    ::testing::Values(
        SequenceCase{"KeyWithoutItsModifierDoesNothing", kCtrlF5, {Down(kF5), Up(kF5)}, {}, false},
        SequenceCase{"ModifierThenKeyEngages", kCtrlF5, {Down(kLCtrl), Down(kF5)}, kEngage, true},
        SequenceCase{"RightCtrlCountsAsCtrl", kCtrlF5, {Down(kRCtrl), Down(kF5)}, kEngage, true},
        SequenceCase{"ReleasingTheModifierFirstEnds",
                     kCtrlF5,
                     {Down(kLCtrl), Down(kF5), Up(kLCtrl), Up(kF5)},
                     Join({kEngage, kRelease}),
                     false},
        SequenceCase{"ReleasingTheKeyEnds", kCtrlF5, {Down(kLCtrl), Down(kF5), Up(kF5)}, Join({kEngage, kRelease}), false},
        SequenceCase{"ExtraModifierBlocks", kF5Alone, {Down(kLShift), Down(kF5), Up(kF5), Up(kLShift)}, {}, false},
        SequenceCase{"KeyAloneEngagesAfterTheExtraModifierIsUp",
                     kF5Alone,
                     {Down(kLShift), Up(kLShift), Down(kF5)},
                     kEngage,
                     true},
        SequenceCase{"ModifiersOnlyEngageOnTheSecond", kCtrlAlt, {Down(kLCtrl), Down(kLAlt)}, kEngage, true},
        SequenceCase{"ModifiersOnlyFirstAloneDoesNothing", kCtrlAlt, {Down(kLAlt), Up(kLAlt)}, {}, false},
        SequenceCase{"ModifiersOnlyEndWhenEitherIsReleased",
                     kCtrlAlt,
                     {Down(kLCtrl), Down(kLAlt), Up(kLCtrl), Up(kLAlt)},
                     Join({kEngage, kRelease}),
                     false},
        SequenceCase{"SecondPressOfTheKeyEndsAndTheNextEngagesAgain",
                     kF5Alone,
                     {Down(kF5), Down(kF5), Down(kF5)},
                     Join({kEngage, kRelease, kEngage}),
                     true},
        SequenceCase{"SecondPressOfAModifierEnds",
                     kCtrlF5,
                     {Down(kLCtrl), Down(kF5), Down(kRCtrl)},
                     Join({kEngage, kRelease}),
                     false},
        SequenceCase{"UnrelatedKeyWhileEngagedChangesNothing",
                     kF5Alone,
                     {Down(kF5), Down(kA), Up(kA)},
                     kEngage,
                     true},
        SequenceCase{"UnrelatedKeyDoesNotEngageAModifiersOnlyCombination",
                     kCtrlAlt,
                     {Down(kA), Up(kA)},
                     {},
                     false},
        SequenceCase{"ReleaseWhileVoiceActivationTransmitsKeepsTheMark",
                     kF5Alone,
                     {Down(kF5), Step{Step::VoiceOn}, Up(kF5)},
                     Join({kEngage, {"stop", "sound"}}),
                     false},
        SequenceCase{"EventsWhileNotConnectedAreIgnoredWithTheirModifiers",
                     kCtrlF5,
                     {Step{Step::Disconnect}, Down(kLCtrl), Step{Step::Connect}, Down(kF5)},
                     {},
                     false},
        SequenceCase{"AllZeroCombinationNeverEngages",
                     HotKey{},
                     {Down(kA), Down(kF5), Up(kF5), Up(kA)},
                     {},
                     false}),
    [](const ::testing::TestParamInfo<SequenceCase>& param) { return std::string(param.param.name); });

// The order of the members matters: the prompt binds to host.log, and push-to-talk is built on the
// host and the mixer, so those must be constructed first and destroyed last.
struct PushToTalkFixture : ::testing::Test {
    test::CRecordingPushToTalkHost host;
    test::CLoggingPrompt prompt{host.log};
    test::FakeMixerState mixerState;
    CMixer mixer{test::MakeFakeMixerControl(mixerState)};
    CPushToTalk pushToTalk{host, mixer};

    // As the window does: a failure of the press is shown when the press is done.
    void Press(int code) { ShowIfFailed(prompt, pushToTalk.OnHotKeyEvent(code, true), PromptIcon::Error); }
    void Release(int code) { ShowIfFailed(prompt, pushToTalk.OnHotKeyEvent(code, false), PromptIcon::Error); }
    // Reads the selection back through the mixer instead of the fake's fields; a read that fails
    // also fails the test.
    int SelectedInput()
    {
        int index = -1;
        EXPECT_TRUE(mixer.GetSelectedInput(index));
        return index;
    }
    // Prepares a press that switches inputs: the mixer is open, the temporary input is on and F5
    // alone is the combination. The host's mixerSelectInput is 2 by default, so a press should
    // select input 2.
    void StartWithMixer()
    {
        ASSERT_TRUE(OpenMixerForTemporaryInput(mixer));
        pushToTalk.SetTemporaryMixerInput(true);
        pushToTalk.Apply(true, kF5Alone);
        host.log.clear();
    }
};

TEST_F(PushToTalkFixture, OffIgnoresEveryKey)
{
    pushToTalk.Apply(false, kF5Alone);
    EXPECT_FALSE(host.watching);
    Press(kF5);
    EXPECT_FALSE(pushToTalk.IsEngaged());
    // The one entry comes from Apply; the press adds nothing.
    EXPECT_EQ(host.log, (std::vector<std::string>{"unwatch"}));
}

TEST_F(PushToTalkFixture, ApplyStartsAndStopsWatchingTheKeys)
{
    pushToTalk.Apply(true, kCtrlF5);
    EXPECT_TRUE(host.watching);
    EXPECT_TRUE(pushToTalk.IsOn());
    EXPECT_EQ(pushToTalk.GetHotKey(), kCtrlF5);
    pushToTalk.Apply(false, HotKey{});
    EXPECT_FALSE(host.watching);
    EXPECT_FALSE(pushToTalk.IsOn());
    EXPECT_TRUE(pushToTalk.GetHotKey().IsEmpty());
}

TEST_F(PushToTalkFixture, EveryEndOfAnEngagementRunsTheReleaseSteps)
{
    // Applying again (command 176, Preferences), the end of the session, closing.
    const std::vector<std::function<void()>> ends = {
        [&] { pushToTalk.Apply(false, HotKey{}); },
        [&] { pushToTalk.Apply(true, kF5Alone); },
        [&] { pushToTalk.EndEngagement(); },
    };
    // The first way of ending turns push-to-talk off, so each round has to apply the combination
    // again before it presses the key.
    for (size_t i = 0; i < ends.size(); ++i) {
        pushToTalk.Apply(true, kF5Alone);
        Press(kF5);
        ASSERT_TRUE(pushToTalk.IsEngaged());
        host.log.clear();
        ends[i]();
        EXPECT_FALSE(pushToTalk.IsEngaged()) << i;
        EXPECT_FALSE(host.transmitting) << i;
        EXPECT_FALSE(host.talking) << i;
        // Stops the test here when the log is too short, because begin() + 3 below would run past
        // its end.
        ASSERT_GE(host.log.size(), 3u) << i;
        // Only the first three entries are compared, since Apply can log a watch call of its own
        // after the release steps.
        EXPECT_EQ(std::vector<std::string>(host.log.begin(), host.log.begin() + 3), kRelease) << i;
    }
    host.log.clear();
    pushToTalk.EndEngagement(); // nothing engaged: nothing happens
    EXPECT_TRUE(host.log.empty());
}

TEST_F(PushToTalkFixture, TemporaryInputIsSwitchedOnPressAndRestoredOnRelease)
{
    StartWithMixer();
    // Marks input 1 as the selected one. The press must save 1 and select 2, the release must
    // bring 1 back, and a saved input of -1 then means that nothing is waiting to be restored.
    mixerState.values = {false, true, false};
    Press(kF5);
    EXPECT_EQ(SelectedInput(), 2);
    EXPECT_EQ(pushToTalk.GetSavedMixerInput(), 1);
    Release(kF5);
    EXPECT_EQ(SelectedInput(), 1);
    EXPECT_EQ(pushToTalk.GetSavedMixerInput(), -1);
    EXPECT_TRUE(prompt.messages.empty());
}

TEST_F(PushToTalkFixture, TemporaryInputIsRestoredWhenTheSessionEndsAndAtClosing)
{
    StartWithMixer();
    Press(kF5);
    EXPECT_EQ(SelectedInput(), 2);
    pushToTalk.EndEngagement(); // disconnect
    // The fake was left at its initial selection, input 0, so that is the one to come back.
    EXPECT_EQ(SelectedInput(), 0);

    Press(kF5);
    EXPECT_EQ(SelectedInput(), 2);
    pushToTalk.Apply(false, HotKey{}); // closing
    EXPECT_EQ(SelectedInput(), 0);
    // Counting the writes also catches a switch that ends on the same input, which comparing the
    // selection alone would miss.
    const int writes = mixerState.writes;
    Release(kF5); // push-to-talk is off now: nothing more is switched
    EXPECT_EQ(mixerState.writes, writes);
}

TEST_F(PushToTalkFixture, AStoredInputOutsideTheListSwitchesNothing)
{
    StartWithMixer();
    // An index beyond the mixer's inputs is no failure: the press still engages, the selection
    // stays at 0 and no box appears.
    host.mixerSelectInput = 7;
    Press(kF5);
    EXPECT_TRUE(pushToTalk.IsEngaged());
    EXPECT_EQ(SelectedInput(), 0);
    Release(kF5);
    EXPECT_EQ(SelectedInput(), 0);
    EXPECT_TRUE(prompt.messages.empty());
}

TEST_F(PushToTalkFixture, FailingMixerSaysSoOnceAfterTransmissionHasStarted)
{
    StartWithMixer();
    mixerState.readFails = true;
    Press(kF5);
    // The key event hands its failure back, and Press shows it only afterwards. That is why the
    // box comes after all three engage entries and transmission is already on.
    EXPECT_EQ(host.log,
              (std::vector<std::string>{"start", "talking", "sound", "box: Unable to access the mixer", "box closed"}));
    EXPECT_TRUE(host.transmitting);
    // The failure turns the temporary input off, so the second press does not try the mixer again:
    // one message in all, and nothing written.
    EXPECT_FALSE(pushToTalk.IsTemporaryMixerInput());
    Release(kF5);
    Press(kF5);
    Release(kF5);
    EXPECT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(mixerState.writes, 0);
}

TEST_F(PushToTalkFixture, AReleaseWhileTheMixerMessageIsOpenFindsAFinishedPress)
{
    StartWithMixer();
    mixerState.readFails = true;
    // This release runs inside the Press below, but only once OnHotKeyEvent has returned and its
    // failure is being shown. The engagement is complete by then, so the release can end it in the
    // usual way.
    prompt.whileOpen = [&] { Release(kF5); }; // the box's own event loop delivers the release
    Press(kF5);
    // The release entries stand between the box and its closing, which proves that the release was
    // handled while the box was open and did not wait for it.
    EXPECT_EQ(host.log, (std::vector<std::string>{"start", "talking", "sound", "box: Unable to access the mixer",
                                                  "stop", "silent", "sound", "box closed"}));
    EXPECT_FALSE(pushToTalk.IsEngaged());
    EXPECT_FALSE(host.transmitting);
}

} // namespace
} // namespace parlavox
