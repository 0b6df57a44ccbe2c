// The main window's commands: each command of the table (app/CommandTable) made an action, and
// what each does.

#include <QAction>

#include "app/CommandTable.h"
#include "app/MainCommands.h"
#include "app/MainDlg.h"
#include "gui/ConnectDlg.h"
#include "gui/ServerMessagesDlg.h"
#include "settings/SettingsFile.h"

namespace parlavox {

namespace {

// Makes the face of one action from its table row. The alternate text and the status tip may be
// null in a row and then become empty strings.
CommandFace FaceOf(const CommandRow& row)
{
    CommandFace face;
    face.text = QString::fromUtf8(row.text);
    face.alternateText = row.alternateText != nullptr ? QString::fromUtf8(row.alternateText) : QString();
    face.statusTip = row.statusTip != nullptr ? QString::fromUtf8(row.statusTip) : QString();
    face.icon = CommandIcon(row.icon);
    face.checkable = row.checkable;
    return face;
}

} // namespace

// Needs m_controller and m_commands to exist before the user can trigger anything; the constructor
// makes both first and calls BuildMenus only afterwards.
void CMainDlg::RegisterCommands()
{
    for (const CommandRow& row : CommandTable()) {
        AddCommand(row.id, FaceOf(row), HandlerOf(row.id));
    }
    // One look at the window's state serves every command of a refresh.
    SetStateRules([this](const std::vector<int>& ids) {
        const CommandContext context = GetCommandContext();
        std::vector<CommandState> states;
        states.reserve(ids.size());
        for (const int id : ids) {
            // One state for each id, in the order of `ids`: for {ID_MUTE, ID_KICK}, states[0] is
            // for ID_MUTE and states[1] for ID_KICK.
            states.push_back(CommandStateOf(id, context));
        }
        return states;
    });
}

// Picks the action's work by id. Each handler captures only `this` and looks up m_commands,
// m_controller or m_serverMessages when it runs, so it must not run once the window has let go of
// them. An id without a case gets an empty handler.
CCommandWindow::Handler CMainDlg::HandlerOf(CommandId id)
{
    switch (id) {
    case ID_HOST_MANAGER:
        return [this] { m_commands->HostManager(); };
    case ID_HOSTING:
        return [this] { m_controller->HostingCommand(); };
    case ID_CONNECT:
        return [this] { OnConnectCommand(); };
    case ID_SERVER_MESSAGES:
        return [this] {
            // The dialog is kept and may already be open behind other windows: show() alone would
            // leave it there, so it is also raised and asked to take the focus.
            m_serverMessages->show();
            m_serverMessages->raise();
            m_serverMessages->activateWindow();
        };
    case ID_PREFERENCES:
        return [this] { m_commands->Preferences(); };
    case ID_EXIT:
        // Runs the closing steps before close(); the RunClosing in closeEvent then finds m_closed
        // set and returns.
        return [this] { EndProgram(); };
    case ID_CHANGE_NICK:
        return [this] { m_commands->ChangeNick(); };
    case ID_CHANGE_STATUS:
        return [this] { m_commands->ChangeStatus(); };
    case ID_PUSH_TO_TALK:
        return [this] { OnPushToTalkCommand(); };
    case ID_VOICE_ACTIVATED:
        return [this] { m_controller->VoiceActivatedCommand(); };
    case ID_ADMIN_LOGIN:
        return [this] { m_commands->AdminLogin(); };
    case ID_USER_INFO:
        return [this] { m_commands->ViewUserInfo(); };
    case ID_MESSAGES:
        return [this] { m_commands->Messages(); };
    case ID_FORWARD:
        return [this] { m_commands->ForwardThroughServer(); };
    case ID_MUTE:
        return [this] { m_commands->Mute(); };
    case ID_VOLUME:
        return [this] { m_commands->Volume(); };
    case ID_READ_STATUS:
        return [this] { m_commands->ReadStatusMessage(); };
    case ID_KICK:
        return [this] { m_commands->Kick(); };
    case ID_KICK_BAN:
        return [this] { m_commands->KickAndBan(); };
    case ID_CREATE_CHANNEL:
        return [this] { m_commands->CreateChannel(); };
    case ID_JOIN_CHANNEL:
        return [this] { m_commands->JoinChannel(); };
    case ID_CHANNEL_INFO:
        return [this] { m_commands->ViewChannelInfo(); };
    case ID_DELETE_CHANNEL:
        return [this] { m_commands->DeleteChannel(); };
    case ID_MUTE_ALL:
        return [this] { m_commands->MuteAll(); };
    case ID_MANUAL:
        return [this] { m_commands->Manual(); };
    case ID_WEBSITE:
        return [this] { m_commands->Website(); };
    case ID_IP_ADDRESS:
        return [this] { m_commands->WhatIsMyIpAddress(); };
    case ID_ABOUT:
        return [this] { m_commands->About(); };
    case ID_NONE:
        break;
    }
    return {};
}

// Connect / Disconnect (F2): disconnects a running session (without the quit line while still
// connecting); otherwise asks for a host in the connect dialog and connects to it.
void CMainDlg::OnConnectCommand()
{
    // The controller calls this back when it needs a host. False means the user cancelled, and
    // `chosen` is then left as it came.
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
    // A toggle: the controller's present mode decides the direction, not the stored setting.
    if (m_controller->IsPushToTalk()) {
        m_controller->ApplyPushToTalk(false, HotKey{});
    } else {
        HotKey hotKey;
        m_settings->GetHotKey(hotKey);
        m_controller->ApplyPushToTalk(true, hotKey);
    }
    // Read back from the controller after the switch, so the setting holds the mode really in
    // force: if push-to-talk did not come on, false is stored. Asking before the switch would
    // store the old mode.
    m_settings->Set(setting::kPushToTalk, m_controller->IsPushToTalk());
}

} // namespace parlavox
