/*
 * Lets a slider set one user's volume: each new position goes to the callback at once, while
 * m_volume changes only on OK. After Cancel it therefore still holds the volume from before the
 * slider moved.
 */
#include "gui/UserVolumeDlg.h"

#include "gui/DialogButtons.h"
#include "gui/QtText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

namespace parlavox {

CUserVolumeDlg::CUserVolumeDlg(const std::string& nickname, int volume, std::function<void(int)> apply,
                               QWidget* parent)
    : QDialog(parent), m_apply(std::move(apply)), m_volume(volume)
{
    setWindowTitle(tr("Volume for ") + ToQt(nickname));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setRange(0, 255);
    m_slider->setTickPosition(QSlider::NoTicks);
    m_slider->setMinimumWidth(240);
    // Only the slider is clamped: a volume of 300 puts it at 255, yet GetVolume gives 300 until
    // OK.
    m_slider->setValue(std::clamp(volume, 0, 255));
    row->addWidget(new QLabel(tr("Volume"), this));
    row->addWidget(m_slider, 1);
    layout->addLayout(row);
    AddOkCancelRow(this, layout, ButtonOrder::CancelFirst, m_ok, m_cancel);
    // Set before the signal is connected, so opening the dialog does not call the callback.
    m_lastShown = m_slider->value();
    connect(m_slider, &QSlider::valueChanged, this, &CUserVolumeDlg::OnPosition);
}

void CUserVolumeDlg::OnPosition(int position)
{
    if (position == m_lastShown) {
        return;
    }
    m_lastShown = position;
    if (m_apply) {
        m_apply(position);
    }
}

void CUserVolumeDlg::accept()
{
    // Stored before the base class closes the dialog and signals it, so listeners already get the
    // new volume.
    m_volume = m_slider->value();
    QDialog::accept();
}

} // namespace parlavox
