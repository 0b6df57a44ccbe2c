#include "app/MainDlg.h"

#include <QCloseEvent>

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QProgressBar>
#include <QScreen>
#include <QShowEvent>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <climits>

#include <cstdio>

#include "app/EventSounds.h"
#include "app/HelpLocations.h"
#include "app/MainCommands.h"
#include "app/MessagesWindows.h"
#include "app/SystemTray.h"
#include "app/WindowPlacement.h"
#include "audio/soundlib/VirtualDevice.h"
#include "client/ClientThread.h"
#include "gui/ChannelTree.h"
#include "gui/MessageBoxPrompt.h"
#include "gui/Pictures.h"
#include "gui/ProgramTitle.h"
#include "gui/ServerMessagesDlg.h"
#include "protocol/Commands.h"
#include "security/KnownServers.h"
#include "settings/DataFolder.h"
#include "settings/LegacyImport.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsStartup.h"

namespace parlavox {

CMainDlg::CMainDlg(MainEnvironment environment, QWidget* parent)
    : CCommandWindow(parent), m_environment(std::move(environment))
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowIcon(ProgramIcon());
    setAcceptDrops(true);
    if (m_environment.prompt == nullptr) {
        m_messageBoxes = std::make_unique<CMessageBoxPrompt>(this);
        m_prompt = m_messageBoxes.get();
    } else {
        m_prompt = m_environment.prompt;
    }
    m_settings = std::make_unique<CSettingsFile>(PasswordKeyFilePath(m_environment.dataFolder));
    std::shared_ptr<IDeviceBackend> eventDevice = m_environment.eventSoundDevice;
    if (!eventDevice && m_environment.soundDevice) {
        // Virtual sound: the events are not played on the machine's card either.
        auto silent = std::make_shared<CVirtualDevice>(CVirtualDevice::Clock::RealTime);
        silent->UseNoSpeaker();
        eventDevice = std::move(silent);
    }
    m_eventSounds =
        std::make_unique<CEventSounds>(*m_settings, m_environment.dataFolder, std::move(eventDevice));
    BuildControls();
    ControllerEnvironment controllerEnvironment;
    controllerEnvironment.timing = m_environment.timing;
    controllerEnvironment.clock = m_environment.clock;
    controllerEnvironment.soundDevice = m_environment.soundDevice;
    controllerEnvironment.portMap = m_environment.portMap;
    controllerEnvironment.pushToTalk = m_environment.pushToTalk;
    if (!m_environment.dataFolder.empty()) {
        controllerEnvironment.serverConfigFile = ServerConfigFilePath(m_environment.dataFolder);
        controllerEnvironment.knownServersFile = m_environment.dataFolder / kKnownServersFileName;
        controllerEnvironment.identityFolder = m_environment.dataFolder;
    }
    m_controller = std::make_unique<CMainController>(*m_settings, *m_prompt, *this, *m_tree,
                                                     std::move(controllerEnvironment));
    m_commands = std::make_unique<CMainCommands>(*m_controller, *m_settings, *m_prompt, *m_tree, *this);
    m_messages = std::make_unique<CMessagesWindows>(*m_controller, *m_tree, *this);
    // The tree's tooltips and loss marks read the connected session's paths.
    m_tree->SetPathSource([this](int userId) -> std::optional<PathFigures> {
        CClientThread* client =
            m_controller && m_controller->IsConnected() ? m_controller->GetClient() : nullptr;
        return client != nullptr ? client->GetPathFigures(userId) : std::nullopt;
    });
    // Queued: the file opens once the window is free (its dialogs would run inside a drop).
    connect(
        this, &CMainDlg::HostFileWaiting, this,
        [this] {
            if (m_controller) {
                m_controller->OpenPendingHostFile();
            }
        },
        Qt::QueuedConnection);
    m_serverMessages = std::make_unique<CServerMessagesDlg>(this);
    m_commands->SetMessagesOpener([this](int32_t userId) { m_messages->Open(userId); });
    m_controller->GetPortMap().SetReportHandler(
        [this](const PortMapReport& report) { ShowPortMapStatus(report); });
    m_controller->GetPushToTalk().SetAnnounce(
        [this](const QString& text) { statusBar()->showMessage(text); });
    // A setting that cannot be saved (a full disk) is said once, without stopping the user.
    m_settings->SetSaveFailureListener(
        [this](const std::string& text) { statusBar()->showMessage(QString::fromStdString(text)); });
    RegisterCommands();
    BuildMenus();
    ITrayIcon* trayIcon = m_environment.trayIcon;
    if (trayIcon == nullptr) {
        m_desktopTray = std::make_unique<CQtTrayIcon>();
        trayIcon = m_desktopTray.get();
    }
    m_tray = std::make_unique<CSystemTray>(*this, *trayIcon,
                                           [this](const QString& text) { statusBar()->showMessage(text); });
}

