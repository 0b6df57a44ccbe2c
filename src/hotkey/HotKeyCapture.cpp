/*
 * Merges the pressed code with the held modifiers, so a modifier counts whether it was just
 * pressed or already down.
 */
#include "hotkey/HotKeyCapture.h"

#include "hotkey/VirtualKeys.h"

namespace parlavox {

HotKey CaptureHotKey(int code, const HeldModifiers& held)
{
    HotKey hotKey;
    hotKey.ctrl = vk::IsCtrl(code) || held.ctrl;
    hotKey.alt = vk::IsAlt(code) || held.alt;
    hotKey.shift = vk::IsShift(code) || held.shift;
    if (vk::IsWin(code)) {
        hotKey.win = true;
        hotKey.key = 0;
    } else {
        hotKey.win = held.win;
        // Shift pressed while Ctrl is held gives both flags and key 0.
        hotKey.key = (vk::IsCtrl(code) || vk::IsAlt(code) || vk::IsShift(code)) ? 0 : code;
    }
    return hotKey;
}

} // namespace parlavox
