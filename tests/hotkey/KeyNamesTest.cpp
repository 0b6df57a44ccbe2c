#include "hotkey/HotKeyCapture.h"
#include "hotkey/KeyNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parlavox {
namespace {

TEST(KeyNames, NamesEveryCodeOfTheTable)
{
    const std::vector<std::pair<int, std::string>> cases = {
        {1, "LBtn"},      {2, "RBtn"},      {3, "Cancel"},    {4, "MBtn"},       {8, "Back"},
        {9, "Tab"},       {12, "Clear"},    {13, "Ret"},      {16, "Shift"},     {17, "Ctrl"},
        {18, "Alt"},      {19, "Pause"},    {20, "Caps"},     {27, "Esc"},       {32, "Spc"},
        {33, "Page up"},  {34, "Page down"}, {35, "End"},     {36, "Home"},      {37, "Left"},
        {38, "Up"},       {39, "Right"},    {40, "Down"},     {41, "Select"},    {42, "Print"},
        {43, "Exec"},     {44, "Print Scrn"}, {45, "Insert"}, {46, "Del"},       {47, "Hlp"},
        {91, "LWin"},     {92, "RWin"},     {93, "App"},      {96, "Num0"},      {101, "Num5"},
        {105, "Num9"},    {106, "Mul"},     {107, "Add"},     {108, "Sep"},      {109, "Sub"},
        {110, "Dec"},     {111, "Div"},     {112, "F1"},      {116, "F5"},       {121, "F10"},
        {123, "F12"},     {144, "NumLck"},  {145, "Scroll"},  {160, "LShift"},   {161, "RShift"},
        {162, "LCtrl"},   {163, "RCtrl"},   {164, "LAlt"},    {165, "RAlt"},
    };
    for (const auto& [code, name] : cases) {
        EXPECT_EQ(GetKeyName(code), name) << code;
    }
}

TEST(KeyNames, OtherCodesAreTheirCharacter)
{
    EXPECT_EQ(GetKeyName(65), "A");
    EXPECT_EQ(GetKeyName(90), "Z");
    EXPECT_EQ(GetKeyName(48), "0");
    EXPECT_EQ(GetKeyName(57), "9");
    EXPECT_EQ(GetKeyName(124), "|");                   // F13 has no name of its own
    EXPECT_EQ(GetKeyName(5), std::string(1, '\x05'));  // between the named ones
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