CMainDlg::~CMainDlg()
{
    m_settings->SetSaveFailureListener(nullptr); // nobody reads the status bar any more
    RunClosing();
    m_messages.reset();   // it reads the controller
    m_controller.reset(); // before the tree and the sliders it reads go
}

void CMainDlg::Initialise()
{
    std::error_code ignored;
    const bool firstStart = !std::filesystem::exists(SettingsFilePath(m_environment.dataFolder), ignored);
    IPrompt& prompt = *m_prompt;
    ShowIfFailed(prompt,
                 LoadSettingsAtStartup(*m_settings, SettingsFilePath(m_environment.dataFolder),
                                       [&prompt] { return prompt.AskYesNo(kDamagedSettingsQuestion); }),
                 PromptIcon::Error);
    const std::filesystem::path legacy = LegacyIniFilePath(m_environment.dataFolder);
    if (std::filesystem::exists(legacy, ignored)) {
        ShowIfFailed(*m_prompt, ImportLegacySettings(*m_settings, legacy), PromptIcon::Warning);
    }
    if (firstStart) {
        // After the legacy import, which may have chosen sounds of its own.
        InstallDefaultEventSounds(*m_settings, m_environment.dataFolder);
    }
    m_vuMeter->setValue(0);

    m_masterVolume->setValue(m_settings->Get(setting::kMasterVolume));
    m_voiceLevel->setValue(m_settings->Get(setting::kVoiceActivationLevel));
    m_controller->ReadModesFromSettings();
    setWindowTitle(QString::fromLatin1(kProgramTitle));

    m_controller->HostOnStartupIfAsked();
    m_controller->SetPendingHostFile(m_environment.pendingHostFile);
    m_controller->AutoConnectIfAsked(!m_environment.pendingHostFile.empty());
    m_controller->GetPushToTalk().SetTemporaryMixerInput(m_settings->Get(setting::kMixerAutoSelect));

    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    if (m_settings->GetWindowPlacement(left, top, width, height) && width > 0 && height > 0) {
        // Within the screen it was on (or the main one, when that screen is gone), whatever
        // the scale: a placement from a larger screen or a smaller scale shrinks to fit.
        const QRect stored(left, top, width, height);
        const QScreen* screen = QGuiApplication::screenAt(stored.center());
        if (screen == nullptr) {
            screen = QGuiApplication::primaryScreen();
        }
        setGeometry(screen != nullptr ? FitIntoArea(stored, screen->availableGeometry()) : stored);
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // The first start: the desktop places the window; its size fits the screen.
        resize(FitIntoArea(geometry(), screen->availableGeometry()).size());
    }
    m_layoutReady = true;
    m_restoredRect = geometry();
    if (!m_environment.pendingHostFile.empty()) {
        emit HostFileWaiting();
    }
    UpdateCommandStates();
    UpdateTreeHint();
}

void CMainDlg::RunClosing()
{
    if (!m_controller || m_closed) {
        return;
    }
    // Once: the steps below switch the modes off, and a second run would store that.
    m_closed = true;
    const bool voiceActivated = m_controller->IsVoiceActivated();
    const bool pushToTalk = m_controller->IsPushToTalk();
    m_controller->Close();
    m_tray->Remove();
    m_settings->BeginBatch(); // one save for all that closing keeps
    m_settings->Set(setting::kMasterVolume, m_masterVolume->value());
    m_settings->Set(setting::kVoiceActivationLevel, m_voiceLevel->value());
    m_settings->Set(setting::kVoiceActivated, voiceActivated);
    m_settings->Set(setting::kPushToTalk, pushToTalk);
    m_controller->ApplyPushToTalk(false, HotKey{});
    if (m_layoutReady) {
        const QRect placement = GetPlacementRect();
        m_settings->SetWindowPlacement(placement.left(), placement.top(), placement.width(),
                                       placement.height());
    }
    // The window is closing: a save that fails here has nobody left to be told, as before.
    static_cast<void>(m_settings->EndBatch());
}

QRect CMainDlg::GetPlacementRect() const
{
    return m_minimized ? m_restoredRect : geometry();
}

void CMainDlg::EndProgram()
{
    RunClosing();
    close();
    // A window hidden in the tray is not the "last window closed" that ends the event loop.
    QCoreApplication::quit();
}

void CMainDlg::closeEvent(QCloseEvent* event)
{
    RunClosing();
    event->accept();
    QCoreApplication::quit();
}

