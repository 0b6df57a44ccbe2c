/*
 * Translates between X key symbols and the virtual-key codes of push-to-talk keys, in both
 * directions. Letters, digits, keypad digits and function keys lie in unbroken runs and are
 * converted by arithmetic, while the other keys share one table that both functions scan from the
 * top. The two functions keep no state, and 0 means no match in either direction.
 */
#include "hotkey/XKeyMapping.h"

#include <X11/keysym.h>

#include <utility>

namespace parlavox {

namespace {

// Several symbols may share a code, and then the order of the rows matters: the reverse search
// takes the first, so 13 gives XK_Return rather than XK_KP_Enter, and 165 gives XK_Alt_R. A new
// alias belongs below the row that the reverse search should return.
constexpr std::pair<uint32_t, int> kKeysymCodes[] = {
    {XK_BackSpace, 8},
    {XK_Tab, 9},
    {XK_ISO_Left_Tab, 9},
    {XK_Clear, 12},
    {XK_Return, 13},
    {XK_KP_Enter, 13},
    {XK_Shift_L, 160},
    {XK_Shift_R, 161},
    {XK_Control_L, 162},
    {XK_Control_R, 163},
    {XK_Alt_L, 164},
    {XK_Alt_R, 165},
    {XK_ISO_Level3_Shift, 165},
    {XK_Meta_L, 164},
    {XK_Meta_R, 165},
    {XK_Super_L, 91},
    {XK_Super_R, 92},
    {XK_Menu, 93},
    {XK_Pause, 19},
    {XK_Caps_Lock, 20},
    {XK_Escape, 27},
    {XK_space, 32},
    {XK_Prior, 33},
    {XK_Next, 34},
    {XK_End, 35},
    {XK_Home, 36},
    {XK_Left, 37},
    {XK_Up, 38},
    {XK_Right, 39},
    {XK_Down, 40},
    {XK_Select, 41},
    {XK_Execute, 43},
    {XK_Print, 44},
    {XK_Insert, 45},
    {XK_Delete, 46},
    {XK_Help, 47},
    // The keypad with Num Lock off gives these symbols at level 0.
    {XK_KP_Prior, 33},
    {XK_KP_Next, 34},
    {XK_KP_End, 35},
    {XK_KP_Home, 36},
    {XK_KP_Left, 37},
    {XK_KP_Up, 38},
    {XK_KP_Right, 39},
    {XK_KP_Down, 40},
    {XK_KP_Begin, 12},
    {XK_KP_Insert, 45},
    {XK_KP_Delete, 46},
    {XK_KP_Multiply, 106},
    {XK_KP_Add, 107},
    {XK_KP_Separator, 108},
    {XK_KP_Subtract, 109},
    {XK_KP_Decimal, 110},
    {XK_KP_Divide, 111},
    {XK_Num_Lock, 144},
    {XK_Scroll_Lock, 145},
    // The punctuation keys of a US keyboard, by their codes on the platform the codes come from.
    {XK_semicolon, 186},
    {XK_equal, 187},
    {XK_comma, 188},
    {XK_minus, 189},
    {XK_period, 190},
    {XK_slash, 191},
    {XK_grave, 192},
    {XK_bracketleft, 219},
    {XK_backslash, 220},
    {XK_bracketright, 221},
    {XK_apostrophe, 222},
};

} // namespace

uint32_t KeysymFromVirtualKey(int code)
{
    // Code 67 ('C') gives XK_c, the unshifted symbol.
    if (code >= 'A' && code <= 'Z')
        return XK_a + static_cast<uint32_t>(code - 'A');
    if (code >= '0' && code <= '9')
        return static_cast<uint32_t>(code);
    if (code >= 96 && code <= 105)
        return XK_KP_0 + static_cast<uint32_t>(code - 96);
    if (code >= 112 && code <= 135)
        return XK_F1 + static_cast<uint32_t>(code - 112);
    // No row has a code from the ranges above, so testing those first hides no row.
    for (const auto& [symbol, symbolCode] : kKeysymCodes) {
        if (symbolCode == code)
            return symbol;
    }
    return 0;
}

int VirtualKeyFromKeysym(uint32_t keysym)
{
    if (keysym >= XK_a && keysym <= XK_z)
        return static_cast<int>(keysym - XK_a) + 'A';
    // These symbols have the same numbers as their ASCII characters, so they are already the code.
    if ((keysym >= XK_A && keysym <= XK_Z) || (keysym >= XK_0 && keysym <= XK_9))
        return static_cast<int>(keysym);
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9)
        return static_cast<int>(keysym - XK_KP_0) + 96;
    // XK_F5 gives 4 + 112 = 116.
    if (keysym >= XK_F1 && keysym <= XK_F24)
        return static_cast<int>(keysym - XK_F1) + 112;
    for (const auto& [symbol, code] : kKeysymCodes) {
        if (symbol == keysym)
            return code;
    }
    return 0;
}

} // namespace parlavox
