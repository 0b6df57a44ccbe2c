// The main window's commands: each command's menu text, accelerator, state rule and action.

#include <QAction>

#include "app/MainCommands.h"
#include "app/MainDlg.h"
#include "gui/CommandIds.h"
#include "gui/ConnectDlg.h"
#include "gui/ServerMessagesDlg.h"
#include "settings/SettingsFile.h"

namespace parlavox {

void CMainDlg::AddRuledCommand(int id, const char* text, Handler handler, const QKeySequence& shortcut,
                               bool checkable)
{
    AddCommand(
        id, QString::fromUtf8(text), [this, id] { return CommandStateOf(id, GetCommandContext()); },
        std::move(handler), shortcut, checkable);
}

void CMainDlg::RegisterCommands()
{
    // File
    AddRuledCommand(ID_HOST_MANAGER, "Host &Manager\tF8", [this] { m_commands->HostManager(); },
                    QKeySequence(Qt::Key_F8));
    AddRuledCommand(ID_HOSTING, "Start &hosting \tF3", [this] { m_controller->HostingCommand(); },
                    QKeySequence(Qt::Key_F3));
    AddRuledCommand(ID_CONNECT, "&Connect\tF2", [this] { OnConnectCommand(); }, QKeySequence(Qt::Key_F2));
    AddRuledCommand(ID_SERVER_MESSAGES, "Server m&essages", [this] {
        m_serverMessages->show();
        m_serverMessages->raise();
        m_serverMessages->activateWindow();
    });
    AddRuledCommand(ID_PREFERENCES, "&Preferences\tF4", [this] { m_commands->Preferences(); },
                    QKeySequence(Qt::Key_F4));
    AddRuledCommand(
        ID_EXIT, "E&xit\tAlt-F4", [this] { EndProgram(); }, QKeySequence(Qt::ALT | Qt::Key_F4));
    // Me
    AddRuledCommand(ID_CHANGE_NICK, "Change &nick\tF5", [this] { m_commands->ChangeNick(); },
                    QKeySequence(Qt::Key_F5));
    AddRuledCommand(ID_CHANGE_STATUS, "Change &status\tF6", [this] { m_commands->ChangeStatus(); },
                    QKeySequence(Qt::Key_F6));
    AddRuledCommand(ID_ADMIN_LOGIN, "Log in as &admin\u2026", [this] { m_commands->AdminLogin(); });
    AddRuledCommand(ID_PUSH_TO_TALK, "Use &Push-to-talk", [this] { OnPushToTalkCommand(); }, {}, true);
    AddRuledCommand(ID_VOICE_ACTIVATED, "&Voice activated", [this] { m_controller->VoiceActivatedCommand(); }, {},
                    true);
    // Users
    AddRuledCommand(ID_USER_INFO, "&View user info", [this] { m_commands->ViewUserInfo(); });
    AddRuledCommand(ID_MESSAGES, "&Messages", [this] { m_commands->Messages(); });
    AddRuledCommand(ID_FORWARD, "&Forward through server", [this] { m_commands->ForwardThroughServer(); },
                    {}, true);
    AddRuledCommand(ID_MUTE, "&Mute", [this] { m_commands->Mute(); }, {}, true);
    AddRuledCommand(ID_VOLUME, "&Volume", [this] { m_commands->Volume(); });
    AddRuledCommand(ID_READ_STATUS, "&Read status message", [this] { m_commands->ReadStatusMessage(); });
    AddRuledCommand(ID_KICK, "&Kick", [this] { m_commands->Kick(); });
    AddRuledCommand(ID_KICK_BAN, "Kick and &ban\u2026", [this] { m_commands->KickAndBan(); });
    // Channels
    AddRuledCommand(ID_CREATE_CHANNEL, "&Create channel", [this] { m_commands->CreateChannel(); });
    AddRuledCommand(ID_JOIN_CHANNEL, "&Join channel", [this] { m_commands->JoinChannel(); });
    AddRuledCommand(ID_CHANNEL_INFO, "&View channel info", [this] { m_commands->ViewChannelInfo(); });
    AddRuledCommand(ID_DELETE_CHANNEL, "&Delete channel", [this] { m_commands->DeleteChannel(); });
    AddRuledCommand(ID_MUTE_ALL, "&Mute all", [this] { m_commands->MuteAll(); }, {}, true);
    // Help
    AddRuledCommand(ID_MANUAL, "&Manual", [this] { m_commands->Manual(); });
    AddRuledCommand(ID_WEBSITE, "&Website", [this] { m_commands->Website(); });
    AddRuledCommand(ID_IP_ADDRESS, "What is my &IP-address?", [this] { m_commands->WhatIsMyIpAddress(); });
    AddRuledCommand(ID_ABOUT, "&About", [this] { m_commands->About(); });
}

// Connect / Disconnect (F2): disconnects a running session (without the quit line while still
// connecting); otherwise asks for a host in the connect dialog and connects to it.
void CMainDlg::OnConnectCommand()
{
    m_controller->ConnectCommand([this](const std::vector<HostEntry>& hosts, HostEntry& chosen) {
        CConnectDlg dialog(hosts, kDefaultHostPort, kDefaultSoundPort, *m_prompt, this);
        if (dialog.exec() != QDialog::Accepted) {
            return false;
        }
        chosen = dialog.GetEntry();
        return true;
    });
}

void CMainDlg::OnPushToTalkCommand()
{
    if (m_controller->IsPushToTalk()) {
        m_controller->ApplyPushToTalk(false, HotKey{});
    } else {
        HotKey hotKey;
        m_settings->GetHotKey(hotKey);
        m_controller->ApplyPushToTalk(true, hotKey);
    }
    m_settings->Set(setting::kPushToTalk, m_controller->IsPushToTalk());
}

} // namespace parlavox
