#pragma once

#include <QLabel>

#include <functional>

namespace parlavox {

// A small picture beside a control whose drawing follows the window's colours: it is drawn
// again whenever the palette or the screen's pixel ratio changes, so it stays sharp and fits
// light and dark themes alike.
//
// Thread contract: the user-interface thread only.
class CThemedPicture : public QLabel {
    Q_OBJECT
public:
    // Draws the picture at `size` (device-independent pixels) for a palette and a pixel ratio.
    using Painter = std::function<QPixmap(const QSize& size, const QPalette& palette, qreal devicePixelRatio)>;

    CThemedPicture(QSize size, Painter painter, QWidget* parent = nullptr);
    // Draws the picture again with the current palette and pixel ratio.
    void Redraw();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QSize m_size;
    Painter m_painter;
};

} // namespace parlavox
