#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "audio/CaptureCleaning.h"
#include "audio/EncoderThread.h"
#include "audio/PeriodicTimer.h"
#include "audio/soundlib/DeviceBackend.h"
#include "client/ClientExtensions.h"
#include "client/ClientPicture.h"
#include "client/ClientSocket.h"
#include "client/ClientUser.h"
#include "client/NoticeRelay.h"
#include "client/PathWatch.h"
#include "client/ServerIdentityCheck.h"
#include "client/SoundSocket.h"
#include "client/UserPlayback.h"
#include "client/VoiceLink.h"
#include "client/VoiceRoutes.h"
#include "common/Clock.h"
#include "common/EventLoopThread.h"
#include "common/LoopTimer.h"
#include "common/Notice.h"
#include "common/Result.h"
#include "common/Timing.h"

namespace parlavox {

class CClientAudio;

// What a client is given besides the window and its settings. Tests shrink the timing and step
// the clock; every pointer may be left null.
struct ClientEnvironment {
    Timing timing = Timing::Default();
    IClock* clock = nullptr; // null: the steady clock
    // Makes the playback of each user of my channel. Null: the playback of the audio started
    // by StartAudio, or no sound at all without it.
    IPlaybackFactory* playbackFactory = nullptr;
    // The sound device StartAudio opens; null: the system's (PortAudio). Tests and the
    // headless client give the virtual device.
    std::shared_ptr<IDeviceBackend> soundDevice;
    // Makes the recorder's poll timer for StartAudio; empty: a timer thread of its own.
    std::function<std::unique_ptr<IPeriodicTimer>()> makePollTimer;
};

// One connection of this program to a server: the control connection and its line handlers
// (lines in, notices out), the sound socket with its registration and keep-alive, the ping
// watchdog and the connection's own picture of the server (ClientPicture). Its voice (routes,
// playbacks, sending and receiving, the sound system and its commands) is the voice link
// (CVoiceLink, Voice()), which the connection tells who is in my channel.
//
// Threads:
// - The client thread (Start) runs an io_context: both sockets, the ping, registration and
//   keep-alive timers, every line handler and the voice receiver run there. The commands of the
//   window (Login, JoinChannel, ...) are posted to it and return at once.
// - The window's thread constructs the client, calls StartAudio/StopAudio, ConnectToServer,
//   Disconnect, DetachWindow, the commands and the voice link's commands. It never reads the
//   client's picture: it shows the notices (CSessionView).
// - The encoder thread hands its packets to the voice link.
// - Notices go to the window through INoticeSink::PostNotice: the session's from the client
//   thread (and from the window's thread for the failures of ConnectToServer), VuLevel and
//   the voice notices from the recorder's poll thread, UserTalking/UserSilent from the
//   mixer thread. All pass one relay, which stamps the client's generation on them, so none
//   arrives once DetachWindow has returned. A window shows them through a CSessionView.
//
// The model lock is the client's own: it guards the picture (the channel tree, every
// CClientUser in it, myself, my channel, the server name) and the lifetime of both sockets. It
// is taken by every handler that walks or changes the tree, by Disconnect and by the few
// commands and figures that read the picture, each for a moment; no pointer into the picture
// leaves the client. Nobody holds it while waiting for a thread that takes it. Voice never
// takes it: whenever what voice needs of the picture changes, the connection hands the voice
// link the routes of my channel under it, and the sender and the receiver read the table the
// link publishes.
class CClientThread final : private IControlSocketOwner, private ISoundSocketOwner {
public:
    // What a server can make this client hold. Ids are those a server hands out; the channel
    // bounds lie far above any tree of a real server (this program's server keeps at most 256
    // channels, 127 levels deep). Lines past them are dropped.
    static constexpr int32_t kMinUserId = 1;
    static constexpr int32_t kMaxUserId = 32766;
    static constexpr int kMaxChannels = 4096;            // below the root
    static constexpr std::size_t kMaxChannelDepth = 256; // names in one path

    // `window` receives the notices (may be null). Ports 0 take any free port. complexity -1
    // keeps the codec's default.
    CClientThread(INoticeSink* window, int localControlPort, int localSoundPort, int bandMode, int quality,
                  int complexity = -1, ClientEnvironment environment = {});
    // Stops the audio and the thread, then closes everything. Waits for the thread for as long
    // as it takes: a window drops a client with Drop instead.
    ~CClientThread() override;
    CClientThread(const CClientThread&) = delete;
    CClientThread& operator=(const CClientThread&) = delete;

