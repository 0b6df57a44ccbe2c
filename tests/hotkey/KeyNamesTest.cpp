#include "hotkey/KeyNames.h"
#include "hotkey/HotKeyCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace parlavox {
namespace {

struct PressCase {
    int code;
    HeldModifiers held;
    std::string text;
};

// What the General page's key field shows after a press with some modifiers held: the keys of
// every part of a keyboard (and the mouse buttons), as a user sets them.
TEST(KeyNames, TheKeyFieldShowsThePressedCombination)
{
    const HeldModifiers none;
    const HeldModifiers ctrl{true, false, false, false};
    const HeldModifiers alt{false, true, false, false};
    const HeldModifiers shift{false, false, true, false};
    const HeldModifiers win{false, false, false, true};
    const HeldModifiers ctrlAlt{true, true, false, false};
    const HeldModifiers ctrlShift{true, false, true, false};
    const std::vector<PressCase> cases = {
        {116, ctrlAlt, "Ctrl + Alt + F5"},
        {32, win, "Win + Spc"},
        {27, none, "Esc"},
        {13, ctrl, "Ctrl + Ret"},
        {9, alt, "Alt + Tab"},
        {8, shift, "Shift + Back"},
        {20, none, "Caps"},
        {19, none, "Pause"},
        {145, ctrl, "Ctrl + Scroll"},
        {144, none, "NumLck"},
        {93, none, "App"},
        {12, none, "Clear"},
        {3, ctrl, "Ctrl + Cancel"},
        {41, none, "Select"},
        {42, none, "Print"},
        {43, none, "Exec"},
        {44, alt, "Alt + Print Scrn"},
        {47, none, "Hlp"},
        {45, shift, "Shift + Insert"},
        {46, ctrlShift, "Ctrl + Shift + Del"},
        {36, none, "Home"},
        {35, none, "End"},
        {33, none, "Page up"},
        {34, shift, "Shift + Page down"},
        {37, ctrl, "Ctrl + Left"},
        {38, ctrl, "Ctrl + Up"},
        {39, ctrl, "Ctrl + Right"},
        {40, ctrl, "Ctrl + Down"},
        {96, none, "Num0"},
        {101, ctrl, "Ctrl + Num5"},
        {105, none, "Num9"},
        {106, none, "Mul"},
        {107, none, "Add"},
        {108, none, "Sep"},
        {109, none, "Sub"},
        {110, none, "Dec"},
        {111, alt, "Alt + Div"},
        {112, none, "F1"},
        {121, shift, "Shift + F10"},
        {123, win, "Win + F12"},
        {1, ctrl, "Ctrl + LBtn"},
        {2, none, "RBtn"},
        {4, none, "MBtn"},
        {65, {true, true, true, true}, "Win + Ctrl + Alt + Shift + A"},
        {124, none, "|"}, // F13 has no name of its own
    };
    for (const PressCase& c : cases) {
        EXPECT_EQ(GetCombinationText(CaptureHotKey(c.code, c.held)), c.text) << c.code;
    }
}

// A press of a modifier makes it a modifier of the combination (see HotKeyCapture below); a
// combination read from the settings may still name a modifier key as its key, and then shows
// which one, with its side.
TEST(KeyNames, AModifierKeyAsTheKeyShowsItsSide)
{
    const std::vector<std::pair<int, std::string>> cases = {
        {16, "Shift"},   {17, "Ctrl"},   {18, "Alt"},    {91, "LWin"},  {92, "RWin"},  {160, "LShift"},
        {161, "RShift"}, {162, "LCtrl"}, {163, "RCtrl"}, {164, "LAlt"}, {165, "RAlt"},
    };
    for (const auto& [code, name] : cases) {
        EXPECT_EQ(GetCombinationText(HotKey{false, false, false, true, code}), "Win + " + name) << code;
    }
}

// The field never shows two keys alike: every code from 1 to 255 has a name, each its own.
TEST(KeyNames, EveryCodeHasANameOfItsOwn)
{
    std::map<std::string, int> seen;
    for (int code = 1; code <= 255; ++code) {
        const std::string name = GetKeyName(code);
        EXPECT_FALSE(name.empty()) << code;
        const auto [at, added] = seen.emplace(name, code);
        EXPECT_TRUE(added) << code << " and " << at->second << " are both \"" << name << "\"";
    }
}

// The function keys and the number pad's digits are named by their number.
TEST(KeyNames, FunctionAndNumberPadKeysAreNamedByTheirNumber)
{
    for (int number = 1; number <= 12; ++number) {
        EXPECT_EQ(GetKeyName(111 + number), "F" + std::to_string(number));
    }
    for (int digit = 0; digit <= 9; ++digit) {
        EXPECT_EQ(GetKeyName(96 + digit), "Num" + std::to_string(digit));
    }
}

TEST(KeyNames, OtherCodesAreTheirCharacter)
{
    EXPECT_EQ(GetKeyName(65), "A");
    EXPECT_EQ(GetKeyName(90), "Z");
    EXPECT_EQ(GetKeyName(48), "0");
    EXPECT_EQ(GetKeyName(57), "9");
    EXPECT_EQ(GetKeyName(124), "|");                    // F13 has no name of its own
    EXPECT_EQ(GetKeyName(5), std::string(1, '\x05'));   // between the named ones
    EXPECT_EQ(GetKeyName(186), std::string(1, '\xba')); // an 8-bit character
}

TEST(KeyNames, CombinationTexts)
{
    const std::vector<std::pair<HotKey, std::string>> cases = {
        {{true, true, false, false, 116}, "Ctrl + Alt + F5"},
        {{false, false, false, true, 32}, "Win + Spc"},
        {{false, false, true, false, 0}, "Shift"},
        {{true, true, true, true, 65}, "Win + Ctrl + Alt + Shift + A"},
        {{false, false, false, false, 116}, "F5"},
        {{true, false, false, false, 0}, "Ctrl"},
        {{false, false, false, false, 0}, ""},
    };
    for (const auto& [hotKey, text] : cases) {
        EXPECT_EQ(GetCombinationText(hotKey), text) << text;
    }
}

struct CaptureCase {
    int code;
    HeldModifiers held;
    HotKey expected;
    std::string text;
};

TEST(HotKeyCapture, PressesGiveTheCombinationAndItsText)
{
    const std::vector<CaptureCase> cases = {
        {17, {true, false, false, false}, {true, false, false, false, 0}, "Ctrl"},
        {162, {true, false, false, false}, {true, false, false, false, 0}, "Ctrl"},
        {91, {}, {false, false, false, true, 0}, "Win"},
        {92, {true, false, false, false}, {true, false, false, true, 0}, "Win + Ctrl"},
        {116, {true, true, false, false}, {true, true, false, false, 116}, "Ctrl + Alt + F5"},
        {32, {false, false, false, true}, {false, false, false, true, 32}, "Win + Spc"},
        {160, {}, {false, false, true, false, 0}, "Shift"},
        {165, {true, false, false, false}, {true, true, false, false, 0}, "Ctrl + Alt"},
        {65, {}, {false, false, false, false, 65}, "A"},
    };
    for (const CaptureCase& c : cases) {
        const HotKey captured = CaptureHotKey(c.code, c.held);
        EXPECT_EQ(captured, c.expected) << c.text;
        EXPECT_EQ(GetCombinationText(captured), c.text);
    }
}

} // namespace
} // namespace parlavox
