/*
 * Pins the mapping from X key symbols to virtual key codes, both for symbols that have a code and
 * for some that must give 0. No X server is needed, as the symbols are plain constants.
 */
#include "hotkey/XKeyMapping.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace parlavox {
namespace {

TEST(XKeyMapping, KeySymbolsGiveTheirVirtualKeyCodes)
{
    // Several symbols may share a code: XK_a and XK_A both give 65, and XK_KP_Enter gives 13 like
    // XK_Return. A keypad key has a code for each Num Lock state: XK_KP_0 gives 96, but
    // XK_KP_Insert gives 45 like XK_Insert.
    const std::vector<std::pair<uint32_t, int>> cases = {
        {XK_a, 65},           {XK_A, 65},          {XK_z, 90},           {XK_Z, 90},
        {XK_0, 48},           {XK_9, 57},          {XK_F1, 112},         {XK_F5, 116},
        {XK_F12, 123},        {XK_F13, 124},       {XK_F24, 135},        {XK_KP_0, 96},
        {XK_KP_9, 105},       {XK_KP_Multiply, 106}, {XK_KP_Add, 107},   {XK_KP_Subtract, 109},
        {XK_KP_Decimal, 110}, {XK_KP_Divide, 111}, {XK_KP_Enter, 13},    {XK_Return, 13},
        {XK_Shift_L, 160},    {XK_Shift_R, 161},   {XK_Control_L, 162},  {XK_Control_R, 163},
        {XK_Alt_L, 164},      {XK_Alt_R, 165},     {XK_ISO_Level3_Shift, 165},
        {XK_Super_L, 91},     {XK_Super_R, 92},    {XK_Menu, 93},        {XK_space, 32},
        {XK_Escape, 27},      {XK_BackSpace, 8},   {XK_Tab, 9},          {XK_Pause, 19},
        {XK_Caps_Lock, 20},   {XK_Prior, 33},      {XK_Next, 34},        {XK_End, 35},
        {XK_Home, 36},        {XK_Left, 37},       {XK_Up, 38},          {XK_Right, 39},
        {XK_Down, 40},        {XK_Print, 44},      {XK_Insert, 45},      {XK_Delete, 46},
        {XK_KP_Insert, 45},   {XK_KP_End, 35},     {XK_KP_Begin, 12},    {XK_Num_Lock, 144},
        {XK_Scroll_Lock, 145}, {XK_semicolon, 186}, {XK_minus, 189},     {XK_apostrophe, 222},
    };
    for (const auto& [symbol, code] : cases) {
        EXPECT_EQ(VirtualKeyFromKeysym(symbol), code) << std::hex << symbol;
    }
}

TEST(XKeyMapping, SymbolsWithoutACodeGiveZero)
{
    // 0 is the answer for "no code", so it must never be a real key's result. Characters such as
    // XK_exclam are not traced back to the key that types them.
    for (uint32_t symbol : {uint32_t{0}, uint32_t{XK_VoidSymbol}, uint32_t{XK_exclam}, uint32_t{XK_adiaeresis},
                            uint32_t{0x1008FF11} /* XF86AudioLowerVolume */}) {
        EXPECT_EQ(VirtualKeyFromKeysym(symbol), 0) << std::hex << symbol;
    }
}

} // namespace
} // namespace parlavox