    // --- The client thread (window's thread) ---
    // Starts the thread. False when it cannot be created.
    bool Start();
    // Ends the thread's loop; work posted after it is not done.
    void PostQuit();
    // Waits up to the time-out for the thread to end; true when it has ended (or never ran).
    bool WaitForExit(uint32_t timeoutMs);

    // How long the window waits for a client it drops.
    static constexpr std::chrono::milliseconds kDropWait{3000};
    // The window's end of a client: no notice reaches the window from here on; `quit` is sent
    // when asked, the connection is torn down, the thread ended and the sound stopped, all
    // within `limit` together. True when that was done in time and the client is freed. False
    // when its thread did not end in time: the client is then parked, freed (after its sound is
    // stopped) once its thread has ended and never before, and the caller goes on at once.
    // Window's thread (never from a ReadPictureForTest reader).
    static bool Drop(std::unique_ptr<CClientThread> client, bool sendQuit,
                     std::chrono::milliseconds limit = kDropWait);

    // --- Audio (window's thread) ---
    // Creates and starts the encoder thread, creates the sound system with a block of the
    // encoder's samples per packet, links it to the encoder and initialises it. Its failure
    // ("Failed to create thread for encoder", "Can't initialize audio system. Error: ...") is
    // the window's to show; StopAudio then closes what was opened. `cleaning` says how the
    // microphone is cleaned before the voice gate and the encoder.
    Result<void> StartAudio(int sampleRate, int outputSystem, int inputDriver, int outputDriver,
                            int softwareChannels, CaptureCleaning cleaning = CaptureCleaning::Off());
    // Starts recording after StartAudio; its failure leaves the sound playing without a
    // microphone.
    Result<void> StartRecording();
    // Unlinks and stops recording, turns push-to-talk off, stops the encoder, closes the sound
    // system. Every playback ends first, on the client thread, so none outlives the sound
    // system. Harmless to repeat. Never from a ReadPictureForTest reader.
    void StopAudio();

    // --- Session (window's thread) ---
    // Opens both sockets (on the window's thread, which shows a failure: "Error creating socket
    // on port %d", "Error creating new socket"; ConnectFailed follows) and starts the connect on
    // the client thread. The outcome comes as notices. Fails when the sockets could not be
    // opened or a connection was already started on this client. The client shows nothing
    // itself: a failure on its own thread (a playback that cannot be made, "Cannot assign sound
    // channel to new user: ...") comes as PlaybackFailed.
    Result<void> ConnectToServer(const std::string& address, int port, int soundPort);
    // What the server is checked against once it is reached (its pins, the host's fingerprint,
    // whether only encryption is allowed); before ConnectToServer. Without it no pins are kept.
    void SetServerIdentityRules(ServerIdentityRules rules);
    // The answer to ServerKeyQuestion: true trusts the server as it is now (its key is pinned)
    // and the connection goes on; false ends the connect with ConnectFailed. Posted to the
    // client thread; nothing happens when no question waits.
    void AnswerServerKey(bool trust);
    // Tears the connection down: stops the timers, closes both sockets, deletes the tree, resets
    // RX, TX, the voice packet counter and the last pong. Runs on the client thread; the caller
    // waits for it. Does nothing when no connection was started. Never from a
    // ReadPictureForTest reader.
    void Disconnect();
    // No notice reaches the window once this returns.
    void DetachWindow();

