// What the controller asks of the main window.

#include <QProgressBar>

#include <algorithm>

#include "app/MainDlg.h"
#include "gui/dialogex/BitmapPicture.h"
#include "gui/dialogex/MySliderCtrl.h"

namespace parlavox {

int CMainDlg::GetMasterVolume() const
{
    return m_masterVolume->GetPosition();
}

int CMainDlg::GetVoiceLevel() const
{
    return m_voiceLevel->GetPosition();
}

void CMainDlg::ShowVoiceLevel(bool shown)
{
    m_voiceLevel->setVisible(shown);
    m_voiceLevel->setEnabled(shown);
    m_voicePicture->setVisible(shown);
}

void CMainDlg::ShowVuLevel(int level)
{
    // Every level from the meter's maximum up shows a full meter.
    m_vuMeter->setValue(std::clamp(level, m_vuMeter->minimum(), m_vuMeter->maximum()));
}

void CMainDlg::ShowStatistics(const std::string& text)
{
    SetPaneText(QString::fromStdString(text));
}

void CMainDlg::StateChanged()
{
    UpdateCommandStates();
}

void CMainDlg::PlayEventSound(EventSound)
{
    // The event sounds have no player yet; the events themselves are handled.
}

bool CMainDlg::OfferMessage(const MessageValue&)
{
    return false; // no messages window is open
}

void CMainDlg::UserLeft(const UserValue&) {}

} // namespace parlavox
