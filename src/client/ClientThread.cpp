#include "client/ClientThread.h"

#include "client/ClientExtensions.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iterator>
#include <system_error>
#include <thread>

#include "client/ClientAudio.h"
#include "protocol/Commands.h"
#include "protocol/Datagram.h"
#include "protocol/LineFields.h"

namespace parlavox {

namespace {

bool IsPort(int port)
{
    return port >= 0 && port <= 65535;
}

} // namespace

CClientThread::CClientThread(INoticeSink* window, int localControlPort, int localSoundPort, int bandMode,
                             int quality, int complexity, ClientEnvironment environment)
    : m_loop([](const std::string& error) { std::fprintf(stderr, "client thread: %s\n", error.c_str()); }),
      m_window(window, NextSessionGeneration()), m_timing(environment.timing),
      m_clock(environment.clock != nullptr ? *environment.clock : SteadyClock()),
      m_soundDevice(std::move(environment.soundDevice)),
      m_makePollTimer(std::move(environment.makePollTimer)),
      m_voice(m_window, m_clock, environment.playbackFactory),
      // A direct path gets as long as a registration to carry its first datagram.
      m_paths(m_timing.registrationPeriod * static_cast<uint32_t>(std::max(m_timing.registrationTries, 1))),
      m_localControlPort(localControlPort), m_localSoundPort(localSoundPort), m_bandMode(bandMode),
      m_quality(quality), m_complexity(complexity), m_pingTimer(m_loop.Context()),
      m_keepAliveTimer(m_loop.Context()), m_registrationTimer(m_loop.Context()),
      m_pathTimer(m_loop.Context()), m_greetingTimer(m_loop.Context())
{
}

CClientThread::~CClientThread()
{
    m_loop.PostStop();
    m_loop.WaitForEnd(std::chrono::milliseconds::max());
    // The thread has ended: everything below runs here alone (the encoder only sends, under the
    // model lock, until StopAudio has stopped it).
    TearDown();
    StopAudio();
}

// --- The thread ---------------------------------------------------------------------------

bool CClientThread::Start()
{
    return m_loop.Start();
}

void CClientThread::PostQuit()
{
    m_loop.PostStop();
}

bool CClientThread::WaitForExit(uint32_t timeoutMs)
{
    return m_loop.WaitForEnd(std::chrono::milliseconds(timeoutMs));
}

bool CClientThread::Drop(std::unique_ptr<CClientThread> client, bool sendQuit,
                         std::chrono::milliseconds limit)
{
    if (!client) {
        return true;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limit;
    const auto left = [deadline] {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    };
    client->DetachWindow();
    client->m_voice.StopSending(); // nothing more is said, even if the thread never ends
    if (sendQuit) {
        client->SendQuit();
    }
    // The client stays alive until its thread has ended, so the step may hold it.
    CClientThread* const raw = client.get();
    client->m_loop.RunAndWaitFor([raw] { raw->TearDown(); }, left());
    client->PostQuit();
    if (client->m_loop.WaitForEnd(left())) {
        client->StopAudio(); // the thread has ended: runs here
        client.reset();
        return true;
    }
    // Parked: a thread of its own waits for the client's thread and then frees the client.
    // Without such a thread the client is never freed rather than freed under its thread.
    CClientThread* const parked = client.release();
    try {
        std::thread([parked] {
            const std::unique_ptr<CClientThread> owned(parked);
            owned->m_loop.WaitForEnd(std::chrono::milliseconds::max());
            owned->StopAudio();
        }).detach();
    } catch (const std::system_error&) {
    }
    return false;
}

bool CClientThread::OnClientThread() const
{
    return m_loop.IsLoopThread();
}

void CClientThread::Post(std::function<void()> work)
{
    m_loop.Post(std::move(work));
}

void CClientThread::RunOnClientThread(const std::function<void()>& work)
{
    m_loop.RunAndWait(work);
}

// --- Connecting and tearing down ----------------------------------------------------------------

Result<void> CClientThread::ConnectToServer(const std::string& address, int port, int soundPort)
{
    std::shared_ptr<CClientSocket> control;
    std::shared_ptr<CSoundSocket> sound;
    {
        const std::lock_guard lock(m_modelLock);
        if (m_connectStarted) {
            return Failure{"This client has started its connection already"};
        }
        m_connectStarted = true;
        m_serverAddress = address;
        m_serverPort = port;
        m_serverSoundPort = soundPort;
        m_connecting = true;

        control = std::make_shared<CClientSocket>(m_loop.Context(), static_cast<IControlSocketOwner*>(this));
        if (!IsPort(m_localControlPort) || !control->Bind(static_cast<uint16_t>(m_localControlPort))) {
            control.reset();
        } else {
            m_boundControlPort = control->GetLocalPort();
            sound = std::make_shared<CSoundSocket>(m_loop.Context(), static_cast<ISoundSocketOwner*>(this));
            if (!IsPort(m_localSoundPort) || !sound->Bind(static_cast<uint16_t>(m_localSoundPort))) {
                sound.reset();
            } else {
                m_boundSoundPort = sound->GetLocalPort();
            }
        }
        if (sound) {
            m_picture.root = std::make_unique<CClientChannel>("", nullptr);
            m_picture.myChannel = m_picture.root.get();
            m_picture.channelCount = 0;
            m_picture.presence.clear();
        }
    }
    if (!control || !sound) {
        const std::string text = !control
                                     ? "Error creating socket on port " + std::to_string(m_localControlPort)
                                     : "Error creating new socket";
        Notify(ConnectFailed{text, "socket"});
        return Failure{text};
    }
    Post([this, control, sound, address, port] {
        {
            // The sockets become the client's here, on the thread that uses them from now on: a
            // command posted before the connect runs first and finds none, instead of reading the
            // pointers while this thread sets them (and queueing its line ahead of `protocol`).
            const std::lock_guard lock(m_modelLock);
            m_controlSocket = control;
            m_soundSocket = sound;
            PublishRoutes();
        }
        sound->StartReceiving();
        if (port < 1 || port > 65535) {
            OnControlConnectFailed(asio::error::make_error_code(asio::error::invalid_argument), false);
            return;
        }
        control->Connect(address, static_cast<uint16_t>(port));
    });
    return {};
}

void CClientThread::Disconnect()
{
    RunOnClientThread([this] { TearDown(); });
}

void CClientThread::TearDown()
{
    if (!m_soundLinkUp && !m_connecting) {
        return;
    }
    StopTimer(m_registrationTimer);
    StopTimer(m_pingTimer);
    StopTimer(m_keepAliveTimer);
    StopTimer(m_pathTimer);
    StopTimer(m_greetingTimer);
    m_paths.Clear();
    m_registrationTriesLeft = 0;
    m_reregistering = false;
    m_heldForServerKey.reset();

    const std::lock_guard lock(m_modelLock);
    m_soundLinkUp = false;
    if (m_controlSocket) {
        m_controlSocket->Detach();
        m_controlSocket->Close();
        m_controlSocket.reset();
    }
    if (m_soundSocket) {
        m_soundSocket->Detach();
        m_soundSocket->Close();
        m_soundSocket.reset();
    }
    EmptyMyChannel();
    m_picture.myself->SetChannel(nullptr);
    m_picture.myChannel = nullptr;
    // From here on voice goes nowhere; a send under way with the old table finds the socket closed.
    PublishRoutes();
    m_picture.root.reset();
    m_picture.channelCount = 0;
    m_picture.presence.clear();
    m_voice.ResetCounters();
    m_voice.ForgetVoiceKeys();
    m_registrationSealer.reset();
    m_lastPongTick = 0;
    m_connecting = false;
}

void CClientThread::DetachWindow()
{
    m_window.Detach();
}

void CClientThread::DetachControlSocket()
{
    if (m_controlSocket) {
        m_controlSocket->Detach();
    }
}

// --- Control socket notices (client thread) -----------------------------------------------------

void CClientThread::OnControlConnected()
{
    {
        const std::lock_guard lock(m_modelLock);
        if (const auto address = m_controlSocket ? m_controlSocket->GetRemoteAddress() : std::nullopt) {
            m_serverSoundEndpoint = asio::ip::udp::endpoint(
                *address, IsPort(m_serverSoundPort) ? static_cast<uint16_t>(m_serverSoundPort) : 0);
        }
    }
    // A client that may switch to TLS says nothing before the welcome: its protocol line goes
    // inside TLS when the server offers it.
    bool waitForWelcome = false;
    {
        const std::lock_guard lock(m_modelLock);
        waitForWelcome = WantsExtension(ext::Tls);
    }
    if (!waitForWelcome) {
        SendProtocolOnce();
    } else {
        StartTimer(m_greetingTimer, m_timing.greetingWait, &CClientThread::OnGreetingOverdue);
    }
    // The watchdog runs from here: a server that never answers a ping (or never greets) is
    // noticed once the pong time-out has passed since the connect.
    m_lastPongTick = std::max<uint32_t>(m_clock.GetTickCount(), 1);
    StartPingWatchdog();
}

void CClientThread::SetReceivePaused(bool paused)
{
    Post([this, paused] {
        if (m_controlSocket) {
            m_controlSocket->SetReadPaused(paused);
        }
    });
}

void CClientThread::OnControlConnectFailed(const asio::error_code& error, bool resolving)
{
    std::string host;
    int port = 0;
    {
        const std::lock_guard lock(m_modelLock);
        host = m_serverAddress;
        port = m_serverPort;
    }
    if (resolving) {
        Notify(ConnectFailed{"Host not found: " + host + " (" + error.message() + ")", "host-not-found"});
        return;
    }
    const bool refused = error == asio::error::connection_refused;
    Notify(ConnectFailed{"Cannot connect to " + host + " TCP port " + std::to_string(port) + ": " +
                             error.message(),
                         refused ? "refused" : "connect-error"});
}

void CClientThread::OnControlLine(const std::string& line)
{
    Dispatch(line);
}

void CClientThread::OnControlClosed()
{
    Notify(ConnectionLost{});
}

void CClientThread::SendLine(const std::string& line)
{
    if (m_controlSocket) {
        m_controlSocket->SendLine(line);
    }
}

// --- Timers (client thread) ---------------------------------------------------------------------

void CClientThread::StartTimer(CLoopTimer& timer, uint32_t periodMs, TickHandler onTick)
{
    timer.Start(std::chrono::milliseconds(periodMs), [this, onTick] { (this->*onTick)(); });
}

bool CClientThread::IsPongOverdue(uint32_t now, uint32_t lastPong, uint32_t timeout)
{
    return lastPong != 0 && now >= lastPong && now - lastPong >= timeout;
}

void CClientThread::OnGreetingOverdue()
{
    // A server that waits for protocol before it greets: it gets it in plain; should its
    // welcome then offer tls, the switch follows it.
    StopTimer(m_greetingTimer);
    SendProtocolOnce();
}

void CClientThread::StartPingWatchdog()
{
    StartTimer(m_pingTimer, m_timing.pingPeriod, &CClientThread::OnPingTick);
}

void CClientThread::OnPingTick()
{
    if (IsPongOverdue(m_clock.GetTickCount(), m_lastPongTick, m_timing.pongTimeout)) {
        // Reported again on every later tick until the window tears the client down.
        Notify(ConnectionLost{});
        return;
    }
    SendLine(BuildPing());
}

void CClientThread::AfterWelcome()
{
    StopTimer(m_greetingTimer);
    bool startTls = false;
    {
        const std::lock_guard lock(m_modelLock);
        startTls = !m_encrypted && WantsExtension(ext::Tls) &&
                   HasExtensionName(m_picture.offeredExtensions, ext::Tls);
    }
    if (startTls && m_controlSocket) {
        // The first line after the welcome; the answer starts the handshake (OnStartTlsAnswer).
        m_awaitingStartTls = true;
        m_controlSocket->SendStartTls(BuildStartTls(kVoiceCipherChaCha20));
        return;
    }
    CheckServerIdentity(std::nullopt, [this] { GoOnAfterIdentity(); });
}

void CClientThread::OnStartTlsAnswer(std::string_view line)
{
    if (!m_awaitingStartTls || !m_controlSocket) {
        return; // not asked for: nothing changes
    }
    m_awaitingStartTls = false;
    std::string voice;
    GetStringField(line, "voice", voice);
    Result<asio::ssl::context> context = MakeClientTlsContext();
    if (!context) {
        OnControlTlsFailed(context.GetFailure().message);
        DetachControlSocket();
        m_controlSocket->Close();
        return;
    }
    std::string host;
    {
        const std::lock_guard lock(m_modelLock);
        host = m_serverAddress;
        // Only the cipher asked for is taken.
        m_voiceCipher = voice == kVoiceCipherChaCha20 ? voice : std::string();
    }
    m_controlSocket->StartTls(std::make_shared<asio::ssl::context>(std::move(*context)), host);
}

void CClientThread::OnControlEncrypted(const TlsServerSeen& seen)
{
    {
        const std::lock_guard lock(m_modelLock);
        m_serverSeen = seen;
    }
    m_encrypted = true;
    CheckServerIdentity(seen, [this] { GoOnAfterIdentity(); });
}

void CClientThread::OnControlTlsFailed(const std::string& why)
{
    std::string host;
    {
        const std::lock_guard lock(m_modelLock);
        host = m_serverAddress;
    }
    Notify(ConnectFailed{"The encrypted connection to " + host + " failed: " + why, "tls-failed"});
}

void CClientThread::CheckServerIdentity(std::optional<TlsServerSeen> seen, std::function<void()> goOn)
{
    std::optional<ServerKeyShown> shown;
    if (seen) {
        shown = ServerKeyShown{seen->fingerprint, seen->verifiedBySystem};
    }
    WeighServer(shown, std::move(goOn));
}

void CClientThread::SendProtocolOnce()
{
    if (!m_protocolSent) {
        m_protocolSent = true;
        SendLine(BuildProtocol());
    }
}

bool CClientThread::WantsExtension(std::string_view name) const
{
    return std::ranges::find(m_wantedExtensions, name) != m_wantedExtensions.end();
}

std::string CClientThread::GetTlsVersion() const
{
    const std::lock_guard lock(m_modelLock);
    return m_serverSeen.version;
}

std::string CClientThread::GetTlsCipher() const
{
    const std::lock_guard lock(m_modelLock);
    return m_serverSeen.cipher;
}

std::string CClientThread::GetServerFingerprint() const
{
    const std::lock_guard lock(m_modelLock);
    return m_serverSeen.fingerprint;
}

std::string CClientThread::GetVoiceCipher() const
{
    const std::lock_guard lock(m_modelLock);
    return m_voiceCipher;
}

void CClientThread::GoOnAfterIdentity()
{
    if (!m_connecting || !m_controlSocket) {
        return; // torn down meanwhile
    }
    // Inside TLS when it was switched on. What the client uses of the offer is said before the
    // sound link and the login.
    SendProtocolOnce();
    std::string used;
    {
        const std::lock_guard lock(m_modelLock);
        // Encryption and the admin's login are used by lines of their own.
        std::vector<std::string> announced;
        std::copy_if(m_wantedExtensions.begin(), m_wantedExtensions.end(), std::back_inserter(announced),
                     [](const std::string& name) { return name != ext::Tls && name != ext::Admin; });
        used = ChosenExtensions(m_picture.offeredExtensions, announced);
        m_picture.usedExtensions = used;
    }
    if (!used.empty()) {
        SendLine(BuildExtensions(used));
    }
    if (HasExtensionName(used, ext::Opus) && m_bandMode == BAND_OPUS) {
        const OpusEncoderSettings opus = GetOpusSettings();
        SendLine(BuildOpus(opus.frameMs, opus.bitrate,
                           opus.application == OpusApplication::Music ? kOpusMusic : kOpusVoice));
    }
    Post([this] { StartSoundLink(); });
}

void CClientThread::SetWantedExtensions(std::vector<std::string> names)
{
    const std::lock_guard lock(m_modelLock);
    m_wantedExtensions = std::move(names);
}

void CClientThread::SetOpusSettings(const OpusEncoderSettings& settings)
{
    const std::lock_guard lock(m_modelLock);
    m_opusSettings = settings;
}

OpusEncoderSettings CClientThread::GetOpusSettings() const
{
    const std::lock_guard lock(m_modelLock);
    return m_opusSettings;
}

bool CClientThread::UsesExtension(std::string_view name) const
{
    const std::lock_guard lock(m_modelLock);
    return HasExtensionName(m_picture.usedExtensions, name);
}

void CClientThread::StartSoundLink()
{
    // A second welcome while the link is up would otherwise end in a failure report; after a
    // tear-down (which clears connecting) there is nothing to register.
    if (m_soundLinkUp || !m_connecting) {
        return;
    }
    m_registrationTriesLeft = m_timing.registrationTries;
    StartTimer(m_registrationTimer, m_timing.registrationPeriod, &CClientThread::OnRegistrationTick);
    SendRegistration();
}

void CClientThread::OnRegistrationTick()
{
    if (--m_registrationTriesLeft <= 0) {
        m_registrationTriesLeft = 0;
        StopTimer(m_registrationTimer);
        if (m_reregistering) {
            m_reregistering = false; // the link stays up; the next keep-alive tick tries again
            return;
        }
        std::string host;
        int soundPort = 0;
        {
            const std::lock_guard lock(m_modelLock);
            host = m_serverAddress;
            soundPort = m_serverSoundPort;
        }
        Notify(ConnectFailed{"No answer from " + host +
                                 " to the sound registration; check the sound port and the "
                                 "firewall: UDP " +
                                 std::to_string(soundPort),
                             "no-sound-answer"});
        return;
    }
    SendRegistration();
}

void CClientThread::OnSoundLinkAck()
{
    m_serverHeardTick = m_clock.GetTickCount();
    if (m_reregistering) {
        StopTimer(m_registrationTimer);
        m_registrationTriesLeft = 0;
        m_reregistering = false;
        return;
    }
    // Only an acknowledgement of a registration under way counts: a second one, or one that
    // comes after the attempt was reported as failed, changes nothing.
    if (m_soundLinkUp || m_registrationTriesLeft <= 0) {
        return;
    }
    StopTimer(m_registrationTimer);
    m_registrationTriesLeft = 0;
    {
        const std::lock_guard lock(m_modelLock);
        m_soundLinkUp = true;
        PublishRoutes();
    }
    m_connecting = false;
    StartTimer(m_keepAliveTimer, m_timing.soundKeepAlivePeriod, &CClientThread::OnKeepAliveTick);
    StartTimer(m_pathTimer, m_timing.pathProbePeriod, &CClientThread::OnPathTick);
    Connected connected;
    {
        const std::lock_guard lock(m_modelLock);
        connected = Connected{m_picture.serverName, m_picture.offeredExtensions};
        if (m_encrypted) {
            connected.encrypted = true;
            connected.encryption = DescribeTls(m_serverSeen.version, m_serverSeen.cipher);
            connected.fingerprint = m_serverSeen.fingerprint;
        }
    }
    Notify(std::move(connected));
}

void CClientThread::OnKeepAliveTick()
{
    // The server sends its keep-alive every 30 s. When none (and nothing else) has come for
    // longer, the way back has likely changed: a router whose mapping expired while this user
    // was silent gives the socket a new port, which the server learns only from a registration.
    if (!m_reregistering && m_clock.GetTickCount() - m_serverHeardTick >= m_timing.soundServerSilence) {
        Reregister();
        return;
    }
    uint16_t id = 0;
    {
        const std::lock_guard lock(m_modelLock);
        id = static_cast<uint16_t>(m_picture.myself->GetUserID());
    }
    SendToServerSoundPort(BuildKeepAliveDatagram(id));
}

void CClientThread::Reregister()
{
    m_reregistering = true;
    m_registrationTriesLeft = m_timing.registrationTries;
    StartTimer(m_registrationTimer, m_timing.registrationPeriod, &CClientThread::OnRegistrationTick);
    SendRegistration();
}

bool CClientThread::IsFromServer(const asio::ip::udp::endpoint& sender) const
{
    const std::lock_guard lock(m_modelLock);
    return sender == m_serverSoundEndpoint;
}

void CClientThread::SendToServerSoundPort(std::span<const uint8_t> datagram)
{
    const std::lock_guard lock(m_modelLock);
    if (m_soundSocket) {
        m_soundSocket->SendTo(m_serverSoundEndpoint, datagram);
    }
}

// --- Commands of the window ---------------------------------------------------------------------

void CClientThread::Login(const std::string& nickname, const std::string& password)
{
    Post([this, nickname, password] {
        m_myNickname = nickname;
        const CodecFigures figures = GetOwnCodecFigures();
        // Before the login, as the server takes it only then (again with every try).
        if (m_voiceThroughServer && UsesProbe()) {
            SendLine(BuildHideAddress());
        }
        // In the Opus band mode the Speex a plain peer is sent.
        SendLine(BuildConnect(nickname, password, figures.bandMode, figures.frameSize,
                              figures.encodedFrameSize, figures.framesPerPacket));
    });
}

void CClientThread::JoinChannel(const std::string& channelPath, const std::string& password,
                                const std::string& topic)
{
    Post([this, channelPath, password, topic] {
        SendLine(BuildJoin(channelPath, password, topic));
        const uint32_t now = m_clock.GetTickCount();
        if (m_wrongJoinPasswords > 0 && static_cast<int32_t>(now - m_joinHeldUntil) < 0) {
            const uint32_t seconds = (m_joinHeldUntil - now + 999) / 1000;
            Notify(JoinHeld{"The server answers the join within " + std::to_string(seconds) +
                            " s: after a wrong password it holds the next joins for a while"});
        }
    });
}

void CClientThread::ChangeNick(const std::string& nickname)
{
    Post([this, nickname] {
        SendLine(BuildChangeNick(nickname));
        m_myNickname = nickname;
        UserValue myself;
        {
            const std::lock_guard lock(m_modelLock);
            m_picture.myself->SetNickname(nickname);
            myself = m_picture.myself->GetValue();
        }
        Notify(MyselfUpdated{std::move(myself)});
    });
}

void CClientThread::ChangeStatus(int statusMode, const std::string& statusMessage)
{
    Post([this, statusMode, statusMessage] {
        SendLine(BuildChangeStatus(statusMode, statusMessage));
        UserValue myself;
        {
            const std::lock_guard lock(m_modelLock);
            m_picture.myself->SetStatusMode(statusMode);
            m_picture.myself->SetStatusMessage(statusMessage);
            myself = m_picture.myself->GetValue();
        }
        Notify(MyselfUpdated{std::move(myself)});
    });
}

void CClientThread::SendTextMessage(int recipientId, const std::string& text)
{
    Post([this, recipientId, text] { SendLine(BuildMessage(recipientId, text)); });
}

void CClientThread::KickUser(int userId, int banMinutes)
{
    Post([this, userId, banMinutes] {
        std::string path;
        {
            const std::lock_guard lock(m_modelLock);
            if (m_picture.myChannel == nullptr) {
                return;
            }
            path = m_picture.myChannel->GetPath();
            // A user of another channel (everyone in view) is kicked there: only an admin may.
            if (const auto other = m_picture.presence.find(userId);
                other != m_picture.presence.end() &&
                m_picture.myChannel->FindUser(userId, false) == nullptr) {
                path = other->second.channelPath;
            }
        }
        SendLine(banMinutes > 0 ? BuildKick(path, userId, banMinutes) : BuildKick(path, userId));
    });
}

void CClientThread::AdminLogin(const std::string& password)
{
    Post([this, password] { SendLine(BuildAdminLogin(password)); });
}

void CClientThread::DeleteChannel(const std::string& channelPath)
{
    Post([this, channelPath] { SendLine(BuildDeleteChannel(channelPath)); });
}

void CClientThread::SayToChannel(const std::string& text)
{
    Post([this, text] { SendLine(BuildSay(text)); });
}

void CClientThread::ClearChannelHistory(const std::string& channelPath)
{
    Post([this, channelPath] { SendLine(BuildClearHistory(channelPath)); });
}

void CClientThread::SendQuit()
{
    Post([this] { SendLine(BuildQuit()); });
}

void CClientThread::SetUserForward(int userId, bool forward)
{
    std::optional<UserValue> changed;
    {
        const std::lock_guard lock(m_modelLock);
        if (CClientUser* user = m_picture.FindUser(userId)) {
            user->SetForward(forward ? 1 : 0);
            changed = user->GetValue();
            m_paths.SetChosen(userId, forward);
            PublishRoutes();
        }
    }
    if (changed) {
        Notify(UserUpdated{std::move(*changed)});
    }
}

// --- The picture ----------------------------------------------------------------------------------

std::string CClientThread::GetServerName() const
{
    const std::lock_guard lock(m_modelLock);
    return m_picture.serverName;
}

void CClientThread::ReadPictureForTest(const std::function<void(const ClientPicture&)>& read) const
{
    const std::lock_guard lock(m_modelLock);
    read(m_picture);
}

} // namespace parlavox
