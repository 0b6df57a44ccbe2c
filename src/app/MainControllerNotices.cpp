// The main window's reaction to every notice of the client, the hosted server and the audio.

#include "app/MainController.h"

#include <pwd.h>
#include <unistd.h>

#include "audio/Playback.h"
#include "client/ClientThread.h"
#include "common/Prompt.h"
#include "gui/ChannelTree.h"
#include "gui/ChatPane.h"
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
void CMainController::ShowFailure(const char* text, const std::string& cause)
{
    std::string message = text;
    if (!cause.empty()) {
        message += "\n\n" + cause;
    }
    m_prompt.ShowMessage(message, PromptIcon::Error);
}

void CMainController::AskAboutServerKey(const ServerKeyQuestion& question)
{
    // The user takes his time: the connect's time-out starts again after the answer.
    m_connectTimer.stop();
    const uint64_t generation = m_client->GetGeneration();
    const bool trust = m_prompt.AskTrustServerKey(question);
    // The question's loop may have delivered the end of the session (or a new one).
    if (!m_client || m_client->GetGeneration() != generation || !m_connecting) {
        return;
    }
    if (trust) {
        m_connectTimer.start(static_cast<int>(m_environment.timing.connectTimeout));
    }
    m_client->AnswerServerKey(trust);
}

void CMainController::ShowCommandError(int number)
{
    // One box at a time: errors that come while it is open (its loop delivers them) go to the
    // status bar instead of a box over the box.
    if (m_commandErrorShown) {
        m_window.ShowStatusMessage(ErrorSentence(number));
    } else {
        m_commandErrorShown = true;
        ShowMessage(ErrorSentence(number).c_str());
        m_commandErrorShown = false;
    }
    if (number == ERR_WRONG_SERVER_PASSWORD) {
        Disconnect(false);
    }
}