    // Commands, posted to the client thread in the order given.
    void Login(const std::string& nickname, const std::string& password);
    void JoinChannel(const std::string& channelPath, const std::string& password, const std::string& topic);
    // Both send the change, store it on myself and post MyselfUpdated.
    void ChangeNick(const std::string& nickname);
    void ChangeStatus(int statusMode, const std::string& statusMessage);
    void SendTextMessage(int recipientId, const std::string& text);
    // `banMinutes` > 0: an admin's kick that also bans the user's address that long.
    void KickUser(int userId, int banMinutes = 0);
    void SendQuit();
    // The admin extension (when the server offers it, IsOffered(ext::Admin)): the admin password
    // (answered by AdminAccepted or CommandError), and the removal of a channel.
    void AdminLogin(const std::string& password);
    void DeleteChannel(const std::string& channelPath);
    // The chat extension (when used, UsesExtension(ext::Chat)): a line to my channel (answered by
    // ChannelMessage and ChannelMessageSent, or CommandError), and an admin's clear of a
    // channel's kept chat (ChannelHistoryCleared).
    void SayToChannel(const std::string& text);
    void ClearChannelHistory(const std::string& channelPath);
    // Stops (true) or resumes (false) reading the control connection, for a reader that cannot
    // keep up with the notices: the server then sees a slow reader. Thread contract: any thread;
    // posted to the client thread.
    void SetReceivePaused(bool paused);
    // The "Forward through server" switch of one user of the picture; posts UserUpdated
    // with the user when it is there.
    void SetUserForward(int userId, bool forward);

    // "Send my voice only through the server": voice to every user goes through the server, and
    // a server that offers the probe is asked to tell nobody my address (hideaddress). Window's
    // thread, before ConnectToServer.
    void SetVoiceThroughServer(bool only);
    // How the user's voice reaches me, its round trip and the figures of the last seconds;
    // nothing for a user who is not in my channel. Any thread.
    std::optional<PathFigures> GetPathFigures(int32_t userId) const;

    // The server's name as the welcome or the last serverupdate gave it. Any thread.
    std::string GetServerName() const;

    // --- Extensions (docs/protocol-extensions.md) ---
    // The extensions this client uses when a server offers them; window's thread, before
    // ConnectToServer. Default: every one this client knows (KnownClientExtensions). Empty: a
    // plain client of the protocol.
    void SetWantedExtensions(std::vector<std::string> names);
    // Offered by the server, wanted here and announced (any thread).
    bool UsesExtension(std::string_view name) const;
    // What the Opus band mode (band mode BAND_OPUS) sends: bitrate, frame duration, voice or
    // music. Window's thread, before ConnectToServer and StartAudio.
    void SetOpusSettings(const OpusEncoderSettings& settings);
    OpusEncoderSettings GetOpusSettings() const;
    // The control connection runs inside TLS (any thread).
    bool IsEncrypted() const { return m_encrypted.load(); }
    // Once encrypted (any thread): the TLS version and cipher ("TLSv1.3",
    // "TLS_AES_256_GCM_SHA384"), the fingerprint of the server's key, and the voice cipher the
    // server picked ("chacha20-poly1305"; empty: the voice stays plain). Empty before.
    std::string GetTlsVersion() const;
    std::string GetTlsCipher() const;
    std::string GetServerFingerprint() const;
    std::string GetVoiceCipher() const;
    // Test seam: runs `read` on the connection's own picture under the model lock. A window
    // shows the notices instead (CSessionView).
    void ReadPictureForTest(const std::function<void(const ClientPicture&)>& read) const;

    // --- Figures (any thread) ---
    // The generation of this client's session, stamped on every notice it posts.
    uint64_t GetGeneration() const { return m_window.GetGeneration(); }
    int GetMyId() const { return m_myId.load(); }
    bool IsSoundLinkUp() const { return m_soundLinkUp.load(); }
    bool IsConnecting() const { return m_connecting.load(); }
    // The ports the sockets are bound to (0 while not open).
    uint16_t GetLocalControlPort() const { return m_boundControlPort.load(); }
    uint16_t GetLocalSoundPort() const { return m_boundSoundPort.load(); }

    // --- Voice: routes, playbacks, sending, the sound system's commands and each user's sound ---
    CVoiceLink& Voice() { return m_voice; }
    const CVoiceLink& Voice() const { return m_voice; }

    // Whether the watchdog counts the connection as lost: a pong was seen, the tick count has
    // not wrapped below it, and at least `timeout` ms have passed.
    static bool IsPongOverdue(uint32_t now, uint32_t lastPong, uint32_t timeout);

private:
    // IControlSocketOwner and ISoundSocketOwner (client thread).
    void OnControlConnected() override;
    void OnControlConnectFailed(const asio::error_code& error, bool resolving) override;
    void OnControlLine(const std::string& line) override;
    void OnControlClosed() override;
    void OnControlEncrypted(const TlsServerSeen& seen) override;
    void OnControlTlsFailed(const std::string& why) override;
    void OnDatagram(std::span<const uint8_t> bytes, const asio::ip::udp::endpoint& sender) override;

