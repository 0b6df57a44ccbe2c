/*
 * Runs a voice chat server on one event loop thread: it accepts control connections, logs users
 * in, keeps the channel tree and decides where each user's sound is relayed. Other threads call
 * the public operations, which store what they bring under m_lock and then run or post a step on
 * the loop. Those steps change m_users, the tree under m_root and the held steps, and publish each
 * user's route in m_routes for the sound socket. A newcomer goes from OnAccepted through the
 * waiting m_arrivals to Welcome, then LoginStep and EnterChannel, and ends in RemoveUser.
 * StartThread must come before Start, and EndThread stops the server before it ends the loop.
 */
#include "server/ServerCore.h"

#include <asio/post.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <future>
#include <set>

#include "protocol/ChannelPath.h"
#include "protocol/Commands.h"
#include "protocol/ErrorNumbers.h"
#include "protocol/Forwarding.h"
#include "security/ServerIdentity.h"
#include "security/TlsContext.h"
#include "server/ServerLimits.h"

namespace parlavox {

namespace {

// The format must hold exactly one %d, which takes the port. snprintf cuts a longer text at 95
// characters and still ends it with a zero.
std::string PortError(const char* format, int port)
{
    char text[96];
    std::snprintf(text, sizeof text, format, port);
    return text;
}

std::chrono::milliseconds Period(uint32_t ms)
{
    return std::chrono::milliseconds(ms);
}

// Of the refused commands and connections of one address, this many are logged per period; of
// its wrong passwords one. The rest are summarised when the period ends.
constexpr uint32_t kRepeatPeriodMs = 60000;
constexpr uint32_t kRefusalLinesPerPeriod = 5;

// A connection is closed after this many wrong server passwords.
constexpr int kMaxWrongServerPasswords = 5;

// Whether tick `a` lies before tick `b`, across the wrap of the tick count.
bool Before(uint32_t a, uint32_t b)
{
    // The unsigned difference is read as signed, so ticks less than half the range apart compare
    // rightly over the wrap. With a = 0xFFFFFFF0 and b = 5, a - b is 0xFFFFFFEB, which is -21, so
    // a lies before b; the other way round gives 21 and false.
    return static_cast<int32_t>(a - b) < 0;
}

} // namespace

// m_log refers to the queue when the options bring a log and to m_nullLog otherwise, so no caller
// has to test for one. The cast gives both branches of the choice the same type, which a reference
// needs.
CServerCore::CServerCore(ServerOptions options)
    : m_options(options), m_clock(options.clock != nullptr ? *options.clock : SteadyClock()),
      m_timing(options.timing),
      m_logQueue(options.log != nullptr ? std::make_unique<CServerLogQueue>(*options.log) : nullptr),
      m_log(m_logQueue ? static_cast<IServerLog&>(*m_logQueue) : m_nullLog), m_window(options.window),
      m_loop([this](const std::string& error) { m_log.Error(error); }), m_writeTurn(m_loop.Context()),
      m_welcomeWindow(m_loop.Context()), m_root(std::make_unique<CServerChannel>("", nullptr)),
      m_tickTimer(m_loop.Context()), m_keepAliveTimer(m_loop.Context()), m_guardTimer(m_loop.Context()),
      m_figuresTimer(m_loop.Context()), m_historyTimer(m_loop.Context()), m_history(options.historyBounds),
      m_refusedLines(kRepeatPeriodMs, kRefusalLinesPerPeriod), m_passwordLines(kRepeatPeriodMs, 1)
{
    // Without a folder, disk mode leaves m_historyFolder empty even though the option asks for it.
    if (options.channelHistory == ChannelHistoryMode::Disk && !options.channelHistoryFolder.empty())
        m_historyFolder.emplace(options.channelHistoryFolder);
    // The order matters: newcomers are welcomed first, then the crowd flag is taken from those
    // still waiting, and EndTurn comes last so that it follows the welcome lines just handed to
    // the sockets.
    m_loop.SetTurnEnd([this] {
        WelcomeArrivals();
        m_writeTurn.SetCrowd(!m_arrivals.empty());
        m_writeTurn.EndTurn();
    });
}

CServerCore::~CServerCore()
{
    // The loop's thread can't wait for its own end, so here the destructor returns without the
    // stop and wait below.
    if (m_loop.IsLoopThread()) {
        // Its owner let go of a thread that did not end in time; it has ended now.
        Log("server thread ended after its owner had stopped waiting");
        return;
    }
    m_loop.PostStop();
    // No time limit here: the members the loop's steps use must outlive its thread, so destruction
    // waits as long as that takes.
    m_loop.WaitForEnd(std::chrono::milliseconds::max());
}

// The loop is handed a share of this object, so the last share may be let go on the loop's own
// thread; the destructor has a branch for that.
bool CServerCore::StartThread(const std::shared_ptr<CServerCore>& self)
{
    const bool started = m_loop.Start(self);
    std::lock_guard lock(m_lock);
    m_threadStarted = started;
    return started;
}

void CServerCore::Post(std::function<void()> step)
{
    m_loop.Post(std::move(step));
}

// ---- Operations of other threads -------------------------------------------------------

Result<void> CServerCore::Start(const std::string& name, const std::string& password, int hostPort,
                                int soundPort)
{
    {
        std::lock_guard lock(m_lock);
        // A failed start leaves the state at Created, so Start may be called again after it, for
        // instance with another port. After a success or a Stop it is refused.
        if (m_state != State::Created) {
            return Failure{"The server has been started before"};
        }
        // Stored before the sockets open, because a client can be welcomed with this name as soon
        // as accepting starts.
        m_serverName = name;
        m_serverPassword = password;
    }
    if (!m_loop.IsRunning()) {
        return ReportStartFailure(Failure{"Failed to create new thread"});
    }
    // Stands as the answer if the step below never gets to run.
    Result<void> opened = Failure{"The server thread did not open its sockets"};
    uint16_t boundHost = 0;
    uint16_t boundSound = 0;
    // The step writes to this function's locals by reference, so it has to be finished when
    // RunAndWait returns.
    m_loop.RunAndWait([&] {
        opened = OpenSockets(hostPort, soundPort);
        if (opened) {
            // Read back from the sockets, not copied from the arguments: port 0 is accepted and
            // lets the system choose, and GetHostPort must then give the port really in use.
            boundHost = m_listenSocket->GetLocalPort();
            boundSound = m_soundSocket->GetLocalPort();
        }
    });

    if (opened) {
        std::lock_guard lock(m_lock);
        m_state = State::Running;
        m_boundHostPort = boundHost;
        m_boundSoundPort = boundSound;
        return {};
    }
    return ReportStartFailure(opened.GetFailure());
}

// A failure goes two ways: as a notice to the window, if one is attached, and back to the caller,
// so that Start can return it in one statement. The window pointer is read under m_lock because
// DetachWindow clears it from another thread.
Failure CServerCore::ReportStartFailure(Failure failure)
{
    INoticeSink* window = nullptr;
    {
        std::lock_guard lock(m_lock);
        window = m_window;
    }
    if (window != nullptr)
        window->PostNotice(Notice(ServerStartFailed{failure.message}, m_generation));
    return failure;
}

uint16_t CServerCore::GetHostPort() const
{
    std::lock_guard lock(m_lock);
    return m_boundHostPort;
}

uint16_t CServerCore::GetSoundPort() const
{
    std::lock_guard lock(m_lock);
    return m_boundSoundPort;
}

// The new password counts from the next LoginStep, which reads it under m_lock; users already
// logged in are not asked again. Only the name is announced, by UpdateInfoStep.
void CServerCore::SetServerInfo(const std::string& name, const std::string& password)
{
    {
        std::lock_guard lock(m_lock);
        m_serverName = name;
        m_serverPassword = password;
        if (m_state == State::Ended)
            return;
    }
    Post([this] { UpdateInfoStep(); });
}

void CServerCore::SetSettings(ServerSettings settings)
{
    // A topic goes out inside one control line, which a line break would end early and so let
    // the rest pass for a line of its own. The welcome goes out as one message per line.
    const auto oneLine = [](std::string& text) {
        // Each CR or LF becomes one space, so a topic "a\r\nb" goes out as "a  b" with two spaces
        // and keeps its length.
        std::replace_if(
            text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    };
    for (PermanentChannel& channel : settings.channels)
        oneLine(channel.topic);
    std::shared_ptr<asio::ssl::context> tlsContext;
    // The context is made before m_lock is taken, so other threads don't wait for it. If that
    // fails, the settings still apply with a null context: OfferedExtensions leaves TLS out and
    // GetFingerprint returns an empty string.
    if (settings.identity) {
        Result<asio::ssl::context> made = MakeServerTlsContext(*settings.identity);
        if (made)
            tlsContext = std::make_shared<asio::ssl::context>(std::move(*made));
        else
            m_log.Warning("TLS not offered: " + made.GetFailure().message);
    }
    {
        // Settings and context change under one lock, so a reader such as GetFingerprint, which
        // uses both, can't see a new identity beside an old context.
        std::lock_guard lock(m_lock);
        m_settings = std::move(settings);
        m_tlsContext = std::move(tlsContext);
        if (m_state != State::Running)
            return; // Start applies them
    }
    Post([this] { ApplySettingsStep(); });
}

// From here on a failed start is only returned to its caller, as ReportStartFailure finds no
// window.
void CServerCore::DetachWindow()
{
    std::lock_guard lock(m_lock);
    m_window = nullptr;
}

bool CServerCore::Stop()
{
    {
        std::lock_guard lock(m_lock);
        if (m_state == State::Stopped || m_state == State::Ended)
            return true;
        // Set before anything is closed, so that a SetSettings coming in meanwhile stores its
        // values but posts no step for a server that is going down.
        m_state = State::Stopped;
    }
    if (m_loop.RunAndWaitFor([this] { CloseAll(); }, m_options.endWait))
        return true;
    // The server thread is busy; it closes everything when it gets there.
    m_log.Warning("the server thread did not stop within " + std::to_string(m_options.endWait.count()) +
                  " ms");
    Post([this] { CloseAll(); });
    return false;
}

// Returns whether the loop's thread has ended. It calls Stop itself, so the caller need not, and a
// repeated call only reports how things stand.
bool CServerCore::EndThread()
{
    const bool stopped = Stop();
    {
        std::lock_guard lock(m_lock);
        if (m_state == State::Ended)
            return !m_loop.IsRunning();
        m_state = State::Ended;
    }
    m_loop.PostEndWhenIdle(); // the loop ends once the closing connections are done
    // A stop that did not finish in time leaves nothing to wait for.
    if (m_loop.WaitForEnd(stopped ? m_options.endWait : std::chrono::milliseconds(0)))
        return true;
    m_loop.Park();
    return false;
}

ServerStats CServerCore::GetStats() const
{
    ServerStats stats;
    stats.users = m_userCount.load();
    stats.loggedIn = m_loggedInCount.load();
    // FiguresStep writes m_recentFigures on the server thread under this lock. The two user counts
    // above are atomic and need none.
    std::lock_guard lock(m_lock);
    // The sound socket exists from a successful Start until the object is destroyed.
    if (m_state != State::Created && m_soundSocket)
        stats.relayedDatagrams = m_soundSocket->GetSentRelays();
    if (m_state != State::Created && m_soundSocket)
        stats.soundTraffic = SoundTraffic();
    stats.recent = m_recentFigures;
    stats.controlWrites = m_writeTurn.Writes();
    stats.closedConnections = m_writeTurn.Closes();
    return stats;
}

// ---- Start and stop (server thread) ------------------------------------------------------

Result<void> CServerCore::OpenSockets(int hostPort, int soundPort)
{
    const auto validPort = [](int port) { return port >= 0 && port <= 65535; };
    std::error_code failure;
    asio::ip::address_v4 address = asio::ip::address_v4::any();
    if (!m_options.bindAddress.empty()) {
        address = asio::ip::make_address_v4(m_options.bindAddress, failure);
        if (failure) {
            return Failure{PortError("Error creating socket on port %d", hostPort),
                           "not an IPv4 address: " + m_options.bindAddress};
        }
    }
    // Gives the detail behind the short message. An empty error code means no system call failed,
    // so the port was out of range; the text is then "not a port number (TCP ...)" instead of a
    // success message.
    const auto describe = [&address](const char* protocol, int port, const std::error_code& code) {
        return (code ? code.message() : std::string("not a port number")) + " (" + protocol + " " +
               address.to_string() + ":" + std::to_string(port) + ")";
    };

    // The callbacks keep a plain pointer to this object, so the socket must not call them after
    // the object is gone; CloseAll closes it and it is destroyed as a member.
    m_listenSocket = std::make_unique<CListenSocket>(
        m_loop.Context(),
        [this](asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer) {
            OnAccepted(std::move(socket), peer);
        },
        [this] {
            if (m_outOfDescriptorsLogged)
                return;
            // Once the flag is set, further reports add no line, so a long shortage of descriptors
            // can't fill the log.
            m_outOfDescriptorsLogged = true;
            m_log.Error("out of descriptors: newcomers are sent error 303 and closed until connections end");
        },
        CListenSocket::kMaxWaiting,
        [this](int count) {
            Log("a crowd is connecting: " + std::to_string(count + 1) +
                " listening sockets share the port now, each holding what the system allows");
        });
    // The range is tested before the cast, which would otherwise turn 70000 into 4464 and open a
    // port nobody asked for.
    if (!validPort(hostPort) || !m_listenSocket->Open(address, static_cast<uint16_t>(hostPort), failure)) {
        m_listenSocket.reset();
        return Failure{PortError("Error creating socket on port %d", hostPort),
                       describe("TCP", hostPort, failure)};
    }
    ISoundRegistrar& registrar = *this;
    m_soundSocket = std::make_unique<CServerSoundSocket>(m_routes, m_activity, m_clock,
                                                         m_timing.serverSoundMoveSilence, registrar);
    // Zero or a negative number of threads in the options means the sound socket's own default.
    const int relayThreads =
        m_options.relayThreads > 0 ? m_options.relayThreads : CServerSoundSocket::DefaultThreadCount();
    if (!validPort(soundPort) ||
        !m_soundSocket->Open(address, static_cast<uint16_t>(soundPort), relayThreads, failure)) {
        m_soundSocket.reset();
        return Failure{PortError("Error creating socket for audio on port %d", soundPort),
                       describe("UDP", soundPort, failure)};
    }
    if (!m_listenSocket->Listen(m_options.listenBacklog, failure)) {
        return Failure{PortError("Error creating socket on port %d", hostPort),
                       describe("TCP", hostPort, failure)};
    }
    if (m_listenSocket->GetBacklog() < m_options.listenBacklog)
        Log("the system holds at most " + std::to_string(m_listenSocket->GetBacklog()) +
            " connections waiting to be accepted (net.core.somaxconn), of the " +
            std::to_string(m_options.listenBacklog) +
            " asked; a crowd connecting at once makes the server open more listening sockets on the port");
    if (!m_listenSocket->StartAccepting(failure)) {
        return Failure{PortError("Error creating socket on port %d", hostPort),
                       "no thread to accept connections: " + failure.message()};
    }
    m_soundSocket->StartReceiving();

    m_tickTimer.Start(Period(m_timing.serverTickPeriod), [this] { Post([this] { TickStep(); }); });
    m_lastCheckTick = m_clock.GetTickCount();
    m_keepAliveTimer.Start(Period(m_timing.serverKeepAlivePeriod), [this] { SendKeepAlives(); });
    m_guardTimer.Start(Period(m_timing.serverLoginCheckPeriod), [this] { GuardStep(); });
    // Both baselines start at the same point, so that the first sample and the first logged span
    // count from here and not from tick 0.
    m_sampledTick = m_loggedTick = m_clock.GetTickCount();
    m_sampledTraffic = m_loggedTraffic = SoundTraffic();
    m_figuresTimer.Start(Period(m_timing.serverFiguresSample), [this] { FiguresStep(); });
    if (m_options.channelHistory != ChannelHistoryMode::Off)
        m_historyTimer.Start(std::chrono::seconds(1), [this] { SaveHistory(); });
    Log("listening on " + address.to_string() + " TCP port " +
        std::to_string(m_listenSocket->GetLocalPort()) + " and UDP port " +
        std::to_string(m_soundSocket->GetLocalPort()) + ", " +
        std::to_string(m_soundSocket->GetThreadCount()) + " relay threads");
    // The root's history is loaded here because ApplySettingsStep loads it only for the permanent
    // channels it makes, and skips the root.
    LoadHistory(*m_root);
    ApplySettingsStep();
    return {};
}

// Also copes with a server whose sockets were never opened, hence the null tests; "stopped" is
// logged only when both existed. Everything that could start new work, sockets, timers and held
// steps, goes before the users do.
void CServerCore::CloseAll()
{
    const bool wasRunning = m_listenSocket != nullptr && m_soundSocket != nullptr;
    // The sockets are closed here and destroyed with the object, after their last handler.
    if (m_listenSocket)
        m_listenSocket->Close();
    if (m_soundSocket)
        m_soundSocket->Close();
    m_tickTimer.Stop();
    m_keepAliveTimer.Stop();
    m_guardTimer.Stop();
    m_figuresTimer.Stop();
    m_historyTimer.Stop();
    m_heldSteps.clear();

    SaveHistory(); // nothing said is lost when the server stops
    // The channels let go of their members while the users still exist: they refer to users that
    // m_users owns, so m_users is cleared later.
    m_root->Clear();
    m_channelCount = 0;
    // One shared line serves all users, so the text is built once however many there are.
    const auto quit = ShareLine(BuildQuit());
    for (auto& [id, user] : m_users) {
        user->SendLine(quit);
        user->CloseConnectionWhenSent();
    }
    m_users.clear();
    m_arrivals.clear();
    m_welcomeWindow.Clear();
    m_addressCounts.Clear();
    m_routes.Clear();
    m_routes.Publish();
    m_userCount = 0;
    m_loggedInCount = 0;
    if (wasRunning)
        Log("stopped");
}

// ---- Connections and users (server thread) -------------------------------------------------

void CServerCore::OnAccepted(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer)
{
    std::error_code ignored;
    const char* refusal = AddressRefusal(peer.address());
    // Bounds the queue itself: in a flood, sockets are closed here and don't pile up without
    // limit.
    if (refusal == nullptr && m_arrivals.size() >= static_cast<std::size_t>(kMaxUsers))
        refusal = "too many connections waiting for their welcome";
    if (refusal != nullptr) {
        LogRepeated("refused connections from " + peer.address().to_string(),
                    "refused connection from " + peer.address().to_string() + ":" +
                        std::to_string(peer.port()) + ": " + refusal);
        // The form with an error code is used because the other throws, and a failed close changes
        // nothing here.
        socket.close(ignored);
        return;
    }
    // Counted from now and not from the welcome, so that connections still in the queue count
    // toward their address's limit. Each way out has to give the place back with Removed: the two
    // refusals in Welcome, and RemoveUser for everyone else.
    m_addressCounts.Connected(peer.address());
    m_arrivals.push_back(Arrival{std::move(socket), peer});
}

// Called at the end of each loop turn. It takes newcomers in the order they came, at most
// kWelcomesPerTurn and only while the window has room, so a crowd can't keep the loop from serving
// those already connected.
void CServerCore::WelcomeArrivals()
{
    for (std::size_t welcomed = 0;
         welcomed < kWelcomesPerTurn && !m_arrivals.empty() && m_welcomeWindow.HasRoom(); ++welcomed) {
        Arrival arrival = std::move(m_arrivals.front());
        m_arrivals.pop_front();
        Welcome(std::move(arrival.socket), arrival.peer);
    }
    if (m_arrivals.empty())
        return;
    // Room left means only the limit per turn stopped the loop above. The empty step makes sure
    // another turn comes, since a loop with nothing else to do would leave the rest waiting.
    if (m_welcomeWindow.HasRoom())
        Post([] {}); // the next turn welcomes the next of them
    else
        m_welcomeWindow.WakeWhenRoom(); // or the turn after someone on the way got further
}

// Turns an accepted socket into a user: ban check, id, entry in m_users, route, welcome line, and
// only then reading.
void CServerCore::Welcome(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer)
{
    auto connection = CUserSocket::Create(std::move(socket), peer, *this, m_writeTurn);
    const std::string peerText = peer.address().to_string() + ":" + std::to_string(peer.port());
    if (RefusedAsBanned(*connection, peerText)) {
        m_addressCounts.Removed(peer.address(), false);
        return;
    }
    // The test passes over ids still in use. An id of 0 means that none is free, so 0 can't belong
    // to a user.
    const int32_t id = m_ids.Allocate([this](int32_t candidate) { return m_users.count(candidate) != 0; });
    if (id == 0) {
        m_log.Warning("refused connection from " + peerText + ": no free user id");
        m_addressCounts.Removed(peer.address(), false);
        connection->Close();
        return;
    }
    auto owned = std::make_unique<CServerUser>(id, connection);
    CServerUser& user = *owned;
    // The entry must exist before PublishRoute below, which ignores a user that FindUser doesn't
    // return. The reference taken above stays good, as moving the unique_ptr doesn't move the
    // user.
    m_users.emplace(id, std::move(owned));
    m_welcomeWindow.Welcomed(id);
    ++m_userCount;
    user.SetLastActivity(m_clock.GetTickCount());
    user.SetAcceptedAt(m_clock.GetTickCount());
    PublishRoute(user);
    Log("accept id=" + std::to_string(id) + " from " + peerText);
    // Built once and then both sent and stored, so that the record is what this client was told
    // even if the settings change a moment later.
    std::string offered = OfferedExtensions();
    user.SendLine(BuildWelcome(id, ServerName(), offered));
    user.SetOfferedExtensions(std::move(offered));
    // Reading starts after the welcome was handed over, so no command of the client is handled
    // before it. Sending may already have found the connection gone, hence the test.
    if (connection->IsOpen())
        connection->StartReceiving();
}

void CServerCore::OnLineReceived(CServerUser& user, std::string_view line)
{
    DispatchLine(user, line);
}

void CServerCore::OnConnectionClosed(CServerUser& user, DisconnectReason reason)
{
    // Removed right after the handler that found the fault, as a quit would be.
    Post([this, id = user.GetUserID(), reason] { RemoveUser(id, reason); });
}

void CServerCore::OnEncrypted(CServerUser& user)
{
    user.SetEncrypted();
    Log("encrypted id=" + std::to_string(user.GetUserID()) + " " + user.TlsVersion() + " " +
        user.TlsCipher());
}

void CServerCore::OnTlsFailed(CServerUser& user, const std::string& why)
{
    const std::string address = user.GetControlAddress().to_string();
    LogRepeated("TLS handshakes failed from " + address,
                "TLS handshake failed id=" + std::to_string(user.GetUserID()) + " from " + address + ": " +
                    why);
}

// Returns the reason for a refusal, or null when the address may connect. The counts don't include
// the connection being judged, so with a limit of 10 the tenth is let in and the eleventh refused.
const char* CServerCore::AddressRefusal(const asio::ip::address& address) const
{
    // This machine's own programs (and tunnels ending here) come from 127.0.0.1 or ::1; the
    // rest of 127.0.0.0/8 is counted like any other address.
    const bool localhost = (address.is_v4() && address.to_v4() == asio::ip::address_v4::loopback()) ||
                           (address.is_v6() && address.to_v6() == asio::ip::address_v6::loopback());
    if (localhost && !m_options.limitLoopback)
        return nullptr;
    const CAddressCounts::Counts counts = m_addressCounts.Get(address);
    if (counts.connections >= m_options.maxConnectionsPerAddress ||
        counts.pending >= m_options.maxPendingPerAddress)
        return "too many connections from this address";
    return nullptr;
}

CServerUser* CServerCore::FindUser(int32_t id) const
{
    const auto it = m_users.find(id);
    return it == m_users.end() ? nullptr : it->second.get();
}

void CServerCore::SendToLoggedIn(const SharedLine& line)
{
    for (auto& [id, user] : m_users) {
        if (user->IsLoggedIn())
            user->SendLine(line);
    }
}

// For refused commands. The log line goes through LogRepeated, but the client gets its error
// number every time.
void CServerCore::SendError(CServerUser& user, int number, std::string_view command)
{
    LogRepeated("refused commands from " + user.GetControlAddress().to_string(),
                "refused id=" + std::to_string(user.GetUserID()) + " command=" + LogQuoted(command) +
                    " error=" + std::to_string(number));
    user.SendLine(BuildError(number));
}

// Lines with the same key share one allowance of kRefusalLinesPerPeriod, so the key must not hold
// what differs each time, such as a port or an id. TickStep flushes the summaries of what was held
// back.
void CServerCore::LogRepeated(const std::string& key, const std::string& line)
{
    if (m_refusedLines.Admit(key, m_clock.GetTickCount()))
        m_log.Warning(line);
}

void CServerCore::Log(const std::string& line)
{
    m_log.Log(line);
}

// Builds the comma-separated list for the welcome line. Opus is always in it, so whatever follows
// can put its comma in front. With no admin password, all users shown and no TLS context the list
// is Opus, AllUsers, Probe, Chat.
std::string CServerCore::OfferedExtensions() const
{
    std::lock_guard lock(m_lock);
    std::string offered = m_settings.adminPassword.empty() ? std::string() : std::string(ext::Admin) + ",";
    offered += ext::Opus;
    if (m_settings.showAllUsers)
        offered += "," + std::string(ext::AllUsers);
    offered += ",";
    offered += ext::Probe; // always: path probes and hidden addresses
    if (m_tlsContext)
        offered += "," + std::string(ext::Tls);
    offered += "," + std::string(ext::Chat);
    return offered;
}

std::string CServerCore::GetFingerprint() const
{
    std::lock_guard lock(m_lock);
    return m_tlsContext && m_settings.identity ? m_settings.identity->Fingerprint() : std::string();
}

std::string CServerCore::ServerName() const
{
    std::lock_guard lock(m_lock);
    return m_serverName;
}

// ---- Steps of the server thread ------------------------------------------------------------

void CServerCore::UpdateInfoStep()
{
    const auto line = ShareLine(BuildServerUpdate(ServerName()));
    // Goes to everyone connected, not only to those logged in, because the welcome already gave
    // them the name.
    for (auto& [id, user] : m_users)
        user->SendLine(line);
}

// Periodic upkeep: drops users silent for longer than the limit, writes the summaries of repeated
// log lines and lets old wrong-password records expire.
void CServerCore::TickStep()
{
    const uint32_t now = m_clock.GetTickCount();
    // Skipped once when the tick count has wrapped since the last check.
    if (now > m_lastCheckTick) {
        for (auto& [id, user] : m_users) {
            if (now - user->GetLastActivity() > m_timing.serverInactivityLimit && user->HasConnection()) {
                // Posted and not called, since RemoveUser erases from m_users, which this loop is
                // walking. The connection itself is dropped at once.
                Post([this, id = id] { RemoveUser(id, DisconnectReason::Inactive); });
                user->DropConnection();
            }
        }
    }
    m_lastCheckTick = now;
    const auto write = [this](const std::string& summary) { m_log.Warning(summary); };
    m_refusedLines.Flush(now, write);
    m_passwordLines.Flush(now, write);
    m_passwordGuard.Expire(now);
}

// The shorter upkeep round: closes connections that didn't log in within serverLoginLimit, then
// sends what had to wait, that is, put-off announcements, held steps and presence lines.
void CServerCore::GuardStep()
{
    const uint32_t now = m_clock.GetTickCount();
    for (auto& [id, user] : m_users) {
        if (!user->IsLoggedIn() && user->HasConnection() &&
            now - user->GetAcceptedAt() >= m_timing.serverLoginLimit) {
            Post([this, id = id] { RemoveUser(id, DisconnectReason::LoginTimeout); });
            user->DropConnection();
        }
    }
    for (auto& [id, user] : m_users) {
        // The pending flag is tested first, because Take spends from the budget and users with
        // nothing to announce must not pay.
        if (user->IsUpdatePending() && user->AnnouncementBudget().Take(now)) {
            user->SetUpdatePending(false);
            Post([this, id = id] { UserChangedStep(id); });
        }
    }
    ReleaseHeldSteps(now);
    if (!m_presenceReaders.empty())
        FlushPresence(); // what waited for a reader that did not keep up
}

// Needs an existing sound socket. The four counters are read one after another while datagrams may
// still be counted, so they can differ by a few; that is good enough for rates and costs the
// counting threads no lock.
TrafficCount CServerCore::SoundTraffic() const
{
    const auto& in = m_soundSocket->Received();
    const auto& out = m_soundSocket->Sent();
    return TrafficCount{
        in.datagrams.load(std::memory_order_relaxed), in.bytes.load(std::memory_order_relaxed),
        out.datagrams.load(std::memory_order_relaxed), out.bytes.load(std::memory_order_relaxed)};
}

// Walks the whole channel tree and adds up each channel's relayed streams, from how many of its
// members have which kind of address.
int64_t CServerCore::CountRelayedStreams() const
{
    int64_t streams = 0;
    std::deque<const CServerChannel*> pending{m_root.get()};
    while (!pending.empty()) {
        const CServerChannel* channel = pending.front();
        pending.pop_front();
        for (const auto& child : channel->GetChannels())
            pending.push_back(child.get());
        // Starts from zero for each channel, as the streams are worked out between members of the
        // same channel.
        ChannelAddressKinds kinds;
        for (const auto& [id, member] : channel->GetUsers()) {
            const AddressKind kind = KindOf(ParseIPv4(member->GetAddress()));
            if (kind == AddressKind::None)
                continue;
            // Hidden is tested before the kind, because a hidden address is reached only through
            // the server whatever it is: a hidden user on a private network counts as hidden, not
            // private.
            if (member->IsAddressHidden())
                ++kinds.hidden;
            else if (kind == AddressKind::LoopBack)
                ++kinds.loopBack;
            else if (kind == AddressKind::Private)
                ++kinds.privateNet;
            else
                ++kinds.publicNet;
        }
        streams += RelayedStreams(kinds);
    }
    return streams;
}

// Measures over two spans at once: since the last sample, for GetStats, and since the last log
// line, for the log. Each span has its own baseline of tick and traffic.
void CServerCore::FiguresStep()
{
    const uint32_t now = m_clock.GetTickCount();
    const TrafficCount traffic = SoundTraffic();
    const int64_t streams = CountRelayedStreams();
    RelayFigures recent = RelayRates(m_sampledTraffic, traffic, now - m_sampledTick);
    recent.users = m_userCount.load();
    recent.relayedStreams = streams;
    m_sampledTraffic = traffic;
    m_sampledTick = now;
    {
        std::lock_guard lock(m_lock);
        m_recentFigures = recent;
    }
    if (now - m_loggedTick < m_timing.serverFiguresLogPeriod)
        return;
    if (recent.users > 0) {
        RelayFigures span = RelayRates(m_loggedTraffic, traffic, now - m_loggedTick);
        span.users = recent.users;
        span.relayedStreams = streams;
        Log("relay: " + RelayFiguresText(span));
    }
    // Moves on even when no users are present and nothing was logged, so that the next line
    // doesn't spread its traffic over an idle stretch.
    m_loggedTraffic = traffic;
    m_loggedTick = now;
}

// Gives how many milliseconds a step has to wait. Wrong passwords from the address hold back every
// attempt, and the announcement budget only steps that announce something: with waits of 2000 and
// 500, an announcing step waits 2000; with 0 and 500 it waits 500 and any other step 0. Nothing is
// spent here; the caller calls Take.
uint32_t CServerCore::HoldFor(CServerUser& user, bool announces, uint32_t now)
{
    const uint32_t wait = m_passwordGuard.WaitFor(user.GetControlAddress(), now);
    return announces ? std::max(wait, user.AnnouncementBudget().WaitFor(now)) : wait;
}

// Posts the held steps whose time has come, at most one per user and call, so that a user's steps
// run in the order they were asked for. With onlyUser set, the steps of others stay untouched.
void CServerCore::ReleaseHeldSteps(uint32_t now, std::optional<int32_t> onlyUser)
{
    std::set<int32_t> looked; // users whose first held step was looked at
    std::vector<HeldStep> due;
    // The order of the tests counts: steps of other users are passed over before `looked` is
    // touched, and the first step of a user is entered there even when it isn't due, which keeps
    // the later ones behind it. Returning true removes the step from the queue.
    std::erase_if(m_heldSteps, [&](HeldStep& held) {
        if ((onlyUser && held.userId != *onlyUser) || !looked.insert(held.userId).second ||
            Before(now, held.due))
            return false;
        CServerUser* user = FindUser(held.userId);
        if (user == nullptr)
            return true;
        // Asked again when due, because another wrong password from the same address may have
        // lengthened the wait meanwhile. The step then stays in its place with a new time.
        if (const uint32_t wait = HoldFor(*user, held.announces, now); wait > 0) {
            held.due = now + wait;
            return false;
        }
        if (held.announces)
            user->AnnouncementBudget().Take(now);
        due.push_back(std::move(held));
        return true;
    });
    for (HeldStep& held : due) {
        // The user's next held step is looked at as soon as this one has given its answer.
        Post([this, id = held.userId, step = std::move(held.step)] {
            step();
            // Runs after the step because its outcome matters to the next one: a wrong password
            // just tried makes the following attempt wait longer.
            ReleaseHeldSteps(m_clock.GetTickCount(), id);
        });
    }
}

// Runs an attempt at once, holds it or refuses it. Steps that try a password or announce something
// come this way, so that guessing and flooding are slowed without dropping the command.
void CServerCore::PostAttempt(CServerUser& user, std::function<void()> step, std::string_view command,
                              bool announces)
{
    const uint32_t now = m_clock.GetTickCount();
    const int32_t id = user.GetUserID();
    const auto held = static_cast<std::size_t>(
        std::ranges::count_if(m_heldSteps, [id](const HeldStep& other) { return other.userId == id; }));
    // Limits what one client can make the server store; beyond it the command is answered with an
    // error and forgotten.
    if (held >= kMaxHeldStepsPerUser) {
        SendError(user, ERR_TOO_MANY_WAITING, command);
        return;
    }
    // Behind a held step, a step waits its turn: its own hold is decided when it comes first.
    if (held > 0) {
        // Due right away, so ReleaseHeldSteps looks at it as soon as it is the user's first and
        // asks HoldFor then. Its budget is also spent only at that time.
        m_heldSteps.push_back(HeldStep{now, id, announces, std::move(step)});
        return;
    }
    const uint32_t wait = HoldFor(user, announces, now);
    if (wait == 0) {
        if (announces)
            user.AnnouncementBudget().Take(now);
        Post(std::move(step));
        return;
    }
    m_heldSteps.push_back(HeldStep{now + wait, id, announces, std::move(step)});
}

// Announces a user's changed state within the budget. Changes made while one is pending are merged
// into it: five quick changes with an empty budget give a single UserChangedStep later, which
// GuardStep posts.
void CServerCore::AnnounceChange(CServerUser& user)
{
    if (user.IsUpdatePending())
        return; // the latest state goes out when the budget allows
    if (user.AnnouncementBudget().Take(m_clock.GetTickCount())) {
        Post([this, id = user.GetUserID()] { UserChangedStep(id); });
        return;
    }
    user.SetUpdatePending(true);
}

void CServerCore::WrongPassword(CServerUser& user, const char* what)
{
    const uint32_t now = m_clock.GetTickCount();
    const std::string address = user.GetControlAddress().to_string();
    // Every failure is counted for HoldFor, also those whose log line is held back below.
    const uint32_t count = m_passwordGuard.Failed(user.GetControlAddress(), now);
    if (m_passwordLines.Admit(std::string("wrong passwords from ") + address, now))
        m_log.Warning(std::string("wrong ") + what + " password from " + address + " id=" +
                      std::to_string(user.GetUserID()) + " (" + std::to_string(count) + " in a row)");
}

void CServerCore::LoginStep(int32_t id, const std::string& password)
{
    CServerUser* user = FindUser(id);
    // The step may have been held for a while, so the user can have left, or have logged in
    // through an earlier attempt.
    if (user == nullptr || user->IsLoggedIn())
        return;
    std::string serverPassword;
    std::string welcome;
    int maxUsers = 0;
    bool hideAddresses = false;
    {
        // Copied in one go under the lock, so the whole login works with one set of settings and
        // sends nothing while holding it.
        std::lock_guard lock(m_lock);
        serverPassword = m_serverPassword;
        welcome = m_settings.welcome;
        maxUsers = m_settings.maxUsers;
        hideAddresses = m_settings.hideAddresses;
    }
    if (!SamePassword(password, serverPassword)) {
        WrongPassword(*user, "server");
        // Sent directly and not through SendError, as WrongPassword has already written the log
        // line for it.
        user->SendLine(BuildError(ERR_WRONG_SERVER_PASSWORD));
        if (user->CountWrongPassword() >= kMaxWrongServerPasswords) {
            user->CloseConnectionWhenSent();
            // Destroys the user, so nothing may touch `user` after this. The error line was queued
            // and the close waits for it, so the client still learns why.
            RemoveUser(id, DisconnectReason::WrongPasswords);
        }
        return;
    }
    // Comes before the check for a full server: the password was right, so the address's record is
    // cleared even if there is no room.
    m_passwordGuard.Succeeded(user->GetControlAddress());
    // A maxUsers of 0 means no limit. With 20, the login is refused when 20 are already in.
    if (maxUsers > 0 && m_loggedInCount >= maxUsers) {
        m_log.Warning("refused login id=" + std::to_string(id) + ": the server has its " +
                      std::to_string(maxUsers) + " users");
        user->SendLine(BuildError(ERR_SERVER_FULL));
        return;
    }
    Log("login id=" + std::to_string(id) + " nick=" + LogQuoted(user->GetNickname()));
    // Logged-in state and hidden address are set before the route is published and any line is
    // built, since both are taken from the user. The client then gets its acceptance, the channel
    // tree, and only after that the users of the root channel, so each channel is known before
    // someone is shown in it.
    user->SetLoggedIn(true);
    user->SetAddressHidden(hideAddresses || user->AskedToHideAddress());
    m_addressCounts.LoggedIn(user->GetControlAddress());
    PublishRoute(*user);
    user->SendLine(BuildAccepted(*user));
    HandRegistrationKey(*user);
    ++m_loggedInCount;
    SendChannelTree(*user);
    EnterChannel(*user, *m_root);
    StartPresence(*user);
    for (const std::string& line : WelcomeLines(welcome))
        user->SendLine(BuildMessageDeliver(kServerSenderId, line));
}

void CServerCore::SendChannelTree(CServerUser& user)
{
    // The tree's lines in the order sent (breadth first), each the channel's kept line. While
    // they are the ones the kept tree was made of, the newcomer gets that as one shared piece;
    // the kept lines are held, so a line built anew never has the address of one kept.
    m_treeNow.clear();
    std::deque<const CServerChannel*> pending{m_root.get()};
    while (!pending.empty()) {
        const CServerChannel* channel = pending.front();
        pending.pop_front();
        // Parents are listed before their children, so a client can build the tree as it reads.
        // The plain pointers are good for this comparison only, while the channels keep their
        // lines.
        m_treeNow.push_back(channel->AddChannelLine().get());
        for (const auto& child : channel->GetChannels())
            pending.push_back(child.get());
    }
    const bool same =
        m_treeNow.size() == m_treeLines.size() &&
        std::equal(m_treeNow.begin(), m_treeNow.end(), m_treeLines.begin(),
                   [](const std::string* now, const SharedLine& kept) { return now == kept.get(); });
    if (!same) {
        m_treeLines.clear();
        std::string text;
        // The first walk has left the queue empty, so it serves again for the same walk in the
        // same order. On the first call nothing is kept yet, so the tree is always built then.
        pending.push_back(m_root.get());
        while (!pending.empty()) {
            const CServerChannel* channel = pending.front();
            pending.pop_front();
            m_treeLines.push_back(channel->AddChannelLine());
            text += *m_treeLines.back();
            for (const auto& child : channel->GetChannels())
                pending.push_back(child.get());
        }
        m_tree = ShareLine(std::move(text));
    }
    user.SendLine(m_tree);
}

// Puts the user into the channel and introduces the user and its members to each other. The user
// must have left any earlier channel, as nothing here removes it from one.
void CServerCore::EnterChannel(CServerUser& user, CServerChannel& channel)
{
    channel.AddUser(user);
    // Must follow AddUser, because the route carries the channel the user is in.
    PublishRoute(user);
    const std::string path = channel.GetPath();
    const std::string& newcomerAddress = user.GetAddress();
    // Each line differs between the recipients by its forward value only (the same both ways),
    // and each user's is kept while nothing of it changes.
    for (const auto& [id, member] : channel.GetUsers()) {
        if (id == user.GetUserID())
            continue;
        // The pair's forward value is worked out once and sent to both. If it comes out as 0 but
        // one of the two hides a known address, it is raised to 1; if either address is unknown it
        // stays as it is.
        int32_t forward = ForwardValue(newcomerAddress, member->GetAddress());
        // A hidden address is reached only through the server, when both have one.
        if (forward == 0 && (user.IsAddressHidden() || member->IsAddressHidden()) &&
            ParseIPv4(newcomerAddress) != 0 && ParseIPv4(member->GetAddress()) != 0)
            forward = 1;
        // Each is told whether the other answers path probes, when both use them.
        const bool probes = user.UsesExtension(ext::Probe) && member->UsesExtension(ext::Probe);
        user.SendLine(member->AddUserLine(path, forward, user.IsEncrypted(), probes));
        member->SendLine(user.AddUserLine(path, forward, member->IsEncrypted(), probes));
        IntroduceOpusUsers(user, *member, path);
    }
    HandVoiceKeysOnEntry(user, channel);
    NotePresence(user.GetUserID());
    SendHistory(user, channel);
}

// Tells two users how the other one sends Opus. Both must use the extension; otherwise neither
// gets a line.
void CServerCore::IntroduceOpusUsers(CServerUser& a, CServerUser& b, std::string_view channel)
{
    if (!a.UsesExtension(ext::Opus) || !b.UsesExtension(ext::Opus))
        return;
    const auto describe = [channel](const CServerUser& user) {
        const auto& [frameMs, bitrate, application] = user.GetOpusSent();
        return BuildOpusUser(user.GetUserID(), channel, frameMs, bitrate, application);
    };
    a.SendLine(describe(b));
    b.SendLine(describe(a));
}

// Takes the user out and tells those who stay. The channel is kept even if it is now empty, so the
// pointer a caller holds remains good; removing it is left to Prune.
void CServerCore::LeaveChannel(CServerUser& user)
{
    CServerChannel* channel = user.GetChannel();
    if (channel == nullptr)
        return;
    // Done before the lines are sent, so the one leaving isn't among the recipients, and before
    // RekeyChannel, which is to work with the members who remain.
    channel->RemoveUser(user);
    PublishRoute(user);
    const auto line = ShareLine(BuildRemoveUser(user.GetUserID(), channel->GetPath()));
    for (const auto& [id, member] : channel->GetUsers())
        member->SendLine(line);
    RekeyChannel(*channel);
    NoteChannelLeft(user, *channel);
}

// The one way out for a single user, whatever the reason. An unknown id is ignored, so it may be
// posted more than once for the same user.
void CServerCore::RemoveUser(int32_t id, DisconnectReason reason)
{
    const auto it = m_users.find(id);
    if (it == m_users.end())
        return;
    std::unique_ptr<CServerUser> user = std::move(it->second);
    // Erased before the rest while this function keeps the user alive. FindUser no longer finds
    // it, so lines to everyone logged in pass it by and PublishRoute can't bring its route back.
    m_users.erase(it);
    // A held attempt goes with its connection: a later user given the same id must not get it.
    std::erase_if(m_heldSteps, [id](const HeldStep& held) { return held.userId == id; });
    --m_userCount;
    m_addressCounts.Removed(user->GetControlAddress(), user->IsLoggedIn());
    if (user->IsLoggedIn())
        --m_loggedInCount;
    m_presenceReaders.erase(id);
    user->StopPresenceFeed();
    Log("remove id=" + std::to_string(id) + " (" + DisconnectReasonText(reason) + ")");
    m_welcomeWindow.Arrived(id);
    // Noted now, because after LeaveChannel the user is no longer in it and Prune still needs to
    // know where to begin.
    CServerChannel* channel = user->GetChannel();
    UnpublishRoute(id); // before the removeuser lines; LeaveChannel publishes nothing for it
    m_voiceKeys.Forget(id);
    LeaveChannel(*user);
    if (user->IsLoggedIn())
        NotePresence(id);
    user.reset();
    Prune(channel);
}

void CServerCore::Prune(CServerChannel* channel)
{
    // Climbs from the given channel towards the root and stops at the first one still needed. When
    // the last user leaves /Games/Chess/, Chess goes, and then Games if it has no users, no other
    // channels and isn't permanent. Null is accepted and the root is never removed.
    while (channel != nullptr && channel != m_root.get() && channel->GetUsersCount() == 0 &&
           channel->GetChannelsCount() == 0 && !channel->IsPermanent()) {
        SendToLoggedIn(ShareLine(BuildRemoveChannel(channel->GetPath())));
        ForgetHistory(*channel);
        // The path, the history and the parent are all taken from the channel first, since the
        // next line destroys it.
        CServerChannel* parent = channel->GetParent();
        parent->RemoveChannel(channel->GetName()); // destroys `channel`
        --m_channelCount;
        channel = parent;
    }
}

// Follows the names down from the root and creates what is missing, announcing each new channel
// before those inside it. No names give the root, and null means the channel limit was reached;
// existing channels don't count against it again.
CServerChannel* CServerCore::MakeChannelPath(const std::vector<std::string>& names)
{
    CServerChannel* current = m_root.get();
    for (const std::string& name : names) {
        if (CServerChannel* existing = current->FindChannel(name)) {
            current = existing;
            continue;
        }
        if (m_channelCount >= m_options.maxChannels)
            return nullptr;
        CServerChannel& channel = current->AddChannel(name);
        ++m_channelCount;
        SendToLoggedIn(channel.AddChannelLine());
        current = &channel;
    }
    return current;
}

// Brings bans, presence and permanent channels in line with m_settings; it runs at the start and
// after each SetSettings. The settings are copied under the lock, so the lines go out without
// holding it.
void CServerCore::ApplySettingsStep()
{
    std::vector<PermanentChannel> wanted;
    {
        std::lock_guard lock(m_lock);
        wanted = m_settings.channels;
        m_bans.SetConfigured(m_settings.bans);
    }
    RemoveBannedUsers();
    if (!ShowsAllUsers()) {
        for (const int32_t id : m_presenceReaders) {
            if (CServerUser* reader = FindUser(id))
                reader->StopPresenceFeed();
        }
        m_presenceReaders.clear();
    }
    // Those no longer listed become ordinary channels (and go when empty); the others are
    // created or given their topic and password.
    std::vector<std::string> released;
    std::deque<CServerChannel*> pending{m_root.get()};
    while (!pending.empty()) {
        CServerChannel* channel = pending.front();
        pending.pop_front();
        for (const auto& child : channel->GetChannels())
            pending.push_back(child.get());
        if (channel->IsPermanent()) {
            // The mark is taken from all and given back below to those still listed. If the file
            // listed /Lobby/ and /Old/ and now lists only /Lobby/, both are released, /Lobby/ is
            // marked again and left alone by Prune, and /Old/ goes once it is empty.
            channel->SetPermanent(false);
            released.push_back(channel->GetPath());
        }
    }
    for (const PermanentChannel& entry : wanted) {
        CServerChannel* channel = MakeChannelPath(SplitChannelPath(entry.path));
        if (channel == nullptr || channel == m_root.get()) {
            m_log.Warning("permanent channel " + LogQuoted(entry.path) +
                          " not created: " + std::to_string(m_options.maxChannels) + " channels exist");
            continue;
        }
        channel->SetPermanent(true);
        LoadHistory(*channel);
        // The old topic and protection are noted first so that unchanged channels cause no lines
        // when the settings are applied again.
        const std::string topic = channel->GetTopic();
        const int32_t wasProtected = channel->GetProtected();
        channel->SetPassword(entry.password);
        channel->SetTopic(entry.topic);
        // Those logged in learn the new topic and protection (a channel just created was
        // announced without them).
        if (channel->GetTopic() != topic || channel->GetProtected() != wasProtected)
            SendToLoggedIn(ShareLine(BuildUpdateChannel(*channel)));
    }
    // Looked up again by path: pruning one may have removed another.
    for (const std::string& path : released)
        Prune(m_root->FindPath(SplitChannelPath(path)));
}

void CServerCore::SoundRegisteredStep(int32_t id, int version)
{
    CServerUser* user = FindUser(id);
    if (user == nullptr)
        return;
    // Marks the user as registered only for a datagram version this server knows. The
    // acknowledgement below is sent for repeats as well, since UDP may have lost the earlier one.
    if (!user->IsSoundRegistered() && version <= DATAGRAM_VERSION)
        user->SetSoundRegistered();
    if (m_soundSocket && user->HasSoundEndpoint())
        m_soundSocket->SendTo(BuildRegisterAckDatagram(static_cast<uint16_t>(id)), user->GetSoundEndpoint(),
                              user->GetSoundServerAddress());
}

// Sends one datagram to each registered sound endpoint, from the server address the user
// registered at, so that a NAT on the way keeps its mapping open. The same datagram serves for
// everyone.
void CServerCore::SendKeepAlives()
{
    if (!m_soundSocket)
        return;
    const SoundDatagram keepAlive = BuildKeepAliveDatagram(0);
    for (auto& [id, user] : m_users) {
        if (user->IsSoundRegistered() && user->HasSoundEndpoint())
            m_soundSocket->SendTo(keepAlive, user->GetSoundEndpoint(), user->GetSoundServerAddress());
    }
}

// ---- The sound port ---------------------------------------------------------------------

void CServerCore::OnSoundRegister(int32_t id, int version, const asio::ip::udp::endpoint& from,
                                  const asio::ip::address_v4& to)
{
    // One waiting registration per user: a user repeating its own (or a flood from one
    // connection) holds one place in the server thread's queue, and the registrations of a
    // crowd logging in at once are all taken, each at its first datagram.
    if (!m_activity.HoldRegistration(id))
        return;
    Post([this, id, version, from, to] {
        // Given back before the step runs, so that a registration arriving during it can queue
        // again and isn't lost.
        m_activity.ReleaseRegistration(id);
        SoundRegisterStep(id, version, from, to);
    });
}

// Judges the registration against the user's route as it is now, on the server thread, because the
// user may have left or moved since the datagram came in.
void CServerCore::SoundRegisterStep(int32_t id, int version, const asio::ip::udp::endpoint& from,
                                    const asio::ip::address_v4& to)
{
    CServerUser* user = FindUser(id);
    if (user == nullptr || !from.address().is_v4())
        return;
    sockaddr_in sender{};
    sender.sin_family = AF_INET;
    sender.sin_port = htons(from.port());
    sender.sin_addr.s_addr = htonl(from.address().to_v4().to_uint());
    const uint32_t now = m_clock.GetTickCount();
    // Unsigned subtraction, so the silence comes out right even when the tick count has wrapped
    // since the last datagram.
    const uint32_t silentFor = now - m_activity.LastHeard(id);
    const RegistrationVerdict verdict =
        JudgeRegistration(RouteOf(*user), sender, silentFor, m_timing.serverSoundMoveSilence);
    if (verdict == RegistrationVerdict::Refused)
        return;
    TakeSoundEndpoint(*user, verdict == RegistrationVerdict::Moved, silentFor, version, from, to);
}

void CServerCore::TakeSoundEndpoint(CServerUser& user, bool moved, uint32_t silentFor, int version,
                                    const asio::ip::udp::endpoint& from, const asio::ip::address_v4& to)
{
    const int32_t id = user.GetUserID();
    // A copy, as the next line replaces the endpoint and the log line still needs the old one.
    const asio::ip::udp::endpoint before = user.GetSoundEndpoint();
    user.SetSoundEndpoint(from, to);
    m_activity.Heard(id, m_clock.GetTickCount());
    PublishRoute(user);
    if (moved) {
        // Names only the port if the address stayed the same, as when a NAT gives the client a new
        // one. Whole seconds are shown: 12999 ms of silence reads "12 s".
        Log("sound of id=" + std::to_string(id) + " moved from " + before.address().to_string() + ":" +
            std::to_string(before.port()) + " to " +
            (from.address() == before.address() ? "port " : from.address().to_string() + ":") +
            std::to_string(from.port()) + " after " + std::to_string(silentFor / 1000) + " s of silence");
        // The others of its channel send their voice to the new port; a client moving again and
        // again is told about within its announcement budget, as any change.
        AnnounceChange(user);
    }
    SoundRegisteredStep(id, version);
}

// Copies from the user what the sound port needs, so that relaying never has to touch the user
// itself. Without an IPv4 endpoint or control address those fields keep their initial values.
SoundRoute CServerCore::RouteOf(const CServerUser& user)
{
    SoundRoute route;
    route.id = user.GetUserID();
    if (user.HasSoundEndpoint() && user.GetSoundEndpoint().address().is_v4()) {
        const auto& endpoint = user.GetSoundEndpoint();
        // The endpoint goes in as sockaddr_in, with port and address in network byte order, the
        // same form SoundRegisterStep gives the sender it is compared with. The plain addresses
        // stay in host order.
        route.endpoint.sin_family = AF_INET;
        route.endpoint.sin_port = htons(endpoint.port());
        route.endpoint.sin_addr.s_addr = htonl(endpoint.address().to_v4().to_uint());
        route.serverAddress = user.GetSoundServerAddress().to_uint();
    }
    if (user.GetControlAddress().is_v4())
        route.controlAddress = user.GetControlAddress().to_v4().to_uint();
    // The channel's address serves as a number that is equal for members of one channel. It must
    // not be turned back into a pointer, as the channel may have been removed since.
    route.channel = reinterpret_cast<uintptr_t>(user.GetChannel());
    route.connected = user.HasConnection();
    route.loggedIn = user.IsLoggedIn();
    route.opus = user.UsesExtension(ext::Opus);
    route.encrypted = user.SealsVoice();
    route.probes = user.UsesExtension(ext::Probe);
    return route;
}

// Call it after any change that RouteOf reads, such as channel, endpoint, login or connection;
// until then the sound port works with the old values. It publishes only when Set reports a
// change.
void CServerCore::PublishRoute(const CServerUser& user)
{
    if (FindUser(user.GetUserID()) != &user)
        return; // being removed: its route is gone already
    if (m_routes.Set(RouteOf(user)))
        m_routes.Publish();
}

void CServerCore::UnpublishRoute(int32_t id)
{
    m_routes.Remove(id);
    m_routes.Publish();
}

} // namespace parlavox
