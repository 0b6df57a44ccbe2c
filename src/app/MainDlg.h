#pragma once

#include <QRect>

#include <filesystem>
#include <memory>
#include <string>

#include "app/CommandTable.h"
#include "app/HandOverBlock.h"
#include "app/MainController.h"
#include "common/Timing.h"
#include "gui/frame/CommandWindow.h"

class QLabel;
class QMenu;
class QProgressBar;
class QSlider;

namespace parlavox {

class CThemedPicture;
class CChannelTree;
class CChatPane;
class CEventSounds;
class CMessageBoxPrompt;
class CMessagesWindows;
class CMainCommands;
class CServerMessagesDlg;
class CSettingsFile;
class IDeviceBackend;
class IPrompt;
class ITrayIcon;
class CQtTrayIcon;
class CSystemTray;

// What the main window runs with.
struct MainEnvironment {
    // Holds "Parlavox.xml", the password key and the legacy INI file.
    std::filesystem::path dataFolder;
    Timing timing = Timing::Default();
    IClock* clock = nullptr; // null: the steady clock
    // Null: message boxes over the window. Tests answer from a script.
    IPrompt* prompt = nullptr;
    // The sound device of every connection; null: the system's (PortAudio).
    std::shared_ptr<IDeviceBackend> soundDevice;
    // A host entry file to open once the window is up (the command line's).
    std::string pendingHostFile;
    // Where hosting looks for the router to open its ports; tests name a fake router.
    PortMapOptions portMap;
    // The keyboard and the recording-input switch of push-to-talk; default: the session's.
    PushToTalkEnvironment pushToTalk;
    // The output of the event sounds, apart from the sessions'. Null: the system's, or a
    // virtual device without a speaker when `soundDevice` is given (virtual sound).
    std::shared_ptr<IDeviceBackend> eventSoundDevice;
    // The notification area's icon; null: the desktop's (tests give a stand-in).
    ITrayIcon* trayIcon = nullptr;
};

// The program's main window: menu, toolbar, status bar, the channel tree, the VU meter and the
// master volume and voice-activation sliders. It is thin: its logic is the controller's; the
// window shows what the controller says and hands it the user's commands.
//
// Its parts are split by job: MainDlg.cpp (construction, initialisation, closing, window
// events), MainDlgLayout.cpp (controls, and the menus and toolbar from the command table),
// MainDlgCommands.cpp (the commands made actions, and what each does), MainDlgView.cpp (what
// the controller asks of the window).
//
// Thread contract: the user-interface thread only.
class CMainDlg : public CCommandWindow, public IMainView {
    Q_OBJECT
public:
    explicit CMainDlg(MainEnvironment environment, QWidget* parent = nullptr);
    ~CMainDlg() override;

    // The window's initialisation, in its order: settings (with the legacy import), modes and
    // sliders, title, hosting on start-up, auto-connect, placement, the pending host file.
    void Initialise();
    // The closing steps: disconnect, stop hosting, write the modes, the sliders and the
    // placement. They run once; later calls (closing the window, the destructor) do nothing.
    void RunClosing();
    // Exit, and SIGINT/SIGTERM: the closing steps, the window closes and the event loop ends,
    // whatever state the window is in (shown, minimized, hidden in the tray).
    void EndProgram();
    // A hand-over block from a later start of the program.
    void OnHandOverBlock(const HandOverBlock& block);
    // A file dropped on the window (or handed over): opened once the window is free.
    void OpenHostFileLater(const std::string& file);

signals:
    // A host file waits in the controller (SetPendingHostFile); it opens from the event loop.
    void HostFileWaiting();

public:
    CMainController& GetController() { return *m_controller; }
    // What the commands beyond Connect, hosting, Exit and the speech modes do.
    CMainCommands& GetCommands() { return *m_commands; }
    CSettingsFile& GetSettings() { return *m_settings; }
    CEventSounds& GetEventSounds() { return *m_eventSounds; }
    // The window in the notification area.
    CSystemTray& GetTray() { return *m_tray; }
    // The open messages windows.
    CMessagesWindows& GetMessagesWindows() { return *m_messages; }
    // What the servers said about themselves (File > Server messages); hidden until opened.
    CServerMessagesDlg& GetServerMessages() { return *m_serverMessages; }
    CChannelTree* GetTree() const { return m_tree; }
    CChatPane* GetChatPane() const { return m_chat; }
    // The menus of the bar; the tree's context menu is the Users or the Channels menu.
    QMenu* GetUsersMenu() const { return m_usersMenu; }
    QMenu* GetChannelsMenu() const { return m_channelsMenu; }
    QSlider* GetMasterVolumeSlider() const { return m_masterVolume; }
    QSlider* GetVoiceLevelSlider() const { return m_voiceLevel; }
    QProgressBar* GetVuMeter() const { return m_vuMeter; }
    // The status bar's pane on the router port mapping; null until the first report.
    QLabel* GetPortMapPane() const { return m_portMapPane; }
    // Its whole text (the pane may show it cut short).
    const QString& GetPortMapStatusText() const { return m_portMapText; }
    // The status bar's pane on how the last session ended and its retries.
    QLabel* GetSessionPane() const { return m_sessionPane; }
    // The status bar's pane on the connection's encryption ("Encrypted", "Not encrypted"; the
    // details in its tool tip); hidden while there is no connection.
    QLabel* GetSecurityPane() const { return m_securityText; }
    IPrompt& GetPrompt() { return *m_prompt; }
    // The rectangle the window is written back with: the one before a minimize while minimized.
    QRect GetPlacementRect() const;