    // Runs `work` on the client thread and waits for it; inline when called there or when the
    // thread does not run.
    void RunOnClientThread(const std::function<void()>& work);
    void Post(std::function<void()> work);
    bool OnClientThread() const;
    void Notify(NoticeEvent event) { m_window.PostNotice(Notice(std::move(event))); }

    // Session steps (client thread).
    void SendLine(const std::string& line);
    void StartPingWatchdog();
    void OnGreetingOverdue();
    void OnPingTick();
    // After the server's welcome: announces the extensions used of those offered, then starts
    // the sound link.
    void AfterWelcome();
    // The tls extension (client thread): the server's starttls answer starts the handshake.
    void OnStartTlsAnswer(std::string_view line);
    // Between the welcome (or the handshake) and the protocol line: whether to go on with this
    // server. `seen` is what the handshake showed of it; nothing when the welcome offered no
    // TLS (or TLS was not wanted). Calls `goOn` to go on (on the client thread; a call after
    // the connection was torn down does nothing); not calling it leaves the connect to its
    // time-out or to the caller's own ConnectFailed.
    void CheckServerIdentity(std::optional<TlsServerSeen> seen, std::function<void()> goOn);
    // The protocol line (once per connection), the extensions used, the sound link.
    void GoOnAfterIdentity();
    void SendProtocolOnce();
    bool WantsExtension(std::string_view name) const; // under the model lock
    void StartSoundLink();
    void OnRegistrationTick();
    void OnSoundLinkAck();
    void OnKeepAliveTick();
    // The path watch's tick: samples, fallback, probes (client thread).
    void OnPathTick();
    // A probe of another user's (answered the way it came) or the answer to one of mine.
    void OnPathProbe(const PathProbe& probe, const asio::ip::udp::endpoint& sender);
    // The probe extension is in use on this connection.
    bool UsesProbe() const;
    // Registers the sound socket again while the link is up, until acknowledged or the tries
    // are used up.
    void Reregister();
    // Whether a datagram from `sender` comes from the server's sound port.
    bool IsFromServer(const asio::ip::udp::endpoint& sender) const;
    void SendToServerSoundPort(std::span<const uint8_t> datagram);
    // Hands the voice link the routes of my channel as the picture has them now. Under the
    // model lock.
    void PublishRoutes();
    void TearDown();
    void DetachControlSocket();
    // Weighs the server by the identity rules once it is known whether it encrypts (`shown`:
    // its key; nothing without encryption): `goOn` runs at once when it may be used, later
    // when the user trusts it (ServerKeyQuestion), never when it is refused (ConnectFailed).
    // Until then nothing more is sent. Client thread (ClientThreadIdentity.cpp).
    void WeighServer(const std::optional<ServerKeyShown>& shown, std::function<void()> goOn);
    void KeepServerIdentity(const PinDecision& decision);
    // The server being reached and the rules it is weighed by, as the connect set them.
    struct ServerToWeigh {
        ServerIdentityRules rules;
        std::string host;
        uint16_t port = 0;
    };
    ServerToWeigh GetServerToWeigh() const;
    CodecFigures GetOwnCodecFigures() const;

    // ClientThreadVoice.cpp: the keys an encrypted connection is handed (client thread), and the
    // registration sealed under the registration key once there is one, else plain.
    static void OnVoiceKeyLine(CClientThread& client, std::string_view line);
    static void OnRegistrationKeyLine(CClientThread& client, std::string_view line);
    void SendRegistration();
    // Voice between me and the user is sealed: both inside TLS with the voice cipher agreed.
    // Under the model lock.
    bool SealsVoiceWith(const CClientUser& user) const;

    // Line handlers (client thread), ClientThreadHandlers.cpp: one per command the server sends.
    class CLineHandlers;
    void Dispatch(const std::string& line);
    // Takes every user out of my channel; the caller lets the records go. Under the model lock.
    std::vector<std::unique_ptr<CClientUser>> EmptyMyChannel();

    using TickHandler = void (CClientThread::*)();
    void StartTimer(CLoopTimer& timer, uint32_t periodMs, TickHandler onTick);
    static void StopTimer(CLoopTimer& timer) { timer.Stop(); }

