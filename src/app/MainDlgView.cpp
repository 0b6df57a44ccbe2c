// What the controller asks of the main window.

#include <QProgressBar>
#include <QStatusBar>

#include <algorithm>

#include "app/CommandRules.h"
#include "app/EventSounds.h"
#include "app/MainDlg.h"
#include "app/MessagesWindows.h"
#include "gui/ChannelTree.h"
#include "gui/QtText.h"
#include "gui/ServerMessagesDlg.h"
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

void CMainDlg::ShowStatusMessage(const std::string& text)
{
    statusBar()->showMessage(QString::fromLocal8Bit(text));
}

void CMainDlg::StateChanged()
{
    UpdateCommandStates();
    UpdateTreeHint();
    if (m_messages) {
        m_messages->CheckSessions(); // a session that ended takes its messages windows' sending along
    }
}

void CMainDlg::UpdateTreeHint()
{
    m_tree->SetEmptyHint(QString::fromUtf8(
        EmptyTreeHint(m_controller->IsConnecting() || m_controller->IsConnected(), m_controller->IsHosting())));
}

void CMainDlg::PlayEventSound(EventSound sound)
{
    m_eventSounds->Play(sound);
}

bool CMainDlg::OfferMessage(const MessageValue& message)
{
    return m_messages->OfferMessage(message);
}

void CMainDlg::UserLeft(const UserValue& user)
{
    m_messages->UserLeft(user.id);
}

void CMainDlg::ShowServerMessage(const std::string& serverName, const std::string& text)
{
    m_serverMessages->AddMessage(serverName, text);
    statusBar()->showMessage(ToQt(text));
}

void CMainDlg::ShowStatusNotice(const std::string& text)
{
    statusBar()->showMessage(ToQt(text));
}

} // namespace parlavox
