#pragma once

#include <asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/EventLoopThread.h"
#include "common/LoopTimer.h"
#include "server/AddressCounts.h"
#include "server/ChannelHistory.h"
#include "server/ChannelHistoryFolder.h"
#include "server/ListenSocket.h"
#include "server/PasswordGuard.h"
#include "server/RepeatedLogLines.h"
#include "server/ServerChannel.h"
#include "server/ServerLogQueue.h"
#include "server/ServerOptions.h"
#include "server/ServerSoundSocket.h"
#include "server/ServerUser.h"
#include "server/SoundActivity.h"
#include "server/UserIdAllocator.h"
#include "server/UserSocket.h"
#include "server/VoiceKeySchedule.h"
#include "server/WelcomeWindow.h"
#include "server/WriteTurn.h"

namespace parlavox {

// What a kick asks for, carried by its step.
struct KickRequest {
    std::string channel;
    int32_t id = 0;
    int banMinutes = 0; // an admin's kick: the address is refused this long afterwards
};

// A join as its line asked for it, carried by its step.
struct JoinRequest {
    std::string channel;
    std::string password;
    std::string topic;
};

// The hosted server itself: its listening and sound sockets, its users and its channel tree,
// on an event-loop thread of its own (the server thread). Its public operations are the one
// interface of a hosted server; its owner, CServerThread, starts the thread and hands it a share
// of the server, so that a thread that does not end in time can be left to end alone.
//
// Threads: sockets, timers, line handlers and every step run on the server thread. A step is a
// closure posted to the loop that carries its own request (the server's steps: login,
// remove user, user changed, join, message, kick, sound registered, tick, update info), so
// replies and announcements leave in the order in which the steps were posted. The users map,
// the channel tree and all sockets are used on the server thread only.
// The public operations may be called from any one other thread (the owner's), never from the
// server thread itself. m_lock guards what they share with the server thread: the name and
// password, the window reference, the state, the outcome of Start and the bound ports.
class CServerCore final : private IUserSocketOwner, private ISoundRegistrar {
public:
    // Of a crowd connecting at once, this many are welcomed per turn of the server thread.
    static constexpr std::size_t kWelcomesPerTurn = 8;

    explicit CServerCore(ServerOptions options);
    // Ends the loop if it still runs (the owner has waited for it, or this runs on the
    // server thread after its loop ended).
    ~CServerCore() override;
    CServerCore(const CServerCore&) = delete;
    CServerCore& operator=(const CServerCore&) = delete;

    // Opens both sockets (port 0: the system picks) and starts the timers. On failure it posts
    // ServerStartFailed to the window and returns the Failure: its message the window's text
    // ("Error creating socket on port %d", "Error creating socket for audio on port %d"), its
    // cause the log's, with the address ("Address already in use (TCP 0.0.0.0:10300)").
    Result<void> Start(const std::string& name, const std::string& password, int hostPort, int soundPort);
    // The ports the sockets are bound to; 0 before a successful Start.
    uint16_t GetHostPort() const;
    uint16_t GetSoundPort() const;

    // Stores both and sends serverupdate to every connected user.
    void SetServerInfo(const std::string& name, const std::string& password);
    // Takes the welcome text, the bound on users and the permanent channels: before Start they
    // apply from the start, afterwards at once. A channel no longer permanent is removed when
    // it is empty; a permanent one that exists gets the topic and password given here.
    void SetSettings(ServerSettings settings);
    // No notice is posted to the window after this.
    void DetachWindow();
    // Closes the sockets, stops the timers, sends quit to every user and removes them all
    // without announcements. Returns when that is done or the end wait has passed (false).
    bool Stop();
    // Stops the server if still running and ends the thread; returns once it has ended
    // (connections closing after quit are given a moment to deliver it), true, or when the end
    // wait has passed, false: the thread is then parked and goes on alone until it ends.
    // Dropping the owner does this too.
    bool EndThread();

