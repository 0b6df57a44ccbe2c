// The main window's commands on the session: the host manager, nickname and status, the
// selected user and channel. Help is in MainCommandsHelp.cpp.
#include "app/MainCommands.h"

#include "app/MainController.h"
#include "client/ClientThread.h"
#include "client/SessionView.h"
#include "common/Prompt.h"
#include "gui/ChangeStatusDlg.h"
#include "gui/ChannelDlg.h"
#include "gui/ChannelInfoDlg.h"
#include "gui/ChannelTree.h"
#include "gui/DialogTexts.h"
#include "gui/HostManagerDlg.h"
#include "gui/InputDlg.h"
#include "gui/KickBanDlg.h"
#include "gui/UserInfoDlg.h"
#include "gui/UserStatusDlg.h"
#include "gui/UserVolumeDlg.h"
#include "gui/frame/CommandWindow.h"
#include "settings/SettingsFile.h"

#include <algorithm>

namespace parlavox {

CMainCommands::CMainCommands(CMainController& controller, CSettingsFile& settings, IPrompt& prompt,
                             CChannelTree& tree, CCommandWindow& parent)
    : m_controller(controller), m_settings(settings), m_prompt(prompt), m_tree(tree), m_parent(parent)
{
}

// Commands that act after a dialog take this mark before opening it and give it to ClientOfSession
// afterwards. A dialog's exec runs the event loop, so the connection can end or another can begin
// while it is open.
CMainCommands::SessionMark CMainCommands::MarkSession() const
{
    return {m_controller.GetSessionView().GetGeneration()};
}

// Null unless there is a connection and the view still has the marked generation. With a mark of 3
// and a view that has moved on to 4, a password typed for the earlier session is not sent to the
// later one.
CClientThread* CMainCommands::ClientOfSession(const SessionMark& mark) const
{
    CClientThread* client = ConnectedClient();
    if (client == nullptr || m_controller.GetSessionView().GetGeneration() != mark.generation) {
        return nullptr;
    }
    return client;
}

// Null whenever the controller is not connected, so callers need a single test.
CClientThread* CMainCommands::ConnectedClient() const
{
    return m_controller.IsConnected() ? m_controller.GetClient() : nullptr;
}

const UserValue* CMainCommands::FindUser(int32_t id) const
{
    return m_controller.GetSessionView().FindUser(id);
}

// The tree gives an id and the record is looked up afresh on each call. Null means either that no
// user is selected or that the session no longer knows the selected one.
const UserValue* CMainCommands::SelectedUser() const
{
    const std::optional<int> id = m_tree.GetSelectedUser();
    return id.has_value() ? FindUser(*id) : nullptr;
}

// Also null when the selected user is myself, for the commands that act on somebody else.
const UserValue* CMainCommands::SelectedOtherUser() const
{
    const UserValue* user = SelectedUser();
    return user != nullptr && user->id != m_controller.GetSessionView().GetMyId() ? user : nullptr;
}

void CMainCommands::Refresh()
{
    m_parent.UpdateCommandStates();
}

// ---- File ------------------------------------------------------------------------------------

void CMainCommands::HostManager()
{
    CHostManagerDlg dialog(m_settings, m_prompt, &m_parent);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // Reached only after the dialog was accepted, so cancelling it leaves the present session or
    // attempt running. The old one is ended before the new Connect.
    if (m_controller.IsConnecting() || m_controller.IsConnected()) {
        m_controller.Disconnect(m_controller.IsConnecting());
    }
    m_controller.Connect(dialog.GetHost());
}

// ---- Me --------------------------------------------------------------------------------------

void CMainCommands::ChangeNick()
{
    if (ConnectedClient() == nullptr) {
        return;
    }
    const SessionMark mark = MarkSession();
    CInputDlg dialog(m_prompt, "Change nickname", "New nickname", false, &m_parent);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // The nickname is the user's choice for the next connections even when this one ended.
    m_settings.Set(setting::kNickname, dialog.GetInput());
    // The client is fetched again here, because the one tested before the dialog may belong to a
    // session that has ended.
    if (CClientThread* client = ClientOfSession(mark)) {
        client->ChangeNick(dialog.GetInput());
    }
}

void CMainCommands::ChangeStatus()
{
    if (ConnectedClient() == nullptr) {
        return;
    }
    const SessionMark mark = MarkSession();
    // Used only to fill the dialog and not touched after exec, as the record can change while the
    // dialog's event loop runs.
    const UserValue& myself = m_controller.GetSessionView().GetMyself();
    CChangeStatusDlg dialog(myself.statusMode, myself.statusMessage, &m_parent);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    if (CClientThread* client = ClientOfSession(mark)) {
        // The client keeps it on myself and reports myself updated, which rebuilds the tree.
        client->ChangeStatus(dialog.GetStatusMode(), dialog.GetStatusMessage());
    }
}

void CMainCommands::AdminLogin()
{
    // Serves only the early test. After the dialog the client is fetched again through the mark.
    CClientThread* client = ConnectedClient();
    if (client == nullptr || m_controller.GetSessionView().IsAdmin()) {
        return;
    }
    const SessionMark mark = MarkSession();
    CInputDlg dialog(m_prompt, "Log in as admin", "Admin password of this server", true, &m_parent);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // Answered by AdminAccepted, or by an error the controller shows.
    if (CClientThread* current = ClientOfSession(mark)) {
        current->AdminLogin(dialog.GetInput());
    }
}

// ---- Users -----------------------------------------------------------------------------------

std::optional<LiveUserInfo> CMainCommands::ReadUserInfo(const SessionMark& mark, int32_t userId) const
{
    // Runs once before the information dialog opens and again on each of its refreshes, so the
    // session and the user are both checked every time. No value is returned once either is gone.
    CClientThread* client = ClientOfSession(mark);
    const UserValue* user = client != nullptr ? FindUser(userId) : nullptr;
    if (user == nullptr) {
        return std::nullopt;
    }
    UserInfoValues values;
    values.userId = user->id;
    values.nickname = user->nickname;
    values.address = user->address;
    values.soundPort = user->soundPort;
    values.bandMode = user->bandMode;
    values.forward = user->forward;
    // Mine is what my connection's handshake gave; another's what the server says of it.
    values.encryption = user->id == m_controller.GetSessionView().GetMyId()
                            ? EncryptionLineText(m_controller.GetConnectionSecurity())
                            : EncryptionLineText({user->encrypted, kEncryptedUserDescription, {}});
    // Without a sound entry for the user the packet figures keep their initial values, and the
    // rest is still shown.
    if (const std::optional<UserSound> sound = client->Voice().GetUserSound(user->id)) {
        values.packetsLost = sound->figures.lost;
        values.packetsReceived = sound->figures.received;
        // A negative cursor is shown as 0: max(-1, 0) gives 0.
        values.currentPacket = std::max(sound->figures.playCursor, 0);
    }
    return LiveUserInfo{MakeUserInfoTexts(values), MakePathTexts(client->GetPathFigures(user->id))};
}

void CMainCommands::ViewUserInfo()
{
    const UserValue* user = SelectedUser();
    const SessionMark mark = MarkSession();
    // No separate test for a connection is needed, since ReadUserInfo finds no client without one.
    // The user pointer is used here for its id alone, and the refreshes look the user up by that
    // id.
    const std::optional<LiveUserInfo> shown = user != nullptr ? ReadUserInfo(mark, user->id) : std::nullopt;
    if (!shown) {
        return;
    }
    CUserInfoDlg dialog(shown->info, shown->path, &m_parent);
    // Read again each second while open, through the session it was opened in.
    dialog.Follow([this, mark, id = user->id] { return ReadUserInfo(mark, id); });
    dialog.exec();
}

void CMainCommands::Messages()
{
    const UserValue* user = SelectedUser();
    if (ConnectedClient() == nullptr || user == nullptr) {
        return;
    }
    // Messages to myself are answered with a notice, and no message window is asked for.
    if (user->id == m_controller.GetSessionView().GetMyId()) {
        m_prompt.ShowMessage(kLonelyMessage);
        return;
    }
    // Does nothing when no handler has been set.
    if (m_openMessages) {
        m_openMessages(user->id);
    }
}

// A toggle: it asks for the opposite of the flag in the user's present record and leaves that
// record for the client's report to update.
void CMainCommands::ForwardThroughServer()
{
    CClientThread* client = ConnectedClient();
    const UserValue* user = SelectedOtherUser();
    if (client == nullptr || user == nullptr) {
        return;
    }
    // The client reports the user updated, with the new flag.
    client->SetUserForward(user->id, !user->forward);
}

// Toggles the mute in the voice part first, then copies the outcome to the session view, and last
// refreshes the tree entry and the command states.
void CMainCommands::Mute()
{
    CClientThread* client = ConnectedClient();
    const UserValue* user = SelectedOtherUser();
    if (client == nullptr || user == nullptr) {
        return;
    }
    const std::optional<UserSound> sound = client->Voice().GetUserSound(user->id);
    if (!sound.has_value() || sound->volume < 0) {
        return; // no sound of this user to mute on this machine
    }
    const int32_t id = user->id;
    client->Voice().SetUserMute(id, !sound->muted);
    // Read back instead of assuming the toggle took effect. If the user's sound has gone
    // meanwhile, or its volume is now negative, the view is set to not muted.
    const std::optional<UserSound> now = client->Voice().GetUserSound(id);
    m_controller.GetSessionView().SetMuted(id, now.has_value() && now->volume >= 0 && now->muted);
    m_tree.UpdateUser(id);
    Refresh();
}

void CMainCommands::Volume()
{
    CClientThread* client = ConnectedClient();
    const UserValue* user = SelectedOtherUser();
    if (client == nullptr || user == nullptr) {
        return;
    }
    const SessionMark mark = MarkSession();
    const int32_t id = user->id;
    const std::optional<UserSound> sound = client->Voice().GetUserSound(id);
    // A missing sound or a negative volume opens the dialog at 0.
    const int before = sound.has_value() && sound->volume >= 0 ? sound->volume : 0;
    // Every change goes through the id: a user who left meanwhile is not found, and a session
    // that ended does nothing.
    const auto apply = [this, mark, id](int volume) {
        // The mark is tested at each change, since the dialog can call this many times while the
        // session ends behind it.
        if (CClientThread* current = ClientOfSession(mark)) {
            current->Voice().SetUserVolume(id, volume);
        }
    };
    CUserVolumeDlg dialog(user->nickname, before, apply, &m_parent);
    dialog.exec();
    // The result of exec is not tested: however the dialog was closed, the volume it then reports
    // is applied.
    apply(dialog.GetVolume());
}

// Nothing is sent once the dialog closes, so this command needs no session mark.
void CMainCommands::ReadStatusMessage()
{
    const UserValue* user = SelectedOtherUser();
    if (ConnectedClient() == nullptr || user == nullptr) {
        return;
    }
    CUserStatusDlg dialog(user->nickname, user->statusMode, user->statusMessage, &m_parent);
    dialog.exec();
}

// No dialog comes between the lookup and the call, so both pointers can be used directly.
// KickAndBan has to look them up again.
void CMainCommands::Kick()
{
    CClientThread* client = ConnectedClient();
    const UserValue* user = SelectedOtherUser();
    if (client == nullptr || user == nullptr) {
        return;
    }
    client->KickUser(user->id);
}

void CMainCommands::KickAndBan()
{
    const UserValue* user = SelectedOtherUser();
    if (ConnectedClient() == nullptr || user == nullptr) {
        return;
    }
    const SessionMark mark = MarkSession();
    // Kept by value because the user's record may be gone after the dialog. The id is what the
    // later lookup and the kick go by.
    const int32_t id = user->id;
    CKickBanDlg dialog(user->nickname, &m_parent);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    CClientThread* client = ClientOfSession(mark);
    if (client == nullptr || FindUser(id) == nullptr) {
        return; // the session or the user went while the minutes were chosen
    }
    client->KickUser(id, dialog.GetMinutes());
}

// ---- Channels --------------------------------------------------------------------------------

void CMainCommands::CreateChannel()
{
    if (ConnectedClient() == nullptr) {
        return;
    }
    const SessionMark mark = MarkSession();
    const std::string parentPath = m_controller.GetSessionView().GetMyChannel().GetPath();
    CChannelDlg dialog(m_prompt, "Create channel", &m_parent);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    CClientThread* client = ClientOfSession(mark);
    if (client == nullptr || m_controller.GetSessionView().FindChannel(parentPath) == nullptr) {
        return; // the session or the channel to create it in went while the dialog was open
    }
    // Creating uses the same client call as joining. This is the one place that passes a topic,
    // whereas Join leaves it empty.
    client->JoinChannel(parentPath + dialog.GetName(), dialog.GetPassword(), dialog.GetTopic());
}

// Only picks the path. Join itself tests the connection and whether the channel still exists.
void CMainCommands::JoinChannel()
{
    if (const std::optional<std::string> path = m_tree.GetSelectedChannel()) {
        Join(*path);
    }
}

// Does nothing for a user who has left or who is already in my channel.
void CMainCommands::JoinChannelOf(int32_t userId)
{
    const UserValue* user = m_controller.GetSessionView().FindUser(userId);
    if (user != nullptr && !m_controller.GetSessionView().IsInMyChannel(userId)) {
        Join(std::string(user->channelPath)); // a copy: the dialog may outlive the record
    }
}

void CMainCommands::Join(const std::string& path)
{
    CClientThread* client = ConnectedClient();
    if (client == nullptr) {
        return;
    }
    const SessionChannel* channel = m_controller.GetSessionView().FindChannel(path);
    if (channel == nullptr || path == m_controller.GetSessionView().GetMyChannel().GetPath()) {
        return;
    }
    // An open channel is joined at once, with no dialog and therefore no mark.
    if (!channel->value.isProtected) {
        client->JoinChannel(path, "", "");
        return;
    }
    const SessionMark mark = MarkSession();
    CInputDlg dialog(m_prompt, "Channel password", "Enter password", true, &m_parent);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // The channel pointer from before the dialog is not used again; the path is looked up afresh.
    // This matters because CreateChannel makes channels with the same JoinChannel call, so a path
    // that has vanished must not be sent as if it were still there.
    client = ClientOfSession(mark);
    if (client == nullptr || m_controller.GetSessionView().FindChannel(path) == nullptr) {
        return; // the session or the channel went while the password was typed
    }
    client->JoinChannel(path, dialog.GetInput(), "");
}

void CMainCommands::ViewChannelInfo()
{
    const std::optional<std::string> path = m_tree.GetSelectedChannel();
    if (ConnectedClient() == nullptr || !path.has_value()) {
        return;
    }
    const CSessionView& view = m_controller.GetSessionView();
    const SessionChannel* channel = view.FindChannel(*path);
    if (channel == nullptr) {
        return;
    }
    // The operators are resolved to nicknames by id, so the channel's user records are reduced to
    // a map from id to nickname. My own id and nickname are passed beside it.
    std::map<int32_t, std::string> users;
    for (const auto& [id, user] : channel->users) {
        users.emplace(id, user.nickname);
    }
    const std::string operators = JoinOperatorNicknames(
        OperatorNicknames(channel->value.operators, users, view.GetMyId(), view.GetMyself().nickname));
    // Shows the values as they are at opening. Unlike ViewUserInfo, it hands the dialog no
    // function for reading them again.
    CChannelInfoDlg dialog(channel->name, channel->value.topic, channel->value.isProtected, operators,
                           &m_parent);
    dialog.exec();
}

void CMainCommands::MuteAll()
{
    CClientThread* client = ConnectedClient();
    if (client == nullptr) {
        return;
    }
    client->Voice().SetMuteAll(!client->Voice().GetMuteAll());
    // The view takes the value read back from the voice part, so the two agree whatever the toggle
    // did.
    m_controller.GetSessionView().SetMuteAll(client->Voice().GetMuteAll());
    // Refreshes the marks of the tree as a whole, where Mute updates one user's entry.
    m_tree.UpdateMutedMarks();
    Refresh();
}

void CMainCommands::DeleteChannel()
{
    // Holds its own copy of the path, so the question and the deletion name the same channel even
    // if the selection changes while the question is open.
    const std::optional<std::string> path = m_tree.GetSelectedChannel();
    if (ConnectedClient() == nullptr || !path.has_value() ||
        m_controller.GetSessionView().FindChannel(*path) == nullptr) {
        return;
    }
    // The question waits for the user just as a dialog does, so the session is marked first and a
    // yes given after it ended deletes nothing.
    const SessionMark mark = MarkSession();
    if (!m_prompt.AskYesNo(DeleteChannelQuestion(*path))) {
        return;
    }
    if (CClientThread* client = ClientOfSession(mark)) {
        // The server moves its users to the root and reports each channel removed.
        client->DeleteChannel(*path);
    }
}

} // namespace parlavox
