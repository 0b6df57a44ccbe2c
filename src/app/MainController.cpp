/*
 * Runs the voice session and the hosted server behind the main window, with the voice modes,
 * sliders and timers that go with them. StartConnection builds a client, starts its sound and its
 * thread, binds the tree to the view and leaves m_connecting set until the outcome is known;
 * EndSession undoes this. Client and server both report through m_sink, which passes their notices
 * to OnNotice. Disconnect also gives up reconnecting while EndSession leaves that alone, so the
 * two are not interchangeable. Close ends the session, the server and the port mapping, and the
 * destructor runs it.
 */
#include "app/MainController.h"

#include <cinttypes>
#include <cstdio>

#include "audio/EncoderThread.h"
#include "client/ClientThread.h"
#include "common/Prompt.h"
#include "gui/ChannelTree.h"
#include "gui/ProgramTitle.h"
#include "protocol/Commands.h"
#include "security/ServerIdentity.h"
#include "server/ServerName.h"
#include "server/ServerThread.h"
#include "settings/HostEntryFile.h"
#include "settings/SettingsFile.h"
#include "tools/ServerRunSettings.h"

namespace parlavox {

namespace {

// FormatStatistics prints the bytes counted between two ticks without dividing by time, so its
// figures are KB per second just as long as this stays at one second.
constexpr uint32_t kStatisticsPeriodMs = 1000;
constexpr int kSoftwarePlaybackChannels = 32;

// The port mapper's options with the controller's timing.
PortMapOptions PortMapOptionsOf(const ControllerEnvironment& environment)
{
    PortMapOptions options = environment.portMap;
    options.timing = environment.timing;
    return options;
}

} // namespace

// Returns nothing only on a failure, with the reason in `error`. An empty path or a file that is
// not there is no failure: the default settings are used. A file that exists but cannot be read as
// settings stops the hosting instead of falling back to those defaults.
std::optional<ServerSettings> ReadHostingExtras(const std::filesystem::path& configFile,
                                                const std::filesystem::path& identityFolder,
                                                std::string& error)
{
    std::error_code ignored;
    ServerRunSettings run;
    if (!configFile.empty() && std::filesystem::exists(configFile, ignored)) {
        ServerCommandLine commandLine;
        commandLine.configFile = configFile.string();
        ServerSettingsFault fault;
        std::optional<ServerRunSettings> read =
            LoadServerRunSettings(commandLine, nullptr, std::string(), fault);
        if (!read) {
            error = fault.text;
            return std::nullopt;
        }
        run = std::move(*read);
    }
    // Set after the file is read, because the move above replaces the whole of `run` and would
    // drop a folder set earlier.
    run.identityFiles.generatedFolder = identityFolder;
    // Either source is enough to load an identity: a folder for a generated one or a certificate
    // the file names. With neither, the settings keep the identity they already had.
    if (!identityFolder.empty() || !run.identityFiles.certificateFile.empty()) {
        Result<std::shared_ptr<const CServerIdentity>> identity = LoadRunIdentity(run.identityFiles);
        if (!identity) {
            error = identity.GetFailure().message;
            return std::nullopt;
        }
        run.settings.identity = std::move(*identity);
    }
    return std::move(run.settings);
}

// The counters are 32-bit totals that may wrap between two ticks, and the unsigned subtraction
// still gives the right difference: from 4294966272 to 1024 is 2048 bytes, shown as 2.00KB.
// Widening the operands before subtracting would break this.
std::string FormatStatistics(uint32_t rxNow, uint32_t rxBefore, uint32_t txNow, uint32_t txBefore)
{
    const double received = static_cast<double>(static_cast<uint32_t>(rxNow - rxBefore)) / 1024.0;
    const double sent = static_cast<double>(static_cast<uint32_t>(txNow - txBefore)) / 1024.0;
    char text[96];
    std::snprintf(text, sizeof text, "RX: %.2fKB TX: %.2fKB", received, sent);
    return text;
}

// The parameter `environment` is moved from here, so the later initialisers read m_environment
// instead. Members are initialised in the order of their declaration, so m_environment must stay
// declared before m_reconnect and m_portMap.
CMainController::CMainController(CSettingsFile& settings, IPrompt& prompt, IMainView& view, ITreeView& tree,
                                 ControllerEnvironment environment)
    : m_settings(settings), m_prompt(prompt), m_window(view), m_tree(tree),
      m_environment(std::move(environment)), m_statisticsText(FormatStatistics(0, 0, 0, 0)),
      m_reconnect(m_environment.clock != nullptr ? *m_environment.clock : SteadyClock(),
                  m_environment.timing),
      m_portMap(PortMapOptionsOf(m_environment)), m_sink([this](const Notice& notice) { OnNotice(notice); })
{
    m_statisticsTimer.setInterval(static_cast<int>(kStatisticsPeriodMs));
    QObject::connect(&m_statisticsTimer, &QTimer::timeout, &m_statisticsTimer,
                     [this] { OnStatisticsTick(); });
    // Push-to-talk gets functions instead of values, so it reads the flags and the client as they
    // are at the moment of the call. The client function gives null whenever there is no session.
    CWindowPushToTalk::Window window;
    window.isConnected = [this] { return m_connected; };
    window.isVoiceTransmitting = [this] { return m_voiceTransmitting; };
    window.client = [this] { return m_client.get(); };
    window.setMyselfTalking = [this](bool talking) { m_tree.SetUserTalking(m_view.GetMyId(), talking); };
    window.playHotKeySound = [this] { m_window.PlayEventSound(EventSound::HotKeyPressed); };
    m_pushToTalk = std::make_unique<CWindowPushToTalk>(m_settings, m_prompt, m_sink, std::move(window),
                                                       m_environment.pushToTalk);
    m_connectTimer.setSingleShot(true);
    QObject::connect(&m_connectTimer, &QTimer::timeout, &m_connectTimer, [this] { OnConnectTimeout(); });
    m_reconnectTimer.setSingleShot(true);
    QObject::connect(&m_reconnectTimer, &QTimer::timeout, &m_reconnectTimer, [this] { OnReconnectTimer(); });
}

CMainController::~CMainController()
{
    Close();
}

void CMainController::ShowMessage(const char* text, bool error)
{
    m_prompt.ShowMessage(text, error ? PromptIcon::Error : PromptIcon::Information);
}

// ---- Connect and disconnect ----------------------------------------------------------------

bool CMainController::Connect(const HostEntry& host)
{
    // A connection asked for anew replaces a running series of reconnect tries and the text about
    // how the last session ended. StartConnection does neither itself.
    StopReconnecting();
    m_sessionEnd.clear();
    UpdateSessionStatus();
    return StartConnection(host);
}

// True means that the attempt is under way, not that the server has answered. An incomplete host
// is refused before the present session is touched; a failure of the sound or of the thread comes
// after that session has ended, so it leaves no session at all.
bool CMainController::StartConnection(const HostEntry& host)
{
    if (host.address.empty() || host.port == 0 || host.soundport == 0) {
        return false;
    }
    if (m_client) {
        // The argument is skipQuit: a connected session says goodbye to its server, one still
        // connecting does not.
        EndSession(!m_connected); // never a second client beside a live one
    }
    const int bandMode = m_settings.Get(setting::kBandMode);
    const int quality = m_settings.Get(setting::kQuality);
    const int clientPort = m_settings.Get(setting::kClientPort);
    const int clientSoundPort = m_settings.Get(setting::kClientSoundPort);
    const int inputDriver = m_settings.Get(setting::kInputDriver);
    const int outputDriver = m_settings.Get(setting::kOutputDriver);
    const int outputSystem = m_settings.Get(setting::kOutputSystem);

    ClientEnvironment environment;
    environment.timing = m_environment.timing;
    environment.clock = m_environment.clock;
    environment.soundDevice = m_environment.soundDevice;
    auto client = std::make_unique<CClientThread>(&m_sink, clientPort, clientSoundPort, bandMode, quality, -1,
                                                  std::move(environment));
    OpusEncoderSettings opus;
    opus.bitrate = m_settings.Get(setting::kOpusBitrate);
    // Two frame lengths are accepted, and another stored value falls back to 20: a setting of 40
    // gives 20.
    opus.frameMs = m_settings.Get(setting::kOpusFrameMs) == 10 ? 10 : 20;
    opus.application = m_settings.Get(setting::kMusicMode) ? OpusApplication::Music : OpusApplication::Voice;
    client->SetOpusSettings(opus);
    client->SetVoiceThroughServer(m_settings.Get(setting::kVoiceThroughServer));
    const CaptureCleaning cleaning{m_settings.Get(setting::kNoiseSuppression),
                                   m_settings.Get(setting::kEchoCancellation),
                                   m_settings.Get(setting::kGainControl)};
    // The sound system's failures are shown as it gave them; one of recording leaves the
    // session without a microphone. The encoder's is an error box, the sound system's are not.
    const Result<void> audio = client->StartAudio(BandModeSampleRate(bandMode), outputSystem, inputDriver,
                                                  outputDriver, kSoftwarePlaybackChannels, cleaning);
    // The two kinds of failure are told apart by the message alone, so the encoder's failure must
    // carry exactly the text of kEncoderThreadFailed.
    const bool encoderFailed =
        audio.Failed() && audio.GetFailure().message == CClientAudio::kEncoderThreadFailed;
    if (!ShowIfFailed(m_prompt, audio, encoderFailed ? PromptIcon::Error : PromptIcon::Information)) {
        client->StopAudio();
        // The client is still a local here, so no session state has to be undone.
        EndClient(std::move(client), false);
        return false;
    }
    ShowIfFailed(m_prompt, client->StartRecording());
    // The member must be set before ApplyVoiceActivation below, which passes the level and the
    // switch to m_client and would otherwise skip the new client.
    m_client = std::move(client);
    m_client->Voice().SetMasterVolume(m_window.GetMasterVolume());
    m_lastMasterVolume = m_window.GetMasterVolume();
    ApplyVoiceActivation(m_settings.Get(setting::kVoiceActivated));
    if (!m_client->Start()) {
        ShowMessage("Failed to create new thread");
        m_client->StopAudio();
        EndClient(std::move(m_client), false);
        return false;
    }
    // The view takes the generation of the new client before the tree is bound to it, so the tree
    // is never rebuilt from the previous session's users and channels.
    m_view.Reset(m_client->GetGeneration());
    m_playbackFailuresShown.clear();
    m_tree.Bind(&m_view);
    m_tree.Rebuild();
    // Given before ConnectToServer, so that the expected fingerprint, the known servers and the
    // encrypted-only choice are in place when the connection begins.
    m_client->SetServerIdentityRules(
        {m_environment.knownServersFile, host.fingerprint, m_settings.Get(setting::kEncryptedOnly)});
    // A socket of this machine that cannot be opened is shown at once; ConnectFailed follows.
    ShowIfFailed(m_prompt, m_client->ConnectToServer(host.address, host.port, host.soundport),
                 PromptIcon::Error);

    m_statisticsTimer.start();
    // The result of ConnectToServer is not tested: even after a failed socket the session counts
    // as connecting, and the failure notice or the connect timer brings it to its end.
    m_connecting = true;
    m_connected = false;
    m_connectTimer.start(static_cast<int>(m_environment.timing.connectTimeout));
    m_sessionPassword = host.password;
    m_sessionHost = host;
    // A total left over from the last session could exceed the new client's, and the unsigned
    // difference would wrap: 10240 before and 1024 now would show as 4194295.00KB.
    m_previousRxBytes = 0;
    m_previousTxBytes = 0;
    m_window.StateChanged();
    return true;
}

// Taking the pointer by value empties the caller's before the wait begins, so m_client is already
// null while the old client is being dropped.
void CMainController::EndClient(std::unique_ptr<CClientThread> client, bool sendQuit)
{
    // Within the wait, or parked until its thread ends: the window goes on either way.
    CClientThread::Drop(std::move(client), sendQuit,
                        std::chrono::milliseconds(m_environment.timing.threadStopWait));
}

// The ending that is meant to last: reconnecting stops first, then the session ends. With skipQuit
// the server is not told.
void CMainController::Disconnect(bool skipQuit)
{
    StopReconnecting();
    m_sessionEnd.clear();
    UpdateSessionStatus();
    EndSession(skipQuit);
}

// Works without a client too: the tree, the level meter and the command states are reset either
// way. The reconnect state, m_sessionHost and m_sessionPassword are left as they are.
void CMainController::EndSession(bool skipQuit)
{
    // The transmission, the talking mark and the recording input end with the session.
    m_pushToTalk->EndEngagement();
    // Push-to-talk reaches the client through m_client, which is null after the move below, so its
    // engagement had to end first.
    if (m_client) {
        EndClient(std::move(m_client), !skipQuit);
        m_connectTimer.stop();
        m_connecting = false;
        m_connected = false;
        m_loggedIn = false;
        m_voiceTransmitting = false;
        m_security = ConnectionSecurity{};
        m_window.ShowConnectionSecurity(nullptr);
        m_statisticsTimer.stop();
        // No session, no traffic: the last second's figures would read as a live connection.
        m_statisticsText = FormatStatistics(0, 0, 0, 0);
        m_window.ShowStatistics(m_statisticsText);
    }
    EmptyTree();
    m_window.ShowVuLevel(0);
    m_window.StateChanged();
}

// The tree is unbound before it is rebuilt, so it comes out empty instead of reading the view
// again.
void CMainController::EmptyTree()
{
    m_view.Reset(0);
    m_tree.Bind(nullptr);
    m_tree.Rebuild();
}

// ---- Hosting --------------------------------------------------------------------------------

void CMainController::StartHosting()
{
    if (m_server) {
        return;
    }
    std::string configError;
    // Read before a server object exists, so a bad file leaves nothing to undo.
    std::optional<ServerSettings> extras =
        ReadHostingExtras(m_environment.serverConfigFile, m_environment.identityFolder, configError);
    if (!extras) {
        // Hosting without the channels the file keeps would look like lost channels.
        m_prompt.ShowMessage("Failed to start server\n" + configError, PromptIcon::Error);
        return;
    }
    ServerOptions options;
    options.window = &m_sink;
    options.clock = m_environment.clock;
    options.timing = m_environment.timing;
    options.endWait = std::chrono::milliseconds(m_environment.timing.threadStopWait);
    auto server = std::make_unique<CServerThread>(options);
    // Either the hosted server's file or the Hosting page may keep the addresses to the server.
    extras->hideAddresses = extras->hideAddresses || m_settings.Get(setting::kHideAddresses);
    // The page can tighten the file's choice but not loosen it: true in the file and false on the
    // page still gives true.
    extras->requireEncryption = extras->requireEncryption || m_settings.Get(setting::kRequireEncryption);
    server->Core().SetSettings(std::move(*extras));
    const int hostPort = m_settings.Get(setting::kServerHostPort);
    const int soundPort = m_settings.Get(setting::kServerSoundPort);
    // Both are set before Start, since its failure is reported as a notice and not handled here:
    // after a failed Start they are still set when this method returns.
    m_server = std::move(server);
    m_hosting = true;
    // A failure comes back as ServerStartFailed, like every outcome of the server.
    const bool started = !m_server->Core()
                              .Start(ServerNameOrDefault(m_settings.Get(setting::kServerName)),
                                     m_settings.GetServerPassword(), hostPort, soundPort)
                              .Failed();
    // The ports are asked of the running server and not taken from the settings, so the router is
    // given the ones the server reports.
    if (started && m_settings.Get(setting::kMapPorts)) {
        m_portMap.Start(m_server->Core().GetHostPort(), m_server->Core().GetSoundPort());
    }
    // The key its users compare by reading it aloud (also in Help > About).
    if (const Result<std::string> key = GetHostingFingerprint(); started && key && !key->empty()) {
        m_window.ShowStatusNotice("Hosting; the server's key is " + *key);
    }
    m_window.StateChanged();
}

// Three outcomes: a fingerprint, an empty string when neither a running server nor an identity
// folder gives one, or a failure whose message the About box shows in place of the key.
Result<std::string> CMainController::GetHostingFingerprint() const
{
    // The key the running server shows, which is the configured one when server.conf names it.
    if (m_server) {
        if (std::string shown = m_server->Core().GetFingerprint(); !shown.empty()) {
            return shown;
        }
    }
    if (m_environment.identityFolder.empty()) {
        return std::string();
    }
    const Result<CServerIdentity> identity = CServerIdentity::LoadOrCreate(m_environment.identityFolder);
    if (!identity) {
        return Failure{"No server key: " + identity.GetFailure().message};
    }
    return identity->Fingerprint();
}

void CMainController::EndServer(std::unique_ptr<CServerThread> server)
{
    if (server) {
        // Detached before the stop, because the server's thread can go on running after this
        // method has returned.
        server->Core().DetachWindow();
        // Its thread may take up to the end wait: the window goes on meanwhile, with Start
        // hosting disabled until the ports are free.
        m_serverStopper.Stop(std::move(server), [this] { m_window.StateChanged(); });
        m_window.StateChanged();
    }
}

void CMainController::StopHosting()
{
    EndServer(std::move(m_server));
    m_portMap.Stop();
    // EndServer refreshes the window while m_hosting is still true, so the flag is cleared and the
    // window told once more below.
    m_hosting = false;
    m_window.StateChanged();
}

// ---- Modes ----------------------------------------------------------------------------------

void CMainController::ApplyVoiceActivation(bool on)
{
    // Without a client this still sets the mode and the display. The setting is not written here,
    // and StartConnection reads the setting again, so a change meant to outlast the session must
    // be stored by the caller, as VoiceActivatedCommand does.
    m_window.ShowVoiceLevel(on);
    if (m_client) {
        // The level goes first, so that activation does not begin with an earlier threshold.
        m_client->Voice().SetVoiceLevel(m_window.GetVoiceLevel());
        m_client->Voice().EnableVoiceActivation(on);
    }
    m_voiceActivated = on;
    m_window.StateChanged();
}

void CMainController::ApplyPushToTalk(bool on, const HotKey& hotKey)
{
    m_pushToTalk->Apply(on, hotKey);
    m_window.StateChanged();
}

void CMainController::ReadModesFromSettings()
{
    HotKey hotKey;
    m_settings.GetHotKey(hotKey);
    ApplyPushToTalk(m_settings.Get(setting::kPushToTalk), hotKey);
    m_lastMasterVolume = m_window.GetMasterVolume();
    ApplyVoiceActivation(m_settings.Get(setting::kVoiceActivated));
}

void CMainController::HostOnStartupIfAsked()
{
    if (m_settings.Get(setting::kHostOnStartup)) {
        StartHosting();
    }
}

void CMainController::AutoConnectIfAsked(bool hostFilePending)
{
    // A host file waiting to be opened wins over the latest host. Otherwise the program would
    // connect and then have OpenHostFile ask at once whether to disconnect.
    if (!m_settings.Get(setting::kAutoConnect) || hostFilePending) {
        return;
    }
    if (const std::optional<HostEntry> latest = LatestHost()) {
        Connect(*latest);
    }
}

// The newest host is the last in the list: with 3 stored it is index 2. If that entry cannot be
// read the result is empty, and older ones are not tried.
std::optional<HostEntry> CMainController::LatestHost() const
{
    const int32_t count = m_settings.GetLatestHostCount();
    HostEntry entry;
    if (count <= 0 || !m_settings.GetLatestHost(count - 1, entry)) {
        return std::nullopt;
    }
    return entry;
}

// Walks the stored list backwards, so 3 entries are read as 2, 1, 0. One that cannot be read is
// left out and the rest still follow.
std::vector<HostEntry> CMainController::LatestHostsMostRecentFirst() const
{
    std::vector<HostEntry> hosts;
    for (int32_t index = m_settings.GetLatestHostCount() - 1; index >= 0; --index) {
        HostEntry entry;
        if (m_settings.GetLatestHost(index, entry)) {
            hosts.push_back(entry);
        }
    }
    return hosts;
}

// ---- Commands -------------------------------------------------------------------------------

void CMainController::ConnectCommand(
    const std::function<bool(const std::vector<HostEntry>& hosts, HostEntry& chosen)>& chooseHost)
{
    // The command is a toggle. Between two reconnect tries neither flag need be set, so the series
    // itself is tested too; otherwise the user would be asked for a host instead of stopping it.
    if (m_connecting || m_connected || m_reconnect.IsActive()) {
        Disconnect(m_connecting);
        return;
    }
    HostEntry chosen;
    if (!chooseHost(LatestHostsMostRecentFirst(), chosen)) {
        return;
    }
    Connect(chosen);
    // Remembered whether or not Connect could start, unlike in OpenHostFile, which adds the host
    // only after a start.
    m_settings.RememberLatestHost(chosen);
}

void CMainController::HostingCommand()
{
    if (m_hosting) {
        StopHosting();
    } else {
        StartHosting();
    }
}

void CMainController::VoiceActivatedCommand()
{
    ApplyVoiceActivation(!m_voiceActivated);
    // ApplyVoiceActivation has already flipped the member, so this stores the new mode.
    m_settings.Set(setting::kVoiceActivated, m_voiceActivated);
    // Switching activation off clears my talking mark, except while the hot key is engaged:
    // push-to-talk is then still transmitting and the mark belongs to it.
    if (!m_voiceActivated && m_connected && !IsHotKeyEngaged()) {
        m_tree.SetUserTalking(m_view.GetMyId(), false);
    }
}

void CMainController::OpenPendingHostFile()
{
    if (m_pendingHostFile.empty()) {
        return;
    }
    const std::string file = m_pendingHostFile;
    OpenHostFile(file);
    // Cleared whatever came of it, so a file that failed or was declined is not tried again.
    m_pendingHostFile.clear();
}

// The file is read and checked before the user is asked to disconnect, so a bad file costs nobody
// a running session.
void CMainController::OpenHostFile(const std::filesystem::path& file)
{
    CHostEntryFile hostFile;
    HostEntry entry;
    Result<void> read = hostFile.Load(file);
    if (read) {
        read = hostFile.ReadHostEntry(entry);
    }
    if (!read) {
        char text[1024];
        // The buffer bounds the message: a very long path is cut off at 1023 characters and can
        // push out the error text.
        std::snprintf(text, sizeof text,
                      "The file %s\r\ndoes not contain a valid %s host entry.\r\nError message: %s",
                      file.string().c_str(), kProgramTitle, read.GetFailure().message.c_str());
        m_prompt.ShowMessage(text, PromptIcon::Error);
        return;
    }
    // A pause between reconnect tries needs no question, because Connect stops the series itself.
    if (m_connecting || m_connected) {
        if (!m_prompt.AskYesNo("Disconnect from current host?")) {
            return;
        }
        // The flag is read after the question has been answered, as the connection may have been
        // settled while the box was open.
        Disconnect(m_connecting);
    }
    if (Connect(entry)) {
        m_settings.AddLatestHost(entry);
    } else {
        char text[1024];
        std::snprintf(
            text, sizeof text,
            "Failed to connect to %s, port %d, sound port %d\r\nPlease check that that host is valid",
            entry.address.c_str(), entry.port, entry.soundport);
        m_prompt.ShowMessage(text, PromptIcon::Error);
    }
}

// ---- Sliders --------------------------------------------------------------------------------

void CMainController::OnMasterVolumeChanged(int position)
{
    if (m_connected && m_client && position != m_lastMasterVolume) {
        m_client->Voice().SetMasterVolume(position);
    }
    // Kept even when nothing is sent, so that the next change is compared with where the slider
    // really stands.
    m_lastMasterVolume = position;
}

void CMainController::OnVoiceLevelChanged(int position)
{
    if (m_connected && m_client) {
        m_client->Voice().SetVoiceLevel(position);
    }
}

// ---- Timers ---------------------------------------------------------------------------------

void CMainController::OnStatisticsTick()
{
    if (!m_connected || !m_client) {
        return;
    }
    const uint32_t rx = m_client->Voice().GetRxBytes();
    const uint32_t tx = m_client->Voice().GetTxBytes();
    m_statisticsText = FormatStatistics(rx, m_previousRxBytes, tx, m_previousTxBytes);
    // Stored after the formatting: done earlier, the differences would be zero and both figures
    // would read 0.00KB.
    m_previousRxBytes = rx;
    m_previousTxBytes = tx;
    m_window.ShowStatistics(m_statisticsText);
}

void CMainController::OnConnectTimeout()
{
    // A timeout that arrives after the attempt was settled must not end the session.
    if (!m_connecting) {
        return;
    }
    m_connectTimer.stop();
    // A failed try of a reconnect series ends with EndSession, since Disconnect would stop the
    // series. No message box is shown here for it.
    if (m_reconnect.IsTrying()) {
        EndSession(true);
        OnReconnectTryFailed();
        return;
    }
    // The attempt is ended before the message is shown, so that nothing is left connecting while
    // the box is open. No quit is sent to a server that never accepted the session.
    Disconnect(true);
    ShowMessage(
        "Failed to connect.\nCheck that you have specified the correct\naddress, host port and sound port.");
}

// ---- Closing --------------------------------------------------------------------------------

void CMainController::Close()
{
    // The destructor runs this again after an earlier call, so the steps must bear repeating: the
    // client and the server are null by then and their branches are skipped.
    if (m_connecting || m_connected || m_client) {
        Disconnect(!m_connected);
    }
    if (m_hosting || m_server) {
        EndServer(std::move(m_server));
        m_hosting = false;
    }
    m_portMap.Close();
    m_statisticsTimer.stop();
    m_connectTimer.stop();
    StopReconnecting();
    // The recording input is the system's: it goes back before the program ends.
    m_pushToTalk->EndEngagement();
    // Preferences may have switched this on from the setting. It is switched off for push-to-talk
    // alone, and the stored setting keeps its value.
    m_pushToTalk->SetTemporaryMixerInput(false);
}

bool CMainController::SeesEveryone() const
{
    // Without a client the answer is false, and the first test keeps the null pointer from being
    // used.
    return m_client && m_client->UsesExtension(ext::AllUsers);
}

} // namespace parlavox
