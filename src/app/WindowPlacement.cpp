/*
 * Fits a window rectangle into a screen area, shrinking it before moving it.
 */
#include "app/WindowPlacement.h"

#include <algorithm>

namespace parlavox {

QRect FitIntoArea(const QRect& window, const QRect& area, const QMargins& frame)
{
    const QRect inner = area.marginsRemoved(frame);
    if (inner.isEmpty()) {
        return window;
    }
    QRect fitted(window.topLeft(), window.size().boundedTo(inner.size()));
    if (area.contains(fitted)) {
        return fitted; // where the desktop put it before, its frame included
    }
    // QRect::right() is left + width - 1, hence the + 1: with inner 8 to 991 and width 400, left
    // is at most 592.
    fitted.moveLeft(std::clamp(fitted.left(), inner.left(), inner.right() + 1 - fitted.width()));
    fitted.moveTop(std::clamp(fitted.top(), inner.top(), inner.bottom() + 1 - fitted.height()));
    return fitted;
}

} // namespace parlavox
