#pragma once

#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/HostingPortMap.h"
#include "app/PushToTalk.h"
#include "app/QueuedNoticeSink.h"
#include "app/ServerStopper.h"
#include "client/ReconnectSchedule.h"
#include "client/SessionView.h"
#include "common/Clock.h"
#include "common/Notice.h"
#include "common/Timing.h"
#include "gui/EncryptionTexts.h"
#include "server/ServerOptions.h"
#include "settings/HostEntry.h"
#include "settings/HotKey.h"

namespace parlavox {

class CClientThread;
class CServerThread;
class CSettingsFile;
class IDeviceBackend;
class IPrompt;
class ITreeView;

// The sounds the window plays on events.
enum class EventSound { NewUser, RemovedUser, NewMessage, ServerLost, HotKeyPressed, ChannelMessage };

// What the controller asks of the window. Thread contract: the user-interface thread.
class IMainView {
public:
    virtual ~IMainView() = default;
    virtual int GetMasterVolume() const = 0; // 0..255
    virtual int GetVoiceLevel() const = 0;   // 0..20
    virtual void ShowVoiceLevel(bool shown) = 0;
    virtual void ShowVuLevel(int level) = 0;
    virtual void ShowStatistics(const std::string& text) = 0;
    // A passing message in the status bar (8-bit text as the session has it).
    virtual void ShowStatusMessage(const std::string& text) = 0;
    // How the last session ended and the retries ("Connection lost at 18:02:11", "Reconnecting
    // in 4 s"), one line each; empty when there is nothing to say.
    virtual void ShowSessionStatus(const std::vector<std::string>& lines) = 0;
    // Something the command states depend on changed.
    virtual void StateChanged() = 0;
    virtual void PlayEventSound(EventSound sound) = 0;
    // A message arrived; true when an open messages window for the sender took it.
    virtual bool OfferMessage(const MessageReceived& message) = 0;
    // A user left: an open messages window for the user can no longer send.
    virtual void UserLeft(const UserValue& user) = 0;
    // A line the server said about itself (its welcome): in the status bar and in the server
    // messages the user can read again.
    virtual void ShowServerMessage(const std::string& serverName, const std::string& text) = 0;
    // A passing word in the status bar (why an answer is slow).
    virtual void ShowStatusNotice(const std::string& text) = 0;
    // The connection's encryption in the status bar; null while there is no connection.
    virtual void ShowConnectionSecurity(const ConnectionSecurity* security) = 0;
    // The chat of my channel in the session view changed.
    virtual void ChannelChatChanged() = 0;
};

// What the controller is given besides the window and the settings.
struct ControllerEnvironment {
    Timing timing = Timing::Default();
    IClock* clock = nullptr; // null: the steady clock
    // The sound device of every connection; null: the system's.
    std::shared_ptr<IDeviceBackend> soundDevice;
    // Where hosting looks for the router to open its ports (its timing is `timing`); tests
    // name a fake router.
    PortMapOptions portMap;
    // The keyboard and the recording-input switch of push-to-talk; default: the session's.
    PushToTalkEnvironment pushToTalk;
    // The hosted server's configuration file (server.conf in the data folder): its permanent
    // channels, maximum users and welcome text apply when hosting; the name, password and
    // ports stay those of the settings. Empty, or no such file: none of them.
    std::filesystem::path serverConfigFile;
    // The pins of the servers' keys ("known-servers" in the data folder). Empty: none are kept.
    std::filesystem::path knownServersFile;
    // Where hosting keeps the key and certificate it makes for TLS (the data folder), unless the
    // configuration file names certificate-file and key-file. Empty: hosting offers no TLS.
    std::filesystem::path identityFolder;
};

// The main window's logic: its connection state (Idle, Connecting, Connected) and hosting,
// the connect and disconnect routines, the hosted server, the reaction to every notice, the
// statistics and connect time-out timers, host files, and the closing steps. It owns the client
// and the server and the session view the tree shows.
//
// Notices reach it through GetNoticeSink, which queues them to the user-interface thread.
// Each notice is checked against the session it belongs to: a notice of a client or server
// that was dropped or replaced does nothing.
//
// Thread contract: the user-interface thread only (the notice sink excepted).
class CMainController {
public:
    CMainController(CSettingsFile& settings, IPrompt& prompt, IMainView& view, ITreeView& tree,
                    ControllerEnvironment environment = {});
    ~CMainController();
    CMainController(const CMainController&) = delete;
    CMainController& operator=(const CMainController&) = delete;