    ServerStats GetStats() const;
    // The fingerprint of the key the server shows in TLS (ServerSettings::identity); empty while
    // it offers no TLS. Any thread.
    std::string GetFingerprint() const;
    // The generation of this server's run, stamped on its notices (any thread).
    uint64_t GetGeneration() const { return m_generation; }

private:
    friend class CServerThread; // starts the thread

    enum class State { Created, Running, Stopped, Ended };
    using UserMap = std::map<int32_t, std::unique_ptr<CServerUser>>;
    using CommandHandler = void (CServerCore::*)(CServerUser& user, std::string_view line);

    // Starts the server thread, which keeps `self` alive until its loop has ended. False when
    // the system cannot create the thread; Start then fails with "Failed to create new thread".
    bool StartThread(const std::shared_ptr<CServerCore>& self);
    // Posts a step to the server thread.
    void Post(std::function<void()> step);
    // Posts ServerStartFailed and gives the failure back.
    Failure ReportStartFailure(Failure failure);

    // Server thread: start and stop.
    // The failure's message is the sentence the window shows, its cause what the log adds.
    Result<void> OpenSockets(int hostPort, int soundPort);
    void CloseAll();

    // Server thread: connections and users.
    // A connection the listening socket took: refused at once, or queued for its welcome.
    // `peer`: the endpoint as accepted (a peer that reset meanwhile has none to read any more).
    void OnAccepted(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer);
    // At the end of a turn: welcomes up to kWelcomesPerTurn of the connections that wait (while
    // the welcome window has room), in
    // the order they came.
    void WelcomeArrivals();
    // Makes the connection a user and sends it its welcome.
    void Welcome(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer);
    void OnLineReceived(CServerUser& user, std::string_view line) override;
    void OnConnectionClosed(CServerUser& user, DisconnectReason reason) override;
    void OnEncrypted(CServerUser& user) override;
    void OnTlsFailed(CServerUser& user, const std::string& why) override;
    CServerUser* FindUser(int32_t id) const;
    // Why one more connection from `address` is refused; null when it is welcome.
    const char* AddressRefusal(const asio::ip::address& address) const;
    // Built once, shared by every logged-in user's queue.
    void SendToLoggedIn(const SharedLine& line);
    void SendError(CServerUser& user, int number, std::string_view command);
    void Log(const std::string& line);
    // Logs the line unless events of its kind (`key`) have been logged often enough this
    // period; those are counted and summarised.
    void LogRepeated(const std::string& key, const std::string& line);
    std::string ServerName() const;
    // The `extensions` field of welcome: what this server offers now.
    std::string OfferedExtensions() const;