void CMainController::OnNotice(const Notice& notice)
{
    if (const auto* failed = notice.Get<ServerStartFailed>()) {
        // Only the server that runs now counts; one that was stopped or replaced says nothing.
        if (!m_server || notice.generation != m_server->Core().GetGeneration()) {
            return;
        }
        ShowFailure("Failed to start server", failed->text);
        EndServer(std::move(m_server));
        m_hosting = false;
        m_window.StateChanged();
        return;
    }
    if (const auto* key = notice.Get<HotKeyEvent>()) {
        m_pushToTalk->OnHotKey(*key);
        return;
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
    std::visit(
        Overloaded{
            [this](const ConnectionLost&) { OnSessionEnded(SessionEnd::Lost); },
            [this](const ConnectFailed& failed) {
                // A server refused for its key or its lack of encryption is the same at every try.
                if (m_connecting && m_reconnect.IsTrying() && !IsServerIdentityRefusal(failed.reason)) {
                    EndSession(true);
                    OnReconnectTryFailed(); // the retries say it in the status bar, not in a box each time
                } else if (m_connecting) {
                    Disconnect(true);
                    // A socket of this machine that could not be opened was reported as it happened.
                    ShowFailure("Failed to connect to server",
                                failed.reason == "socket" ? std::string() : failed.text);
                }
            },
            [this](const Connected& connected) {
                m_connected = true;
                m_connecting = false;
                m_security = ConnectionSecurity{connected.encrypted, connected.encryption, connected.fingerprint};
                m_window.ShowConnectionSecurity(&m_security);
                // The host entries keep the key the connection was made with (pinned or trusted).
                if (!connected.fingerprint.empty()) {
                    m_settings.SetHostFingerprint(m_sessionHost, connected.fingerprint);
                }
                m_client->Login(LoginNickname(m_settings.Get(setting::kNickname)), m_sessionPassword);
                m_connectTimer.stop();
                m_window.StateChanged();
            },
            [this](const UserAdded& added) {
                m_tree.UpdateUser(added.user.id);
                m_window.PlayEventSound(EventSound::NewUser);
            },
            [this](const UserUpdated& updated) {
                m_tree.UpdateUser(updated.user.id);
                m_window.StateChanged();
            },
            [this](const MyselfUpdated& updated) {
                m_tree.UpdateUser(updated.myself.id);
                m_window.StateChanged();
            },
            [this](const UserRemoved& removed) {
                m_tree.UpdateUser(removed.user.id);
                m_window.PlayEventSound(EventSound::RemovedUser);
                // Seeing everyone, a user who leaves my channel is still there to write to:
                // its conversation ends when it leaves the server (PresenceGone).
                if (!SeesEveryone())
                    m_window.UserLeft(removed.user);
                m_window.StateChanged();
            },
            [this](const PresenceChanged& changed) { m_tree.UpdateUser(changed.user.id); },
            [this](const PresenceGone& gone) {
                m_tree.UpdateUser(gone.user.id);
                m_window.UserLeft(gone.user);
                m_window.StateChanged();
            },
            [this](
                const OneOf<Accepted, ChannelsAdded, ChannelUpdated, ChannelRemoved, ChannelJoined> auto&) {
                if (!m_loggedIn && m_view.IsLoggedIn()) {
                    OnLoggedIn();
                }
                m_tree.ScheduleRebuild();
                MarkMyselfTalking();
                m_window.StateChanged();
            },
            [this](const ServerQuit&) { OnSessionEnded(SessionEnd::ServerStopped); },
            [this](const CommandError& error) { ShowCommandError(error.number); },
            [this](const ServerMessage& message) {
                m_window.ShowServerMessage(m_view.GetServerName(), message.text);
            },
            [this](const JoinHeld& held) { m_window.ShowStatusNotice(held.text); },
            [this](const MessageReceived& received) {
                m_window.PlayEventSound(EventSound::NewMessage);
                if (!m_window.OfferMessage(received)) {
                    m_tree.SetUserUnread(received.message.senderId, true);
                }
            },
            [this](const Kicked&) {
                Disconnect(true);
                m_window.PlayEventSound(EventSound::ServerLost);
                ShowMessage("You were kicked from the server");
            },
            [this](const ServerUpdated&) { m_tree.UpdateServerName(); },
            [this](const AdminAccepted&) {
                m_window.ShowStatusMessage("You are logged in as admin of this server");
                m_window.StateChanged();
            },
            [this](const PlaybackFailed& failure) {
                // Once per session and cause: on a busy server every user beyond the sound channels
                // fails alike, and a box for each would stack hundreds of modal boxes.
                if (!failure.text.empty() && m_playbackFailuresShown.insert(failure.text).second) {
                    m_prompt.ShowMessage(failure.text, PromptIcon::Warning);
                }
            },
            [this](const VuLevel& level) { m_window.ShowVuLevel(level.level); },
            [this](const VoiceStarted&) {
                // Kept also while connecting: a voice that began before the login shows once it is in.
                m_voiceTransmitting = true;
                if (m_connected) {
                    m_tree.SetUserTalking(m_view.GetMyId(), true);
                }
            },
            [this](const VoiceStopped&) {
                if (m_connected && !IsHotKeyEngaged()) {
                    m_tree.SetUserTalking(m_view.GetMyId(), false);
                }
                m_voiceTransmitting = false;
            },
            [this](const UserTalking& talking) { m_tree.SetUserTalking(talking.id, true); },
            [this](const UserSilent& silent) { m_tree.SetUserTalking(silent.id, false); },
            [this](const UserUnheard& unheard) {
                const UserValue* user = m_view.FindUser(unheard.id);
                m_window.ShowStatusMessage(
                    CPlayback::UnheardText(user != nullptr ? user->nickname : std::string()));
            },
            [this](const ServerKeyQuestion& question) { AskAboutServerKey(question); },
            [this](const ServerKeyNotKept& notKept) { m_window.ShowStatusNotice(notKept.text); },
            [this](const ChannelMessage& message) {
                m_window.ChannelChatChanged();
                if (!message.history && message.from != m_view.GetMyId()) {
                    m_window.PlayEventSound(EventSound::ChannelMessage);
                }
            },
            [this](const ChannelHistoryCleared&) { m_window.ChannelChatChanged(); },
            [this](const ChannelMessageSent& sent) {
                if (sent.missed > 0) {
                    m_window.ShowStatusMessage(ChatMissedText(sent.delivered, sent.missed));
                }
            },
            [](const OneOf<ServerStartFailed, HotKeyEvent> auto&) {}, // not of a session: OnNotice took them
        },
        notice.event);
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
