#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/socket_base.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/Clock.h"
#include "common/Notice.h"
#include "common/Prompt.h"
#include "common/Timing.h"
#include "server/ListenSocket.h"
#include "server/ServerChannel.h"
#include "server/ServerLimits.h"
#include "server/ServerLog.h"
#include "server/ServerSoundSocket.h"
#include "server/ServerUser.h"
#include "server/UserIdAllocator.h"
#include "server/UserSocket.h"

namespace parlavox {

// The steps the server thread carries out, each posted to it as one message. Numbers are those
// of the thread messages they stand for (1024 + n).
enum ServerThreadMessage : int {
    TM_SERVER_UPDATE_INFO = 1024 + 202,
    TM_SERVER_TICK = 1024 + 203,
    TM_SERVER_STOP = 1024 + 204,
    TM_SERVER_LOGIN = 1024 + 300,
    TM_SERVER_REMOVE_USER = 1024 + 301,
    TM_SERVER_USER_CHANGED = 1024 + 302,
    TM_SERVER_JOIN = 1024 + 303,
    TM_SERVER_MESSAGE = 1024 + 304,
    TM_SERVER_KICK = 1024 + 305,
    TM_SERVER_SOUND_REGISTERED = 1024 + 500,
    TM_SERVER_SOUND_KEEPALIVE = 1024 + 501,
};

// What a server is given besides its name, password and ports.
struct ServerOptions {
    INoticeSink* window = nullptr; // gets UM_SERVER_START_FAILED; may be null
    IPrompt* prompt = nullptr;     // shows the text of a failed start; may be null
    IServerLog* log = nullptr;     // may be null
    const IClock* clock = nullptr; // the tick clock; null: the steady clock
    Timing timing = Timing::Default();
    // Connections waiting to be accepted. A backlog of 5 makes a crowd that connects at once
    // (a restarted server, a class) wait for seconds of SYN retries, so the system's maximum.
    int listenBacklog = asio::socket_base::max_listen_connections;
    // Channels below the root; a join that would create one more is refused with error 302.
    int maxChannels = kMaxChannels;
    // Connections from one address; beyond them a new connection is closed before any line.
    int maxConnectionsPerAddress = kMaxConnectionsPerAddress;
    int maxPendingPerAddress = kMaxPendingPerAddress; // not logged in
    bool limitLoopback = false;                       // loopback addresses are counted too
};

// Figures of a running server, for status displays and measurements.
struct ServerStats {
    int32_t users = 0;    // connected, logged in or not
    int32_t loggedIn = 0; // of those, logged in
    uint64_t relayedDatagrams = 0;
};

// One hosted server: its listening and sound sockets, its users and its channel tree.
//
// Threads: the object runs an io_context on a thread of its own (the server thread). Sockets,
// timers, line handlers and every TM_SERVER_... step run there, so replies and announcements
// leave in the order in which the steps were posted. The users map, the channel tree and all
// sockets are used on the server thread only.
// The public operations may be called from any one other thread (the window's, a program's
// main thread), never from the server thread itself. The server lock (re-entrant) guards what
// they share with the server thread: the name and password, the window reference, the state
// and the outcome of Start.
class CServerThread final : private IUserSocketOwner, private IDatagramReceiver {
public:
    explicit CServerThread(ServerOptions options = {});
    // Stops the server if it is running and ends the thread.
    ~CServerThread() override;
    CServerThread(const CServerThread&) = delete;
    CServerThread& operator=(const CServerThread&) = delete;

    // Opens both sockets (port 0: the system picks) and starts the timers. On failure it shows
    // "Error creating socket on port %d" or "Error creating socket for audio on port %d"
    // through the prompt, posts UM_SERVER_START_FAILED to the window, and returns false.
    bool Start(const std::string& name, const std::string& password, int hostPort, int soundPort);
    // The text of the last failed Start.
    std::string GetStartError() const;
    // The ports the sockets are bound to; 0 before a successful Start.
    uint16_t GetHostPort() const;
    uint16_t GetSoundPort() const;

    // Stores both and sends serverupdate to every connected user.
    void SetServerInfo(const std::string& name, const std::string& password);
    // No notice is posted to the window after this.
    void DetachWindow();
    // Closes the sockets, stops the timers, sends quit to every user and removes them all
    // without announcements. Returns when that is done.
    void Stop();
    // TM_SERVER_STOP: stops the server if still running and ends the thread; returns once it
    // has ended (connections closing after quit are given a moment to deliver it).
    void EndThread();