    // The steps (server thread).
    void UpdateInfoStep();
    void TickStep();
    // The login limit, and the password attempts whose wait has passed.
    void GuardStep();
    // The relay's figures of the last sample, and the log's periodic line when it is due.
    void FiguresStep();
    // Both directions of every pair of users of a channel whose voice the server relays.
    int64_t CountRelayedStreams() const;
    TrafficCount SoundTraffic() const;
    // Posts a step that checks a password now, or holds it until the wait of the user's
    // address after its wrong passwords has passed and, for a step that `announces` to others,
    // until the user's announcement budget allows. A step of a user with held steps waits
    // behind them; past kMaxHeldStepsPerUser it is refused with ERR_TOO_MANY_WAITING.
    void PostAttempt(CServerUser& user, std::function<void()> step, std::string_view command, bool announces);
    // How long the user's held step must still wait; 0: it may go now.
    uint32_t HoldFor(CServerUser& user, bool announces, uint32_t now);
    // Posts the first held step of each user (of `onlyUser` when given) whose wait has passed,
    // checked again against the hold, since the step before it may have been a wrong password.
    void ReleaseHeldSteps(uint32_t now, std::optional<int32_t> onlyUser = std::nullopt);
    // Announces the user's changed nickname or status now, or the latest state once the
    // user's announcement budget allows.
    void AnnounceChange(CServerUser& user);
    // Counts a wrong password from the user's address and logs it (once per address and period).
    void WrongPassword(CServerUser& user, const char* what);
    void LoginStep(int32_t id, const std::string& password);
    void UserChangedStep(int32_t id);
    void JoinStep(int32_t id, const JoinRequest& request);
    void MessageStep(int32_t from, int32_t to, const std::string& text);
    void KickStep(int32_t kickerId, const KickRequest& request);
    // ServerCoreAdmin.cpp: the admin's login and channel removal, the bans.
    void AdminLoginStep(int32_t id, const std::string& password);
    void DeleteChannelStep(int32_t adminId, const std::string& path);
    // ServerCoreChat.cpp: channel chat and its history.
    void SayStep(int32_t id, const std::string& text);
    void ClearHistoryStep(int32_t adminId, const std::string& path);
    // The kept lines of the user's channel, to a user that uses the chat.
    void SendHistory(CServerUser& user, const CServerChannel& channel);
    // The channel goes (pruned or deleted): its history goes with it.
    void ForgetHistory(const CServerChannel& channel);
    // A channel that became permanent: its history read from disk (Disk mode, once per path).
    void LoadHistory(const CServerChannel& channel);
    // Writes the changed history of permanent channels to disk (Disk mode).
    void SaveHistory();
    // Refuses a newcomer from a banned address with error 303; true when it was refused.
    bool RefusedAsBanned(CUserSocket& connection, const std::string& peerText);
    // Removes the users whose addresses the bans now name (after a reload).
    void RemoveBannedUsers();
    void BanAddress(const CServerUser& user, int minutes, int32_t adminId);
    // A registration a relay thread passed on: the endpoint is taken if the rules allow it
    // (JudgeRegistration); a move to a new port is logged and announced to the user's channel.
    void SoundRegisterStep(int32_t id, int version, const asio::ip::udp::endpoint& from,
                           const asio::ip::address_v4& to);
    void SoundRegisteredStep(int32_t id, int version);
    // Takes `from` as the user's sound endpoint (a registration allowed it), and tells the
    // user's channel when it `moved`.
    void TakeSoundEndpoint(CServerUser& user, bool moved, uint32_t silentFor, int version,
                           const asio::ip::udp::endpoint& from, const asio::ip::address_v4& to);
    void SendKeepAlives();

    // ServerCoreVoiceKeys.cpp: the keys of encrypted users (server thread).
    // After the login: the user's registration key, when its connection is encrypted.
    void HandRegistrationKey(CServerUser& user);
    // After the user entered `channel`: its new key to the channel's encrypted members and to
    // itself, their keys to it.
    void HandVoiceKeysOnEntry(CServerUser& user, const CServerChannel& channel);
    // After somebody left `channel`: new keys for every encrypted sender who stays, once the
    // steps posted before have run (RekeyStep), so that many leaving at once (a crowd losing
    // its connections, a channel deleted) cost one new key per sender, not one per leave.
    void RekeyChannel(const CServerChannel& channel);
    void RekeyStep();
    void SendVoiceKeys(Result<std::vector<CVoiceKeySchedule::Delivery>> deliveries);
    // A sealed registration a relay thread passed on: the endpoint moves to `from` when it
    // opens under the user's registration key (from any port or address: nobody else can
    // have sealed it).
    void SealedSoundRegisterStep(int32_t id, const SealedDatagram& datagram,
                                 const asio::ip::udp::endpoint& from, const asio::ip::address_v4& to);

    // Server thread: the channel tree and its announcements.
    void SendChannelTree(CServerUser& user);
    // The newcomer and each user already in the channel (ascending id) exchange adduser lines;
    // then the newcomer is put into the channel.
    void EnterChannel(CServerUser& user, CServerChannel& channel);
    // Every other user of the user's channel gets removeuser; then the user leaves it.
    void LeaveChannel(CServerUser& user);
    void Prune(CServerChannel* channel);
    void ApplySettingsStep();
    // The channel at `names`, created (and announced) with every channel on the way when
    // missing; null when the bound on channels is reached first.
    CServerChannel* MakeChannelPath(const std::vector<std::string>& names);
    void RemoveUser(int32_t id, DisconnectReason reason);