    // What the command-state rules see now: one look at the controller, its session view and
    // the tree.
    CommandContext GetCommandContext() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // MainDlgLayout.cpp
    void BuildControls();
    void BuildMenus();
    // MainDlgCommands.cpp
    void RegisterCommands();
    // What the command does.
    Handler HandlerOf(CommandId id);
    void OnConnectCommand();
    void OnPushToTalkCommand();

    // IMainView (what the controller asks of the window), MainDlgView.cpp
    int GetMasterVolume() const override;
    int GetVoiceLevel() const override;
    void ShowVoiceLevel(bool shown) override;
    void ShowVuLevel(int level) override;
    void ShowStatistics(const std::string& text) override;
    void ShowStatusMessage(const std::string& text) override;
    void ShowSessionStatus(const std::vector<std::string>& lines) override;
    void StateChanged() override;
    // The tree's text while it is empty, for the state the controller is in.
    void UpdateTreeHint();
    // Shows the chat pane while the session has the channel chat, writable once logged in.
    void UpdateChatPane();
    void SayToChannel(const std::string& text);
    void PlayEventSound(EventSound sound) override;
    bool OfferMessage(const MessageReceived& message) override;
    void UserLeft(const UserValue& user) override;
    void ShowServerMessage(const std::string& serverName, const std::string& text) override;
    void ChannelChatChanged() override;
    void ShowStatusNotice(const std::string& text) override;
    void ShowConnectionSecurity(const ConnectionSecurity* security) override;

    // MainDlgPortMap.cpp: a report of the router port mapping, in the status bar.
    void ShowPortMapStatus(const PortMapReport& report);

    MainEnvironment m_environment;
    std::unique_ptr<CMessageBoxPrompt> m_messageBoxes;
    IPrompt* m_prompt = nullptr; // m_environment.prompt or m_messageBoxes
    std::unique_ptr<CSettingsFile> m_settings;
    std::unique_ptr<CMainController> m_controller;
    // What the commands beyond Connect, hosting, Exit and the speech modes do (MainCommands.cpp).
    std::unique_ptr<CMainCommands> m_commands;
    std::unique_ptr<CEventSounds> m_eventSounds;
    std::unique_ptr<CMessagesWindows> m_messages;
    std::unique_ptr<CServerMessagesDlg> m_serverMessages;
    std::unique_ptr<CQtTrayIcon> m_desktopTray; // when the environment gives no tray icon
    std::unique_ptr<CSystemTray> m_tray;

    QMenu* m_usersMenu = nullptr;    // owned by the menu bar; also the user items' context menu
    QMenu* m_channelsMenu = nullptr; // owned by the menu bar; also the channel items' context menu
    CChannelTree* m_tree = nullptr;
    CChatPane* m_chat = nullptr; // below the tree; shown while the session has the channel chat
    CThemedPicture* m_volumePicture = nullptr;
    QSlider* m_masterVolume = nullptr;
    QLabel* m_vuLabel = nullptr;
    QProgressBar* m_vuMeter = nullptr;
    CThemedPicture* m_voicePicture = nullptr;
    QSlider* m_voiceLevel = nullptr;
    QLabel* m_portMapPane = nullptr;
    QString m_portMapText;
    QLabel* m_sessionPane = nullptr;
    QWidget* m_securityPane = nullptr;
    QLabel* m_securityIcon = nullptr;
    QLabel* m_securityText = nullptr;

    // A "Received Message Command" box is open; the unknown hand-over blocks since.
    bool m_refusedHandOverShown = false;
    int m_refusedHandOverMeanwhile = 0;
    bool m_layoutReady = false;
    bool m_closed = false; // RunClosing has run
    bool m_minimized = false;
    bool m_shownOnce = false; // `start-minimized` acts on the first show only
    QRect m_restoredRect;     // the window's rectangle while not minimized
};

} // namespace parlavox
