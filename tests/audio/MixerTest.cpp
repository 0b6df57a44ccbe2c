/*
 * Drives CMixer, which lists and selects the recording inputs of a sound card, mostly against a
 * fake control. Those tests prepare a FakeMixerState, hand the mixer a control made from it, and
 * check both the mixer's answers and what was left in the state. The control keeps referring to
 * that state, so a test can switch failures on after Open, and the state has to outlive the mixer.
 * The last test uses the machine's real ALSA mixer and therefore checks only relations that hold
 * with or without a card.
 */
#include "audio/Mixer.h"
#include "support/FakeMixerControl.h"

#include <gtest/gtest.h>

namespace parlavox {
namespace {

using test::FakeMixerState;
using test::MakeFakeMixerControl;

TEST(Mixer, WithoutAnyCardOpensAndEveryOperationFails)
{
    FakeMixerState state;
    state.deviceCount = 0;
    CMixer mixer(MakeFakeMixerControl(state));
    // Having no card does not count as a failure of Open, so its result alone does not tell
    // whether the mixer can be used; IsOpen does.
    EXPECT_TRUE(mixer.Open());
    EXPECT_FALSE(mixer.IsOpen());
    std::vector<std::string> inputs;
    int index = -1;
    EXPECT_FALSE(mixer.ListInputs(inputs));
    EXPECT_FALSE(mixer.GetSelectedInput(index));
    EXPECT_FALSE(mixer.SelectInput(0));
    EXPECT_TRUE(mixer.Close());
    EXPECT_FALSE(OpenMixerForTemporaryInput(mixer));
}

TEST(Mixer, CardWithoutRecordingControlFailsToOpen)
{
    FakeMixerState state;
    state.openFails = true;
    CMixer mixer(MakeFakeMixerControl(state));
    EXPECT_FALSE(mixer.Open());
    EXPECT_FALSE(mixer.IsOpen());
    EXPECT_FALSE(OpenMixerForTemporaryInput(mixer));
}

TEST(Mixer, ControlWithoutInputsIsNotUsable)
{
    FakeMixerState state;
    // Names and on/off values are cleared together, because the control holds one value for each
    // input.
    state.info.items.clear();
    state.values.clear();
    CMixer mixer(MakeFakeMixerControl(state));
    EXPECT_FALSE(mixer.Open());
    EXPECT_FALSE(OpenMixerForTemporaryInput(mixer));
}

TEST(Mixer, ListsEveryInputInTheControlsOrderWithoutNeedingAMicrophoneName)
{
    FakeMixerState state;
    CMixer mixer(MakeFakeMixerControl(state));
    ASSERT_TRUE(mixer.Open());
    std::vector<std::string> inputs;
    EXPECT_TRUE(mixer.ListInputs(inputs));
    EXPECT_EQ(inputs, (std::vector<std::string>{"Mic", "Line", "Front Mic"}));
    // Neither "Mic" nor "Front Mic" counts as the microphone's name, which gives -1, yet the mixer
    // stays usable for temporary input.
    EXPECT_EQ(mixer.GetMicrophoneIndex(), -1);
    EXPECT_EQ(mixer.GetLineName(), "Fake card");
    EXPECT_EQ(mixer.GetControlName(), "Input Source");
    EXPECT_TRUE(OpenMixerForTemporaryInput(mixer));
}

TEST(Mixer, FindsTheInputNamedMicrophone)
{
    FakeMixerState state;
    state.info.items = {"Line", "Microphone", "CD"};
    CMixer mixer(MakeFakeMixerControl(state));
    ASSERT_TRUE(mixer.Open());
    std::vector<std::string> inputs;
    EXPECT_TRUE(mixer.ListInputs(inputs));
    EXPECT_EQ(mixer.GetMicrophoneIndex(), 1);
}

TEST(Mixer, SingleSelectLeavesExactlyTheChosenInputOn)
{
    FakeMixerState state;
    CMixer mixer(MakeFakeMixerControl(state));
    ASSERT_TRUE(mixer.Open());
    int index = -1;
    ASSERT_TRUE(mixer.GetSelectedInput(index));
    EXPECT_EQ(index, 0);
    ASSERT_TRUE(mixer.SelectInput(2));
    // The state starts as {true, false, false}, so choosing input 2 must also switch input 0 off.
    EXPECT_EQ(state.values, (std::vector<bool>{false, false, true}));
    ASSERT_TRUE(mixer.GetSelectedInput(index));
    EXPECT_EQ(index, 2);
}

TEST(Mixer, MultiSelectAddsTheChosenInput)
{
    FakeMixerState state;
    state.info.type = MixerControlType::MultiSelect;
    state.values = {false, true, false};
    CMixer mixer(MakeFakeMixerControl(state));
    ASSERT_TRUE(mixer.Open());
    ASSERT_TRUE(mixer.SelectInput(2));
    EXPECT_EQ(state.values, (std::vector<bool>{false, true, true}));
    int index = -1;
    ASSERT_TRUE(mixer.GetSelectedInput(index));
    // With inputs 1 and 2 both on, the first one in the list is reported, not the one chosen last.
    EXPECT_EQ(index, 1);
}

TEST(Mixer, RefusesPositionsOutsideTheList)
{
    FakeMixerState state;
    CMixer mixer(MakeFakeMixerControl(state));
    ASSERT_TRUE(mixer.Open());
    // Three inputs make 0 to 2 the valid positions, so 3 is the first one past the end.
    for (int index : {-1, -100, 3, 1000}) {
        EXPECT_FALSE(mixer.SelectInput(index)) << index;
    }
    // A refused position must not reach the control at all, not even as a write of unchanged
    // values.
    EXPECT_EQ(state.writes, 0);
    EXPECT_EQ(state.values, (std::vector<bool>{true, false, false}));
}

TEST(Mixer, NoInputOnAndFailingReadsAndWritesAreFailures)
{
    FakeMixerState state;
    state.values = {false, false, false};
    CMixer mixer(MakeFakeMixerControl(state));
    ASSERT_TRUE(mixer.Open());
    int index = -1;
    EXPECT_FALSE(mixer.GetSelectedInput(index));
    state.readFails = true;
    // A failing read alone makes the selection fail, although the control would accept writes at
    // this point.
    EXPECT_FALSE(mixer.SelectInput(1));
    // Reads work again here, so the next failure can come only from the write.
    state.readFails = false;
    state.writeFails = true;
    EXPECT_FALSE(mixer.SelectInput(1));
}

TEST(Mixer, ClosesItsControlOnCloseAndOnDestruction)
{
    FakeMixerState state;
    {
        CMixer mixer(MakeFakeMixerControl(state));
        ASSERT_TRUE(mixer.Open());
        EXPECT_TRUE(state.open);
        EXPECT_TRUE(mixer.Close());
        EXPECT_FALSE(state.open);
        EXPECT_FALSE(mixer.SelectInput(0));
        // The mixer is opened again and left open, so that closing the control falls to the
        // destructor.
        ASSERT_TRUE(mixer.Open());
    }
    EXPECT_FALSE(state.open);
}

// The real ALSA mixer of this machine: whatever the machine has, opening and closing is safe
// and a mixer without a card or without inputs is not usable.
TEST(Mixer, AlsaMixerOpensAndClosesOnThisMachine)
{
    CMixer mixer;
    const bool opened = mixer.Open();
    std::vector<std::string> inputs;
    const bool listed = mixer.ListInputs(inputs);
    // Open also returns true without a card, so a successful listing needs IsOpen and at least one
    // input as well.
    EXPECT_EQ(listed, opened && mixer.IsOpen() && !inputs.empty());
    EXPECT_TRUE(mixer.Close());
}

} // namespace
} // namespace parlavox