    // The client thread. Declared first so that its io_context outlives the sockets and timers
    // bound to it.
    CEventLoopThread m_loop;
    CNoticeRelay m_window;
    const Timing m_timing;
    IClock& m_clock;
    std::shared_ptr<IDeviceBackend> m_soundDevice;
    std::function<std::unique_ptr<IPeriodicTimer>()> m_makePollTimer;
    // The voice of the connection. Its table holds the sound socket, so it goes before the loop.
    CVoiceLink m_voice;
    // The path of each user of my channel (its own lock).
    CPathWatch m_paths;
    std::atomic<bool> m_voiceThroughServer{false};

    // Guards what the class comment says. Recursive: a handler calls helpers that lock again.
    mutable std::recursive_mutex m_modelLock;
    ClientPicture m_picture;

    // Set (by the connect's first step) and reset (by TearDown) on the client thread, under the
    // model lock; read on the client thread, or under the model lock elsewhere.
    std::shared_ptr<CClientSocket> m_controlSocket;
    std::shared_ptr<CSoundSocket> m_soundSocket;

    std::string m_serverAddress;
    std::string m_myNickname;
    int m_serverPort = 0;
    int m_serverSoundPort = 0;
    const int m_localControlPort;
    const int m_localSoundPort;
    asio::ip::udp::endpoint m_serverSoundEndpoint; // once the control connection is up
    std::atomic<int> m_myId{-1};
    std::atomic<bool> m_soundLinkUp{false};
    std::atomic<bool> m_connecting{false};
    std::atomic<bool> m_encrypted{false};
    // The tls extension, on the client thread; the texts also under the model lock.
    bool m_protocolSent = false;
    bool m_awaitingStartTls = false;
    TlsServerSeen m_serverSeen;
    std::string m_voiceCipher;
    std::vector<std::string> m_wantedExtensions = KnownClientExtensions(); // under the model lock
    OpusEncoderSettings m_opusSettings;                                    // under the model lock
    bool m_connectStarted = false; // ConnectToServer ran on this client
    // Set on the window's thread before the connect; read on the client thread after.
    ServerIdentityRules m_identityRules;
    // The connect held while the user is asked about the server's key. Client thread.
    struct HeldForServerKey {
        PinDecision decision;
        std::function<void()> goOn;
    };
    std::optional<HeldForServerKey> m_heldForServerKey;

    const int m_bandMode;
    const int m_quality;
    const int m_complexity;

    // Client thread only.
    uint32_t m_wrongJoinPasswords = 0; // answered with error 301 on this connection
    uint32_t m_joinHeldUntil = 0;      // the tick until which the server holds my joins
    CLoopTimer m_pingTimer;
    CLoopTimer m_keepAliveTimer;
    CLoopTimer m_registrationTimer;
    // Seals the registrations of an encrypted session (client thread); none before the key.
    std::optional<CVoiceSealer> m_registrationSealer;
    CLoopTimer m_pathTimer;
    CLoopTimer m_greetingTimer; // one tick: protocol after all, to a server that waits for it
    int m_registrationTriesLeft = 0;
    // The tick of the last datagram from the server's sound port (acknowledgement, keep-alive,
    // relayed voice); when it is older than the silence of Timing, the keep-alive tick registers
    // the sound socket again.
    uint32_t m_serverHeardTick = 0;
    // A registration again while the link is up: retried like the first, never reported as a
    // failure (the next keep-alive tick tries again).
    bool m_reregistering = false;

    std::atomic<uint32_t> m_lastPongTick{0};

    std::atomic<uint16_t> m_boundControlPort{0};
    std::atomic<uint16_t> m_boundSoundPort{0};
};

// The test seam with a result: the value `read` returns from the client's picture.
template <class Read> auto ReadPicture(const CClientThread& client, Read read)
{
    using Value = decltype(read(std::declval<const ClientPicture&>()));
    if constexpr (std::is_void_v<Value>) {
        client.ReadPictureForTest(read);
    } else {
        std::optional<Value> result;
        client.ReadPictureForTest([&](const ClientPicture& picture) { result.emplace(read(picture)); });
        return std::move(*result);
    }
}

} // namespace parlavox
