#include "gui/dialogex/MySliderCtrl.h"

namespace parlavox {

// Qt draws a vertical slider with its maximum at the top unless the appearance is inverted;
// the position is read from the picture, so an inverted vertical slider is turned round here.
CMySliderCtrl::CMySliderCtrl(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

int CMySliderCtrl::GetPosition() const
{
    if (orientation() == Qt::Vertical && invertedAppearance()) {
        return maximum() - value() + minimum();
    }
    return value();
}

void CMySliderCtrl::SetPosition(int position)
{
    if (orientation() == Qt::Vertical && invertedAppearance()) {
        setValue(maximum() - position + minimum());
    } else {
        setValue(position);
    }
    update();
}

} // namespace parlavox
