#pragma once

#include "settings/HotKey.h"

class QKeyEvent;

namespace parlavox {

// The virtual-key code of a Qt key event, 0 when it has none: from the platform's key symbol
// where there is one (X11 and Wayland give the X symbol, with the side of a modifier), else
// from Qt's key (a modifier then counts as the left one).
int VirtualKeyFromQtKeyEvent(const QKeyEvent& event);

// The virtual-key code of a Qt key (Qt::Key), 0 when it has none.
int VirtualKeyFromQtKey(int key);

// The combination a key press makes in the General page's key field: the pressed key with the
// modifiers the event says are held (the Super key counts as Win). A press of a key without a
// virtual-key code gives its modifiers only.
HotKey CaptureHotKeyFromQtKeyEvent(const QKeyEvent& event);

} // namespace parlavox
