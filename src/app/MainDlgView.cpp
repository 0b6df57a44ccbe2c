// What the controller asks of the main window.

#include <QLabel>
#include <QProgressBar>
#include <QSlider>
#include <QStatusBar>

#include <algorithm>

#include "app/CommandRules.h"
#include "app/EventSounds.h"
#include "app/MainDlg.h"
#include "app/MessagesWindows.h"
#include "client/ClientThread.h"
#include "gui/ChannelTree.h"
#include "gui/ChatPane.h"
#include "gui/ElidingLabel.h"
#include "gui/Pictures.h"
#include "gui/QtText.h"
#include "gui/ServerMessagesDlg.h"
#include "gui/frame/ThemedPicture.h"
#include "protocol/Commands.h"

namespace parlavox {

int CMainDlg::GetMasterVolume() const
{
    return m_masterVolume->value();
}

int CMainDlg::GetVoiceLevel() const
{
    return m_voiceLevel->value();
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

// On the left of the status bar, before the statistics, the newest line first (the countdown
// before what happened): a narrow window cuts it short, and the empty tree says the whole of it.
void CMainDlg::ShowSessionStatus(const std::vector<std::string>& lines)
{
    QStringList texts;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        texts << QString::fromStdString(*line);
    }
    const QString text = texts.join(QStringLiteral(". "));
    static_cast<CElidingLabel*>(m_sessionPane)->SetFullText(text);
    m_sessionPane->setToolTip(text);
    UpdateTreeHint();
}

void CMainDlg::StateChanged()
{
    UpdateCommandStates();
    UpdateTreeHint();
    UpdateChatPane();
    if (m_messages) {
        m_messages->CheckSessions(); // a session that ended takes its messages windows' sending along
    }
}

void CMainDlg::UpdateChatPane()
{
    const CClientThread* client = m_controller->GetClient();
    const bool chat = client != nullptr && m_controller->IsConnected() && client->UsesExtension(ext::Chat);
    if (chat) {
        m_chat->show();
    } else if (m_controller->IsConnected()) {
        m_chat->hide(); // a server without the chat; a session that ended keeps its lines in view
    }
    m_chat->SetWritable(chat && m_controller->GetSessionView().IsLoggedIn());
    ChannelChatChanged();
}

void CMainDlg::ChannelChatChanged()
{
    const CSessionView& view = m_controller->GetSessionView();
    m_chat->ShowLines(view.GetChannelChat(), view.GetMyId());
}

void CMainDlg::SayToChannel(const std::string& text)
{
    CClientThread* client = m_controller->GetClient();
    if (client != nullptr && m_controller->IsConnected() && m_controller->GetSessionView().IsLoggedIn()) {
        client->SayToChannel(text);
    }
}

void CMainDlg::UpdateTreeHint()
{
    const std::vector<std::string>& status = m_controller->GetSessionStatus();
    if (status.empty() || m_controller->IsConnected()) {
        m_tree->SetEmptyHint(QString::fromUtf8(EmptyTreeHint(
            m_controller->IsConnecting() || m_controller->IsConnected(), m_controller->IsHosting())));
        return;
    }
    // A session that ended without the user: what happened, and what happens next.
    QStringList lines;
    for (const std::string& line : status) {
        lines << QString::fromStdString(line);
    }
    lines << (m_controller->IsReconnecting() ? QStringLiteral("Press F2 to stop.")
                                             : QStringLiteral("Press F2 to connect again."));
    m_tree->SetEmptyHint(lines.join(QLatin1Char('\n')));
}

void CMainDlg::PlayEventSound(EventSound sound)
{
    m_eventSounds->Play(sound);
}

bool CMainDlg::OfferMessage(const MessageReceived& message)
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

void CMainDlg::ShowConnectionSecurity(const ConnectionSecurity* security)
{
    m_securityPane->setVisible(security != nullptr);
    if (security == nullptr) {
        return;
    }
    m_securityText->setText(QString::fromStdString(EncryptionStateText(*security)));
    const QString details = ToQt(EncryptionDetailsText(*security));
    m_securityPane->setToolTip(details);
    m_securityText->setToolTip(details);
    const int side = m_securityText->fontMetrics().height();
    const QIcon lock = security->encrypted ? LockIcon() : QIcon();
    m_securityIcon->setPixmap(lock.isNull() ? QPixmap()
                                            : lock.pixmap(QSize(side, side), devicePixelRatioF()));
    m_securityIcon->setVisible(!lock.isNull());
}

} // namespace parlavox