    INoticeSink& GetNoticeSink() { return m_sink; }
    // One notice, on the user-interface thread (the sink delivers here).
    void OnNotice(const Notice& notice);

    // --- Routines ---
    // Connects to the host; false (without a message) when the entry is not usable, the sound
    // system cannot start or the client's thread cannot run. Ends the retries of a lost session.
    bool Connect(const HostEntry& host);
    // Ends the session and the retries of a lost one.
    void Disconnect(bool skipQuit);
    void StartHosting();
    void StopHosting();
    void ApplyVoiceActivation(bool on);
    void ApplyPushToTalk(bool on, const HotKey& hotKey);

    // --- Start-up (the steps the controller does of the window's initialisation) ---
    void ReadModesFromSettings();
    void HostOnStartupIfAsked();
    // With `auto-connect` on, a latest host and no host file waiting.
    void AutoConnectIfAsked(bool hostFilePending);

    // --- Commands ---
    // Connect / Disconnect: when idle, `chooseHost` asks the user (the connect dialog) and
    // fills the entry; the entry is remembered among the latest hosts whether or not the
    // connection could start.
    void ConnectCommand(
        const std::function<bool(const std::vector<HostEntry>& hosts, HostEntry& chosen)>& chooseHost);
    void HostingCommand();
    void VoiceActivatedCommand();
    // Opens a host entry file (dropped, handed over, or named on the command line).
    void OpenHostFile(const std::filesystem::path& file);
    void SetPendingHostFile(std::string file) { m_pendingHostFile = std::move(file); }
    const std::string& GetPendingHostFile() const { return m_pendingHostFile; }
    // Opens the pending host file, if any, and forgets it.
    void OpenPendingHostFile();

    // --- Sliders ---
    void OnMasterVolumeChanged(int position);
    void OnVoiceLevelChanged(int position);

    // --- Closing: disconnects (quit only when connected), stops hosting with a bounded wait
    // and writes the modes back. Harmless to repeat. ---
    void Close();

    // --- State ---
    bool IsConnecting() const { return m_connecting; }
    bool IsConnected() const { return m_connected; }
    // A lost session is being tried again (waiting for the next try, or trying).
    bool IsReconnecting() const { return m_reconnect.IsActive(); }
    // Tries since the session was lost.
    int GetReconnectTries() const { return m_reconnect.GetTries(); }
    // What ShowSessionStatus was last given.
    const std::vector<std::string>& GetSessionStatus() const { return m_sessionStatus; }
    bool IsHosting() const { return m_hosting; }
    // The fingerprint of the key the hosted server shows (made in the identity folder when it
    // is not there yet), for the users to compare; the Failure says why there is none. Empty
    // without an identity folder.
    Result<std::string> GetHostingFingerprint() const;
    bool IsVoiceActivated() const { return m_voiceActivated; }
    bool IsPushToTalk() const { return m_pushToTalk->IsOn(); }
    bool IsHotKeyEngaged() const { return m_pushToTalk->IsEngaged(); }
    CWindowPushToTalk& GetPushToTalk() { return *m_pushToTalk; }
    // What the controller runs with (the sound device, the mixer of push-to-talk), for the
    // Preferences pages that test and list them.
    const ControllerEnvironment& GetEnvironment() const { return m_environment; }
    bool IsVoiceTransmitting() const { return m_voiceTransmitting; }
    const std::string& GetSessionPassword() const { return m_sessionPassword; }
    const std::string& GetStatisticsText() const { return m_statisticsText; }
    const CSessionView& GetSessionView() const { return m_view; }
    // How the connection is encrypted, as its Connected said; not encrypted while none is up.
    const ConnectionSecurity& GetConnectionSecurity() const { return m_security; }
    CSessionView& GetSessionView() { return m_view; }
    CClientThread* GetClient() const { return m_client.get(); }
    // The session shows the users of every channel (the client uses ext::AllUsers).
    bool SeesEveryone() const;
    CServerThread* GetServer() const { return m_server.get(); }
    // A server stopped a moment ago has not ended yet (its ports are still taken).
    bool IsStoppingHosting() const { return m_serverStopper.IsStopping(); }
    // The router port mapping of the hosted server (the `hosting/map-ports` setting).
    CHostingPortMap& GetPortMap() { return m_portMap; }
    bool IsStatisticsTimerActive() const { return m_statisticsTimer.isActive(); }
    bool IsConnectTimerActive() const { return m_connectTimer.isActive(); }
    bool IsReconnectTimerActive() const { return m_reconnectTimer.isActive(); }

