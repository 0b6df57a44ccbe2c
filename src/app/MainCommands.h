#pragma once

#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "gui/UserInfoDlg.h"

namespace parlavox {

class CChannelTree;
class CCommandWindow;
class CClientThread;
class CMainController;
class CManualWindow;
class CSettingsFile;
class IPrompt;

struct UserValue;

// What the main window's commands do, apart from Connect, hosting, Exit and the two speech
// modes (the controller's): the host manager, the nickname and status, the commands on the
// selected user and channel, and Help. Each runs to its end on the user-interface thread,
// modal dialogs included, and does nothing when its precondition does not hold.
//
// A modal dialog lets notices in while it is open: the user or channel it was opened for can
// leave, the session can end or be replaced. So a command takes the user's id or the channel's
// path and the session's generation before the dialog, and afterwards acts only when the same
// session is still connected and the record is found again.
//
// Thread contract: the user-interface thread only.
class CMainCommands {
public:
    // `parent` (the main window) owns the dialogs while they are open. Nothing given is owned.
    CMainCommands(CMainController& controller, CSettingsFile& settings, IPrompt& prompt, CChannelTree& tree,
                  CCommandWindow& parent);

    static constexpr const char* kLonelyMessage =
        "Are you really so lonely that you'll\nsend yourself messages?";

    // The messages window of a user (another part of the program opens it); unset: nothing.
    void SetMessagesOpener(std::function<void(int32_t userId)> open) { m_openMessages = std::move(open); }

    // File
    void HostManager();
    void Preferences();
    // Me
    void ChangeNick();
    void ChangeStatus();
    void AdminLogin();
    // Users: the selected user
    void ViewUserInfo();
    void Messages();
    void ForwardThroughServer();
    void Mute();
    void Volume();
    void ReadStatusMessage();
    void Kick();
    void KickAndBan(); // an admin's
    // Channels
    void CreateChannel();
    void JoinChannel();
    // Joins the channel of a user of another channel (a double click on it), as JoinChannel
    // joins the selected one: with the password prompt when the channel has a password.
    void JoinChannelOf(int32_t userId);
    void ViewChannelInfo();
    void MuteAll();
    void DeleteChannel(); // an admin's
    // Help. The manual opens in the desktop's program for HTML, or in a window of our own when
    // no program takes it.
    void Manual();
    void Website();
    void WhatIsMyIpAddress();
    void About();

private:
    // Joins the channel at `path` unless it is mine, asking for its password when it has one.
    void Join(const std::string& path);
    // The session a command started in.
    struct SessionMark {
        uint64_t generation = 0;
    };
    SessionMark MarkSession() const;
    // The client, when the session of the mark is still the one shown and connected.
    CClientThread* ClientOfSession(const SessionMark& mark) const;
    // The user information of a user of that session as it is now; nothing once either is gone.
    std::optional<LiveUserInfo> ReadUserInfo(const SessionMark& mark, int32_t userId) const;
    // The client while connected; null otherwise.
    CClientThread* ConnectedClient() const;
    // The selected user as the session view knows it now; null when none is selected.
    const UserValue* SelectedUser() const;
    const UserValue* FindUser(int32_t id) const;
    // The selected user when it is not myself.
    const UserValue* SelectedOtherUser() const;
    // The command states after a change no notice reports (mute, mute all).
    void Refresh();

    CMainController& m_controller;
    CSettingsFile& m_settings;
    IPrompt& m_prompt;
    CChannelTree& m_tree;
    CCommandWindow& m_parent;
    std::function<void(int32_t)> m_openMessages;
    QPointer<CManualWindow> m_manualWindow; // owned by m_parent; null once closed
};

} // namespace parlavox
