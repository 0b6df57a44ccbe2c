#pragma once

#include <QMargins>
#include <QRect>

namespace parlavox {

// The room the desktop's frame takes around a window before the window is shown and the real
// frame is known: a title bar above, a border elsewhere.
inline constexpr QMargins kFrameAllowance{8, 32, 8, 8};

// `window` (the inner rectangle) made to fit, with `frame` around it, into `area` (a screen's
// available area): no larger than the area; a window that then lies inside the area stays
// where it is, one that does not is moved the least so that it and its frame lie inside.
QRect FitIntoArea(const QRect& window, const QRect& area, const QMargins& frame = kFrameAllowance);

} // namespace parlavox