    // Server thread: line dispatch and the command handlers.
    void DispatchLine(CServerUser& user, std::string_view line);
    void OnExtensions(CServerUser& user, std::string_view line);
    void OnOpus(CServerUser& user, std::string_view line);
    // Tells the users of the user's channel who use opus of its Opus as it is now.
    void AnnounceOpusStep(int32_t userId);
    // Tells each of two users of `channel` who both use opus of the other's Opus.
    void IntroduceOpusUsers(CServerUser& a, CServerUser& b, std::string_view channel);
    void OnStartTls(CServerUser& user, std::string_view line);
    void OnProtocol(CServerUser& user, std::string_view line);
    void OnConnect(CServerUser& user, std::string_view line);
    void OnQuit(CServerUser& user, std::string_view line);
    void OnChangeNick(CServerUser& user, std::string_view line);
    void OnPing(CServerUser& user, std::string_view line);
    void OnJoin(CServerUser& user, std::string_view line);
    void OnPwc(CServerUser& user, std::string_view line);
    void OnWhoAmI(CServerUser& user, std::string_view line);
    void OnHideAddress(CServerUser& user, std::string_view line);
    void OnChangeStatus(CServerUser& user, std::string_view line);
    void OnMessage(CServerUser& user, std::string_view line);
    void OnKick(CServerUser& user, std::string_view line);
    void OnAdminLogin(CServerUser& user, std::string_view line);
    void OnDeleteChannel(CServerUser& user, std::string_view line);
    void OnSay(CServerUser& user, std::string_view line);
    void OnClearHistory(CServerUser& user, std::string_view line);
    // False (and the error sent) unless the user is logged in.
    bool RequireLogin(CServerUser& user, std::string_view command);

    // ServerCorePresence.cpp: everyone in view, for the clients that use ext::AllUsers.
    // The user logged in, moved, changed its nickname or status, or left: every reader but the
    // user is to be told. The readers are told together once the steps of this turn are done.
    void NotePresence(int32_t id);
    // Makes a user that uses the extension and has just logged in a reader, to be told of
    // every logged-in user; nothing when the server does not show everyone.
    void StartPresence(CServerUser& reader);
    // A reader left `channel`: its users, whom the plain lines told of so far, are now others.
    void NoteChannelLeft(CServerUser& reader, const CServerChannel& channel);
    // Tells each reader the users its feed holds, as they are now, while its send queue has
    // less than kPresenceHoldBytes unsent; a reader that does not keep up gets the rest later
    // (the guard step tries again), so it is told the latest state and never more than that.
    void FlushPresence();
    bool ShowsAllUsers() const;

    // Relay threads: a registration from the sound port, posted to the server thread.
    void OnSoundRegister(int32_t id, int version, const asio::ip::udp::endpoint& from,
                         const asio::ip::address_v4& to) override;
    void OnSealedSoundRegister(int32_t id, const SealedDatagram& datagram,
                               const asio::ip::udp::endpoint& from, const asio::ip::address_v4& to) override;
    // Server thread: gives the relay threads the user's route as it is now (nothing when it is
    // unchanged). Called on each change of a sound endpoint, a channel, a login or a
    // connection, before any line about it is given to a socket, so voice sent after a user
    // has seen its move relays by the new routes. Nothing for a user no longer in the map.
    void PublishRoute(const CServerUser& user);
    // The user's route as the relay threads are to see it.
    static SoundRoute RouteOf(const CServerUser& user);
    // Server thread: the relay threads no longer know user `id`.
    void UnpublishRoute(int32_t id);

    const ServerOptions m_options;
    const IClock& m_clock;
    const Timing m_timing;
    CNullServerLog m_nullLog;
    // Writes the owner's log off the server thread; null without a log. Outlives the loop.
    std::unique_ptr<CServerLogQueue> m_logQueue;
    IServerLog& m_log;