    ServerStats GetStats() const;
    // The generation of this server's run, stamped on its notices (any thread).
    uint64_t GetGeneration() const { return m_generation; }

private:
    enum class State { Created, Running, Stopped, Ended };
    using UserMap = std::map<int32_t, std::unique_ptr<CServerUser>>;
    using CommandHandler = void (CServerThread::*)(CServerUser& user, std::string_view line);

    // Runs `work` on the server thread and waits for it.
    void RunOnServerThread(const std::function<void()>& work);
    void PostThreadMessage(ServerThreadMessage message, int64_t wParam, int64_t lParam = 0);
    void OnThreadMessage(ServerThreadMessage message, int64_t wParam, int64_t lParam);
    void RunLoop();

    // Server thread: start and stop.
    bool OpenSockets(int hostPort, int soundPort, std::string& error);
    void CloseAll();
    void ScheduleTick();
    void ScheduleKeepAlive();

    // Server thread: connections and users.
    void OnAccepted(asio::ip::tcp::socket socket);
    void OnLineReceived(CServerUser& user, std::string_view line) override;
    void OnConnectionClosed(CServerUser& user, DisconnectReason reason) override;
    CServerUser* FindUser(int32_t id) const;
    // Why one more connection from `address` is refused; null when it is welcome.
    const char* AddressRefusal(const asio::ip::address& address) const;
    void SendToLoggedIn(std::string_view line);
    void SendError(CServerUser& user, int number, std::string_view command);
    void Log(const std::string& line);
    std::string ServerName() const;

    // The TM_SERVER_... steps.
    void UpdateInfoStep();
    void TickStep();
    void LoginStep(int32_t id);
    void RemoveUserStep(int32_t id, DisconnectReason reason);
    void UserChangedStep(int32_t id);
    void JoinStep(int32_t id);
    void MessageStep(int32_t senderId);
    void KickStep(int32_t kickerId);
    void SoundRegisteredStep(int32_t id, int64_t version);
    void SendKeepAlives();

    // Server thread: the channel tree.
    void SendChannelTree(CServerUser& user);
    void Prune(CChannel* channel);
    void RemoveUser(int32_t id, DisconnectReason reason);

    // Server thread: line dispatch and the command handlers.
    void DispatchLine(CServerUser& user, std::string_view line);
    void OnProtocol(CServerUser& user, std::string_view line);
    void OnConnect(CServerUser& user, std::string_view line);
    void OnQuit(CServerUser& user, std::string_view line);
    void OnChangeNick(CServerUser& user, std::string_view line);
    void OnPing(CServerUser& user, std::string_view line);
    void OnJoin(CServerUser& user, std::string_view line);
    void OnPwc(CServerUser& user, std::string_view line);
    void OnWhoAmI(CServerUser& user, std::string_view line);
    void OnChangeStatus(CServerUser& user, std::string_view line);
    void OnMessage(CServerUser& user, std::string_view line);
    void OnKick(CServerUser& user, std::string_view line);
    // False (and the error sent) unless the user is logged in.
    bool RequireLogin(CServerUser& user, std::string_view command);

    // Server thread: the sound port.
    void OnDatagram(SoundDatagram& datagram, const asio::ip::udp::endpoint& from) override;

    const ServerOptions m_options;
    const IClock& m_clock;
    const Timing m_timing;
    CNullServerLog m_nullLog;
    IServerLog& m_log;

    // Guards the members below it up to the io_context (see the class comment).
    mutable std::recursive_mutex m_lock;
    INoticeSink* m_window;
    const uint64_t m_generation = NextSessionGeneration();
    std::string m_serverName;
    std::string m_serverPassword;
    std::string m_startError;
    State m_state = State::Created;
    uint16_t m_boundHostPort = 0;
    uint16_t m_boundSoundPort = 0;

    std::atomic<int32_t> m_userCount{0};
    std::atomic<int32_t> m_loggedInCount{0};

    // Everything below is used on the server thread only. The io_context outlives the
    // sockets and timers that use it; the users outlive the tree that refers to them.
    asio::io_context m_io{1};
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    UserMap m_users;
    std::unique_ptr<CServerChannel> m_root;
    std::unique_ptr<CListenSocket> m_listenSocket;
    std::unique_ptr<CServerSoundSocket> m_soundSocket;
    asio::steady_timer m_tickTimer;
    asio::steady_timer m_keepAliveTimer;
    CUserIdAllocator m_ids;
    int m_channelCount = 0; // below the root
    uint32_t m_lastCheckTick = 0;
    bool m_timersRunning = false;
    std::thread m_thread;
};

} // namespace parlavox
