#pragma once

#include "settings/HotKey.h"

namespace parlavox {

// Which modifiers the keyboard holds down at the moment of a captured press (the left or the
// right key of each pair).
struct HeldModifiers {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool win = false;
};

// The combination that a key press makes while the General page's key field captures: the
// pressed code together with the modifiers held. A Windows key alone gives Win with no key; a
// Ctrl, Alt or Shift code gives that modifier with no key; any other code becomes the key.
HotKey CaptureHotKey(int code, const HeldModifiers& held);

} // namespace parlavox