    // Guards the members below it up to the loop (see the class comment).
    mutable std::mutex m_lock;
    INoticeSink* m_window;
    const uint64_t m_generation = NextSessionGeneration();
    std::string m_serverName;
    std::string m_serverPassword;
    ServerSettings m_settings;
    RelayFigures m_recentFigures; // of the last sample (FiguresStep)
    // Made of m_settings.identity; null while there is none (tls is then not offered).
    std::shared_ptr<asio::ssl::context> m_tlsContext;
    State m_state = State::Created;
    bool m_threadStarted = false;
    uint16_t m_boundHostPort = 0;
    uint16_t m_boundSoundPort = 0;

    std::atomic<int32_t> m_userCount{0};
    std::atomic<int32_t> m_loggedInCount{0};
    // Per user id, what the relay threads noted: the last datagram of its registered endpoint
    // and whether a registration of it waits for the server thread (at most one does).
    CSoundActivity m_activity;
    std::atomic<const CServerSoundSocket*> m_statsSocket{nullptr}; // for GetStats; set by Start

    // Everything below is used on the server thread only. The loop's io_context outlives the
    // sockets and timers that use it; the users outlive the tree that refers to them.
    CEventLoopThread m_loop;
    // The connections that write at the end of the loop's turn; made before the users and gone
    // after them.
    CWriteTurn m_writeTurn;
    CWelcomeWindow m_welcomeWindow;
    UserMap m_users;
    // Accepted connections waiting for their welcome (at most kMaxUsers), with the peer's
    // endpoint as counted in m_addressCounts.
    struct Arrival {
        asio::ip::tcp::socket socket;
        asio::ip::tcp::endpoint peer;
    };
    std::deque<Arrival> m_arrivals;
    CAddressCounts m_addressCounts; // of the users in m_users and the arrivals
    CSoundRoutes m_routes;          // published here, read by the relay threads; outlives m_soundSocket
    std::unique_ptr<CServerChannel> m_root;
    // The tree as a newcomer gets it, in one piece, and the channels' lines it was made of.
    SharedLine m_tree;
    std::vector<SharedLine> m_treeLines;
    std::vector<const std::string*> m_treeNow; // kept for its capacity
    std::unique_ptr<CListenSocket> m_listenSocket;
    std::unique_ptr<CServerSoundSocket> m_soundSocket;
    CLoopTimer m_tickTimer;
    CLoopTimer m_keepAliveTimer;
    CLoopTimer m_guardTimer;
    CLoopTimer m_figuresTimer;
    TrafficCount m_sampledTraffic; // at the last sample and the last periodic log line
    uint32_t m_sampledTick = 0;
    TrafficCount m_loggedTraffic;
    uint32_t m_loggedTick = 0;
    CLoopTimer m_historyTimer; // saves the changed history (Disk mode)
    CChannelHistory m_history;
    std::optional<CChannelHistoryFolder> m_historyFolder; // Disk mode only
    std::set<std::string> m_historyLoaded;                // paths read from disk already
    CPasswordGuard m_passwordGuard;
    CBanList m_bans;
    // A password attempt waiting for its address's delay.
    struct HeldStep {
        uint32_t due = 0;
        int32_t userId = 0;
        bool announces = false;
        std::function<void()> step;
    };
    std::vector<HeldStep> m_heldSteps; // in the order held; at most kMaxHeldStepsPerUser per user
    CRepeatedLogLines m_refusedLines;  // refused commands and connections, per address
    CRepeatedLogLines m_passwordLines; // wrong passwords, per address
    bool m_outOfDescriptorsLogged = false;
    std::set<int32_t> m_presenceReaders; // logged-in users with a presence feed
    bool m_presenceFlushPosted = false;
    CUserIdAllocator m_ids;
    CVoiceKeySchedule m_voiceKeys;
    std::set<std::string> m_rekeyPaths; // channels whose senders take new keys at the next RekeyStep
    bool m_rekeyPosted = false;
    int m_channelCount = 0; // below the root
    uint32_t m_lastCheckTick = 0;
};

} // namespace parlavox
