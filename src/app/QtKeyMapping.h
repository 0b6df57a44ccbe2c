#pragma once

class QKeyEvent;

namespace parlavox {

// The virtual-key code of a Qt key event, 0 when it has none: from the platform's key symbol
// where there is one (X11 and Wayland give the X symbol, with the side of a modifier), else
// from Qt's key (a modifier then counts as the left one).
int VirtualKeyFromQtKeyEvent(const QKeyEvent& event);

// The virtual-key code of a Qt key (Qt::Key), 0 when it has none.
int VirtualKeyFromQtKey(int key);

} // namespace parlavox
