#pragma once

#include <QSlider>

namespace parlavox {

// A slider whose position reads the same way whichever way it stands: for a vertical slider
// the top is the maximum, as a volume control is read. Horizontal sliders read plainly (the
// left end is the minimum).
//
// Thread contract: the user-interface thread only.
class CMySliderCtrl : public QSlider {
    Q_OBJECT
public:
    explicit CMySliderCtrl(Qt::Orientation orientation, QWidget* parent = nullptr);

    int GetPosition() const;
    void SetPosition(int position);
};

} // namespace parlavox
