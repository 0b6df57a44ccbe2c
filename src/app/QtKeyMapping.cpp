/*
 * Turns Qt key events into virtual-key codes and key combinations. A key press goes to
 * CaptureHotKeyFromQtKeyEvent, which gathers the held modifiers and gets the code from
 * VirtualKeyFromQtKeyEvent. That function tries the native symbol first and falls back to
 * VirtualKeyFromQtKey, which works by ranges and then a table. Nothing here keeps state, and 0
 * means no code throughout.
 */
#include "app/QtKeyMapping.h"

#include <QKeyEvent>

#include <utility>

#include "hotkey/HotKeyCapture.h"
#include "hotkey/XKeyMapping.h"

namespace parlavox {

namespace {

// Several Qt keys may share a code, so the table cannot be read backwards: Tab and Backtab (what
// Qt reports for Shift+Tab) both give 9.
constexpr std::pair<int, int> kQtKeyCodes[] = {
    {Qt::Key_Backspace, 8}, {Qt::Key_Tab, 9},       {Qt::Key_Backtab, 9},    {Qt::Key_Clear, 12},
    {Qt::Key_Return, 13},   {Qt::Key_Enter, 13},    {Qt::Key_Shift, 160},    {Qt::Key_Control, 162},
    {Qt::Key_Alt, 164},     {Qt::Key_AltGr, 165},   {Qt::Key_Meta, 91},      {Qt::Key_Super_L, 91},
    {Qt::Key_Super_R, 92},  {Qt::Key_Menu, 93},     {Qt::Key_Pause, 19},     {Qt::Key_CapsLock, 20},
    {Qt::Key_Escape, 27},   {Qt::Key_Space, 32},    {Qt::Key_PageUp, 33},    {Qt::Key_PageDown, 34},
    {Qt::Key_End, 35},      {Qt::Key_Home, 36},     {Qt::Key_Left, 37},      {Qt::Key_Up, 38},
    {Qt::Key_Right, 39},    {Qt::Key_Down, 40},     {Qt::Key_Select, 41},    {Qt::Key_Print, 44},
    {Qt::Key_Execute, 43},  {Qt::Key_Insert, 45},   {Qt::Key_Delete, 46},    {Qt::Key_Help, 47},
    {Qt::Key_NumLock, 144}, {Qt::Key_ScrollLock, 145},
};

} // namespace

int VirtualKeyFromQtKey(int key)
{
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return key; // the same codes
    // Consecutive on both sides: F1 gives 112, F5 gives 116 and F24 gives 135.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return 112 + (key - Qt::Key_F1);
    for (const auto& [qtKey, code] : kQtKeyCodes) {
        if (qtKey == key)
            return code;
    }
    return 0;
}

HotKey CaptureHotKeyFromQtKeyEvent(const QKeyEvent& event)
{
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    HeldModifiers held;
    held.ctrl = modifiers.testFlag(Qt::ControlModifier);
    held.alt = modifiers.testFlag(Qt::AltModifier);
    held.shift = modifiers.testFlag(Qt::ShiftModifier);
    held.win = modifiers.testFlag(Qt::MetaModifier);
    return CaptureHotKey(VirtualKeyFromQtKeyEvent(event), held);
}

int VirtualKeyFromQtKeyEvent(const QKeyEvent& event)
{
    const int fromSymbol = VirtualKeyFromKeysym(event.nativeVirtualKey());
    return fromSymbol != 0 ? fromSymbol : VirtualKeyFromQtKey(event.key());
}

} // namespace parlavox