void CMainDlg::changeEvent(QEvent* event)
{
    CCommandWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        const bool minimized = (windowState() & Qt::WindowMinimized) != 0;
        if (minimized && !m_minimized) {
            m_minimized = true; // m_restoredRect holds the rectangle from before
            if (m_settings->Get(setting::kMinimizeToTray)) {
                m_tray->MinimizeToTray();
            }
        } else if (!minimized && m_minimized) {
            m_minimized = false;
            m_tray->Remove();
            // Back where it was before the minimize, also after a hidden time in the tray,
            // whatever the system did meanwhile.
            if (m_restoredRect.isValid() && geometry() != m_restoredRect) {
                setGeometry(m_restoredRect);
            }
        }
    }
}

void CMainDlg::showEvent(QShowEvent* event)
{
    CCommandWindow::showEvent(event);
    if (m_shownOnce || event->spontaneous()) {
        return;
    }
    m_shownOnce = true;
    // Only the first show: a Restore from the tray shows the window again and must not minimize it.
    if (m_settings->Get(setting::kStartMinimized)) {
        QTimer::singleShot(0, this, [this] { showMinimized(); });
    }
}

void CMainDlg::moveEvent(QMoveEvent* event)
{
    CCommandWindow::moveEvent(event);
    if (!m_minimized && !isMinimized()) {
        m_restoredRect = geometry();
    }
}

void CMainDlg::resizeEvent(QResizeEvent* event)
{
    CCommandWindow::resizeEvent(event);
    if (!m_minimized && !isMinimized()) {
        m_restoredRect = geometry();
    }
}

void CMainDlg::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* dropped = event->mimeData();
    if (dropped->hasUrls() && !dropped->urls().isEmpty() && dropped->urls().front().isLocalFile()) {
        event->acceptProposedAction();
    }
}

void CMainDlg::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    // The first file counts; further ones are ignored.
    if (!urls.isEmpty() && urls.front().isLocalFile()) {
        OpenHostFileLater(urls.front().toLocalFile().toLocal8Bit().toStdString());
        event->acceptProposedAction();
    }
}

void CMainDlg::OpenHostFileLater(const std::string& file)
{
    m_controller->SetPendingHostFile(file);
    emit HostFileWaiting();
}

void CMainDlg::OnHandOverBlock(const HandOverBlock& block)
{
    const std::optional<HandOverRequest> request = DecodeHandOver(block);
    if (!request) {
        return;
    }
    if (request->command != kOpenHostFileCommand) {
        // The box waits for the user while later blocks keep arriving: those are counted, not
        // stacked as boxes of their own, and the count is logged when the box is closed.
        if (m_refusedHandOverShown) {
            m_refusedHandOverMeanwhile += m_refusedHandOverMeanwhile < INT_MAX ? 1 : 0;
            return;
        }
        char text[64];
        std::snprintf(text, sizeof text, "Received Message Command %d", request->command);
        m_refusedHandOverShown = true;
        m_prompt->ShowMessage(text, PromptIcon::Error);
        m_refusedHandOverShown = false;
        if (m_refusedHandOverMeanwhile > 0) {
            qWarning(
                "Parlavox: %d more hand-over blocks with an unknown command were refused while the message "
                "was shown",
                m_refusedHandOverMeanwhile);
            m_refusedHandOverMeanwhile = 0;
        }
        return;
    }
    OpenHostFileLater(request->path);
}

CommandContext CMainDlg::GetCommandContext() const
{
    CommandContext context;
    const CMainController& controller = *m_controller;
    // Between the tries of a lost session the window is still on its way to a server: F2 ends it.
    context.connecting = controller.IsConnecting() || controller.IsReconnecting();
    context.connected = controller.IsConnected();
    context.hosting = controller.IsHosting();
    context.stoppingHosting = controller.IsStoppingHosting();
    context.pushToTalk = controller.IsPushToTalk();
    context.voiceActivated = controller.IsVoiceActivated();
    context.websiteConfigured = !GetWebsiteAddress().empty();
    // Everything else the session view knows from the notices (and the window's own marks).
    const CSessionView& view = controller.GetSessionView();
    context.muteAll = view.IsMuteAll();
    context.adminOffered = view.IsOffered(ext::Admin);
    context.admin = view.IsAdmin();
    if (const std::optional<int> user = m_tree->GetSelectedUser()) {
        if (const UserValue* record = view.FindUser(*user)) {
            context.selectedUser = *user;
            context.selectedUserIsMe = *user == view.GetMyId();
            context.selectedUserForwarded = record->forward;
            context.selectedUserInMyChannel = view.GetMyChannel().users.count(*user) != 0;
            context.selectedUserElsewhere = !view.IsInMyChannel(*user);
            context.selectedUserMuted = !context.selectedUserIsMe && view.IsMuted(*user);
        }
    }
    if (const std::optional<std::string> channel = m_tree->GetSelectedChannel()) {
        if (view.FindChannel(*channel) != nullptr) {
            context.selectedChannel = *channel;
            context.selectedChannelIsMine = *channel == view.GetMyChannel().GetPath();
        }
    }
    return context;
}

} // namespace parlavox
