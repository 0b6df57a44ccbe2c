/*
 * Renders a fixed-size pixmap through a supplied painter function and renders it again on palette,
 * style and show events.
 */
#include "gui/frame/ThemedPicture.h"

#include <QEvent>

namespace parlavox {

CThemedPicture::CThemedPicture(QSize size, Painter painter, QWidget* parent)
    : QLabel(parent), m_size(size), m_painter(std::move(painter))
{
    setFixedSize(size);
    Redraw();
}

void CThemedPicture::Redraw()
{
    // An empty painter leaves the label without a pixmap; calling an empty std::function would
    // throw.
    if (m_painter) {
        setPixmap(m_painter(m_size, palette(), devicePixelRatioF()));
    }
}

void CThemedPicture::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        Redraw();
    }
}

void CThemedPicture::showEvent(QShowEvent* event)
{
    QLabel::showEvent(event);
    Redraw(); // the screen (and its pixel ratio) is known once shown
}

} // namespace parlavox