    // --- Timers (public so that tests can fire them) ---
    void OnStatisticsTick();
    void OnConnectTimeout();
    // The retries' timer: starts the try that is due, or shows the seconds left.
    void OnReconnectTimer();

private:
    enum class SessionEnd { Lost, ServerStopped };

    // The connect routine, without touching the retries.
    bool StartConnection(const HostEntry& host);
    // The disconnect routine, without touching the retries.
    void EndSession(bool skipQuit);
    void OnSessionNotice(const Notice& notice);
    // The server or the connection ended a session: says so, and tries again when asked to.
    void OnSessionEnded(SessionEnd how);
    // A try of the retries did not bring the session back.
    void OnReconnectTryFailed();
    void StopReconnecting();
    // The session's login was accepted.
    void OnLoggedIn();
    void UpdateSessionStatus();
    void EmptyTree();
    void MarkMyselfTalking();
    void ShowMessage(const char* text, bool error = false);
    // The server's key changed, or its encryption is gone: the user decides, the connection
    // waits for the answer (and its time-out with it).
    void AskAboutServerKey(const ServerKeyQuestion& question);
    // The sentence of an error the user's own command caused; 300 also ends the session.
    void ShowCommandError(int number);
    void ShowFailure(const char* text, const std::string& cause);
    // The most recent latest host, if there is one.
    std::optional<HostEntry> LatestHost() const;
    std::vector<HostEntry> LatestHostsMostRecentFirst() const;
    void EndClient(std::unique_ptr<CClientThread> client, bool sendQuit);
    // Hands the server to the stopper; the command states change again once it has ended.
    void EndServer(std::unique_ptr<CServerThread> server);

    CSettingsFile& m_settings;
    IPrompt& m_prompt;
    IMainView& m_window;
    ITreeView& m_tree;
    const ControllerEnvironment m_environment;

    // State of the window (user-interface thread).
    bool m_hosting = false;
    bool m_connecting = false;
    bool m_connected = false;
    bool m_loggedIn = false; // the session's login was accepted
    bool m_voiceActivated = false;
    bool m_voiceTransmitting = false;
    std::string m_sessionPassword;
    HostEntry m_sessionHost; // the host of the session being made or up
    ConnectionSecurity m_security;
    uint32_t m_previousRxBytes = 0;
    uint32_t m_previousTxBytes = 0;
    std::string m_statisticsText;
    int m_lastMasterVolume = -1;
    std::string m_pendingHostFile;
    std::set<std::string> m_playbackFailuresShown; // the texts of PlaybackFailed this session
    bool m_commandErrorShown = false;              // a command error's box is open
    std::string m_sessionEnd; // "Connection lost at 18:02:11", "Reconnected at ..."; empty: nothing
    std::vector<std::string> m_sessionStatus;
    CReconnectSchedule m_reconnect;

    CSessionView m_view;
    std::unique_ptr<CClientThread> m_client;
    std::unique_ptr<CServerThread> m_server;
    CHostingPortMap m_portMap;

    QTimer m_statisticsTimer; // TIMER_STATISTICS
    QTimer m_connectTimer;    // TIMER_CONNECT_TIMEOUT
    QTimer m_reconnectTimer;  // the next try of a lost session, or the next second of the wait
    // Declared after the rest: destroyed first, so no notice is delivered to a half-destroyed
    // controller.
    CQueuedNoticeSink m_sink;
    // Its key sources post to m_sink: destroyed (and so stopped) before it.
    std::unique_ptr<CWindowPushToTalk> m_pushToTalk;
    // Servers still ending; destroyed first, waiting for them, so none outlives the controller.
    CServerStopper m_serverStopper;
};

// The nickname to log in with: the `nickname` setting, or while it is empty the name of this
// user's account.
std::string LoginNickname(const std::string& configured);

// "RX: %.2fKB TX: %.2fKB" of the bytes since the last tick, each difference taken modulo 2^32
// and divided as floating point.
std::string FormatStatistics(uint32_t rxNow, uint32_t rxBefore, uint32_t txNow, uint32_t txBefore);

// What a hosted server takes from its configuration file besides name, password and ports:
// nothing when the file does not exist; no value, with the file's line and fault in `error`,
// when it cannot be used.
std::optional<ServerSettings> ReadHostingExtras(const std::filesystem::path& configFile,
                                                const std::filesystem::path& identityFolder,
                                                std::string& error);

} // namespace parlavox
