// The main window's reaction to every notice of the client, the hosted server and the audio.

#include "app/MainController.h"

#include <pwd.h>
#include <unistd.h>

#include "audio/Playback.h"
#include "client/ClientThread.h"
#include "common/Prompt.h"
#include "gui/ChannelTree.h"
#include "protocol/ErrorNumbers.h"
#include "server/ServerThread.h"
#include "settings/SettingsFile.h"

namespace parlavox {

std::string LoginNickname(const std::string& configured)
{
    if (!configured.empty()) {
        return configured;
    }
    // Nobody has chosen a nickname yet (a first start): the others see the account's name
    // rather than a blank line in their tree.
    if (const passwd* account = ::getpwuid(::getuid());
        account != nullptr && account->pw_name != nullptr && account->pw_name[0] != '\0') {
        return account->pw_name;
    }
    return "Parlavox user";
}

// One box: the window's text, and below it what the client or server knew of the cause.
void CMainController::ShowFailure(const char* text, const FailureValue* failure)
{
    std::string message = text;
    if (failure != nullptr && !failure->text.empty()) {
        message += "\n\n" + failure->text;
    }
    m_prompt.ShowMessage(message, PromptIcon::Error);
}

void CMainController::ShowCommandError(int number)
{
    ShowMessage(ErrorSentence(number).c_str());
    if (number == ERR_WRONG_SERVER_PASSWORD) {
        Disconnect(false);
    }
}

void CMainController::OnNotice(const Notice& notice)
{
    switch (notice.message) {
    case UM_SERVER_START_FAILED:
        // Only the server that runs now counts; one that was stopped or replaced says nothing.
        if (!m_server || notice.generation != m_server->GetGeneration()) {
            return;
        }
        ShowFailure("Failed to start server", notice.Get<FailureValue>());
        EndServer(std::move(m_server));
        m_hosting = false;
        m_window.StateChanged();
        return;
    case UM_OPEN_HOST_FILE:
        OpenPendingHostFile();
        return;
    case UM_MESSAGES_CLOSED:
        if (const auto* user = notice.Get<UserIdValue>()) {
            m_tree.SetUserUnread(user->id, false);
        }
        return;
    case UM_HOTKEY:
        if (const auto* key = notice.Get<HotKeyValue>()) {
            m_pushToTalk->OnHotKey(*key);
        }
        return;
    case UM_TRAY_NOTIFY:
        return;
    default:
        break;
    }
    // Everything else belongs to a client's session: only the client that runs now counts.
    if (!m_client || notice.generation != m_client->GetGeneration()) {
        return;
    }
    if (!m_view.Apply(notice)) {
        return;
    }
    OnSessionNotice(notice);
}

void CMainController::OnSessionNotice(const Notice& notice)
{
    switch (notice.message) {
    case UM_CONNECTION_LOST:
        OnSessionEnded(SessionEnd::Lost);
        break;
    case UM_CONNECT_FAILED:
        if (m_connecting && m_reconnect.IsTrying()) {
            EndSession(true);
            OnReconnectTryFailed(); // the retries say it in the status bar, not in a box each time
        } else if (m_connecting) {
            Disconnect(true);
            const FailureValue* failure = notice.Get<FailureValue>();
            // A socket of this machine that could not be opened was reported as it happened.
            ShowFailure("Failed to connect to server",
                        failure != nullptr && failure->reason == "socket" ? nullptr : failure);
        }
        break;
    case UM_CONNECTED:
        m_connected = true;
        m_connecting = false;
        m_client->Login(LoginNickname(m_settings.Get(setting::kNickname)), m_sessionPassword);
        m_connectTimer.stop();
        m_window.StateChanged();
        break;
    case UM_USER_ADDED:
        UpdateUserItem(notice);
        m_window.PlayEventSound(EventSound::NewUser);
        break;
    case UM_USER_UPDATED:
        UpdateUserItem(notice);
        m_window.StateChanged();
        break;
    case UM_CHANNELS_CHANGED:
        if (!m_loggedIn && m_view.IsLoggedIn()) {
            OnLoggedIn();
        }
        m_tree.ScheduleRebuild();
        MarkMyselfTalking();
        m_window.StateChanged();
        break;
    case UM_USER_REMOVED:
        UpdateUserItem(notice);
        m_window.PlayEventSound(EventSound::RemovedUser);
        if (const auto* user = notice.Get<UserValue>()) {
            m_window.UserLeft(*user);
        }
        m_window.StateChanged();
        break;
    case UM_SERVER_QUIT:
        OnSessionEnded(SessionEnd::ServerStopped);
        break;
    case UM_COMMAND_ERROR: {
        const auto* error = notice.Get<ErrorValue>();
        if (error == nullptr) {
            break;
        }
        ShowCommandError(error->number);
        break;
    }
    case UM_SERVER_MESSAGE:
        if (const auto* message = notice.Get<TextValue>()) {
            m_window.ShowServerMessage(m_view.GetServerName(), message->text);
        }
        break;
    case UM_JOIN_HELD:
        if (const auto* why = notice.Get<TextValue>()) {
            m_window.ShowStatusNotice(why->text);
        }
        break;
    case UM_MESSAGE_RECEIVED:
        m_window.PlayEventSound(EventSound::NewMessage);
        if (const auto* message = notice.Get<MessageValue>()) {
            if (!m_window.OfferMessage(*message)) {
                m_tree.SetUserUnread(message->message.senderId, true);
            }
        }
        break;
    case UM_KICKED:
        Disconnect(true);
        m_window.PlayEventSound(EventSound::ServerLost);
        ShowMessage("You were kicked from the server");
        break;
    case UM_SERVER_UPDATED:
        m_tree.UpdateServerName();
        break;
    case UM_ADMIN_ACCEPTED:
        m_window.ShowStatusMessage("You are logged in as admin of this server");
        m_window.StateChanged();
        break;
    case UM_PLAYBACK_FAILED:
        // Once per session and cause: on a busy server every user beyond the sound channels
        // fails alike, and a box for each would stack hundreds of modal boxes.
        if (const auto* failure = notice.Get<FailureValue>();
            failure != nullptr && !failure->text.empty() && m_playbackFailuresShown.insert(failure->text).second) {
            m_prompt.ShowMessage(failure->text, PromptIcon::Warning);
        }
        break;
    case UM_VU_LEVEL:
        if (const auto* level = notice.Get<LevelValue>()) {
            m_window.ShowVuLevel(level->level);
        }
        break;
    case UM_VOICE_STARTED:
        // Kept also while connecting: a voice that began before the login shows once it is in.
        m_voiceTransmitting = true;
        if (m_connected) {
            m_tree.SetUserTalking(m_view.GetMyId(), true);
        }
        break;
    case UM_VOICE_STOPPED:
        if (m_connected && !IsHotKeyEngaged()) {
            m_tree.SetUserTalking(m_view.GetMyId(), false);
        }
        m_voiceTransmitting = false;
        break;
    case UM_USER_TALKING:
    case UM_USER_SILENT:
        if (const auto* user = notice.Get<UserIdValue>()) {
            m_tree.SetUserTalking(user->id, notice.message == UM_USER_TALKING);
        }
        break;
    case UM_USER_UNHEARD:
        if (const auto* unheard = notice.Get<UserIdValue>()) {
            const UserValue* user = m_view.FindUser(unheard->id);
            m_window.ShowStatusMessage(
                CPlayback::UnheardText(user != nullptr ? user->nickname : std::string()));
        }
        break;
    default:
        break;
    }
}

// The user of an added, updated or removed notice: only its item follows the view.
void CMainController::UpdateUserItem(const Notice& notice)
{
    if (const auto* myself = notice.Get<MyselfValue>()) {
        m_tree.UpdateUser(myself->user.id);
    } else if (const auto* user = notice.Get<UserValue>()) {
        m_tree.UpdateUser(user->id);
    }
}

// My own voice is the voice gate's or the push-to-talk key's, not the view's: the tree is told
// again whenever it may build my item anew, so I am never shown silent while I talk.
void CMainController::MarkMyselfTalking()
{
    if (m_connected && (m_voiceTransmitting || IsHotKeyEngaged())) {
        m_tree.SetUserTalking(m_view.GetMyId(), true);
    }
}

} // namespace parlavox
