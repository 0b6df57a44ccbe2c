/*
 * Checks the forms a hot key is turned into: trigger text, X key symbols, and the key events of a
 * whole press or release. The push-to-talk test feeds the generated events into a real CPushToTalk
 * with a recording host and a fake mixer, so the event lists are tested together with the rules
 * that consume them. The tests share no state.
 */
#include "audio/Mixer.h"
#include "hotkey/PushToTalk.h"
#include "hotkey/PushToTalkSupport.h"
#include "hotkey/ShortcutTrigger.h"
#include "hotkey/VirtualKeys.h"
#include "hotkey/XKeyMapping.h"
#include "support/FakeMixerControl.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace parlavox {
namespace {

TEST(ShortcutTrigger, NamesTheCombinationForTheShortcutService)
{
    // The flags are Ctrl, Alt, Shift and Logo in that order, then the virtual key code. Code 0
    // means modifiers alone, so {true, true, false, false, 0} gives CTRL+ALT with no trailing
    // plus.
    const std::vector<std::pair<HotKey, std::string>> cases = {
        {{true, false, false, false, 116}, "CTRL+F5"},
        {{true, true, false, false, 116}, "CTRL+ALT+F5"},
        {{false, false, false, true, 32}, "LOGO+space"},
        {{false, false, true, false, 65}, "SHIFT+a"},
        {{false, false, false, false, 13}, "Return"},
        {{false, false, false, false, 100}, "KP_4"},
        {{true, true, false, false, 0}, "CTRL+ALT"},
        {{false, false, false, false, 0}, ""},
        {{true, false, false, false, 7}, "CTRL"}, // a code no symbol gives
    };
    for (const auto& [hotKey, trigger] : cases) {
        EXPECT_EQ(GetShortcutTrigger(hotKey), trigger);
    }
}

TEST(ShortcutTrigger, EveryCodeWithASymbolMapsBackToItself)
{
    int mapped = 0;
    for (int code = 1; code < 256; ++code) {
        const uint32_t symbol = KeysymFromVirtualKey(code);
        if (symbol == 0)
            continue;
        ++mapped;
        // Only this direction can be exact for every code: several symbols may share one code, as
        // Return and the keypad's Enter both give 13.
        EXPECT_EQ(VirtualKeyFromKeysym(symbol), code) << code;
    }
    // Pins the table's size, because a code that lost its symbol would be skipped above without a
    // failure.
    EXPECT_EQ(mapped, 120); // letters, digits, keypad, F1 to F24, and the named keys
}

// Whole-combination events engage and release the push-to-talk rules, whatever the combination.
TEST(ShortcutTrigger, PressAndReleaseEventsEngageAndReleasePushToTalk)
{
    const std::vector<HotKey> combinations = {
        {true, false, false, false, 116}, {false, false, false, false, 116}, {true, true, false, false, 0},
        {false, false, false, true, 32},  {true, true, true, true, 65},      {false, false, true, false, 0},
    };
    for (const HotKey& hotKey : combinations) {
        test::CRecordingPushToTalkHost host;
        test::FakeMixerState mixerState;
        CMixer mixer(test::MakeFakeMixerControl(mixerState));
        CPushToTalk pushToTalk(host, mixer);
        pushToTalk.Apply(true, hotKey);
        // The second round shows that a release leaves push-to-talk ready to engage again. Apply
        // runs once, so the log holds one "watch" and then six entries per round.
        for (int round = 0; round < 2; ++round) {
            for (const HotKeyEvent& event : GetCombinationPress(hotKey))
                EXPECT_TRUE(pushToTalk.OnHotKeyEvent(event.virtualKey, event.pressed));
            EXPECT_TRUE(pushToTalk.IsEngaged()) << GetShortcutTrigger(hotKey);
            for (const HotKeyEvent& event : GetCombinationRelease(hotKey))
                EXPECT_TRUE(pushToTalk.OnHotKeyEvent(event.virtualKey, event.pressed));
            EXPECT_FALSE(pushToTalk.IsEngaged()) << GetShortcutTrigger(hotKey);
        }
        EXPECT_EQ(host.log, (std::vector<std::string>{"watch", "start", "talking", "sound", "stop", "silent", "sound",
                                                      "start", "talking", "sound", "stop", "silent", "sound"}));
    }
}

TEST(ShortcutTrigger, EventsOfACombination)
{
    const HotKey ctrlAltF5{true, true, false, false, 116};
    EXPECT_EQ(GetCombinationPress(ctrlAltF5),
              (std::vector<HotKeyEvent>{
                  {162, true}, {164, true}, {116, true}}));
    // Modifiers go down before the key, but the key comes up first.
    EXPECT_EQ(GetCombinationRelease(ctrlAltF5),
              (std::vector<HotKeyEvent>{
                  {116, false}, {162, false}, {164, false}}));
    EXPECT_TRUE(GetCombinationPress(HotKey{}).empty());
}

} // namespace
} // namespace parlavox
