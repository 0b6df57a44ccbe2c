#include "server/ServerThread.h"

#include <asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <future>

#include "protocol/Commands.h"
#include "protocol/ErrorNumbers.h"

namespace parlavox {

namespace {

std::string PortError(const char* format, int port)
{
    char text[96];
    std::snprintf(text, sizeof text, format, port);
    return text;
}

std::chrono::milliseconds Period(uint32_t ms)
{
    return std::chrono::milliseconds(std::max<uint32_t>(ms, 1));
}

// Compares without stopping at the first difference, so that the time taken tells nothing
// about how much of a guess was right.
bool SamePassword(std::string_view a, std::string_view b)
{
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

CServerThread::CServerThread(ServerOptions options)
    : m_options(options), m_clock(options.clock != nullptr ? *options.clock : SteadyClock()),
      m_timing(options.timing), m_log(options.log != nullptr ? *options.log : m_nullLog),
      m_window(options.window), m_work(m_io.get_executor()),
      m_root(std::make_unique<CServerChannel>("", nullptr)), m_tickTimer(m_io), m_keepAliveTimer(m_io)
{
    m_thread = std::thread([this] { RunLoop(); });
}

CServerThread::~CServerThread()
{
    EndThread();
}

void CServerThread::RunLoop()
{
    for (;;) {
        try {
            m_io.run();
            return;
        } catch (const std::exception& error) {
            // A handler ran out of memory or met a library failure; the server goes on.
            Log(std::string("internal error: ") + error.what());
        }
    }
}

void CServerThread::RunOnServerThread(const std::function<void()>& work)
{
    std::promise<void> done;
    auto finished = done.get_future();
    asio::post(m_io, [&] {
        try {
            work();
        } catch (const std::exception& error) {
            Log(std::string("internal error: ") + error.what());
        }
        done.set_value(); // the caller never waits for ever
    });
    finished.wait();
}

void CServerThread::PostThreadMessage(ServerThreadMessage message, int64_t wParam, int64_t lParam)
{
    asio::post(m_io, [this, message, wParam, lParam] { OnThreadMessage(message, wParam, lParam); });
}

void CServerThread::OnThreadMessage(ServerThreadMessage message, int64_t wParam, int64_t lParam)
{
    const auto id = static_cast<int32_t>(wParam);
    switch (message) {
    case TM_SERVER_UPDATE_INFO:
        UpdateInfoStep();
        break;
    case TM_SERVER_TICK:
        TickStep();
        break;
    case TM_SERVER_STOP:
        m_work.reset(); // the loop ends once the closing connections are done
        break;
    case TM_SERVER_LOGIN:
        LoginStep(id);
        break;
    case TM_SERVER_REMOVE_USER:
        RemoveUserStep(id, static_cast<DisconnectReason>(lParam));
        break;
    case TM_SERVER_USER_CHANGED:
        UserChangedStep(id);
        break;
    case TM_SERVER_JOIN:
        JoinStep(id);
        break;
    case TM_SERVER_MESSAGE:
        MessageStep(id);
        break;
    case TM_SERVER_KICK:
        KickStep(id);
        break;
    case TM_SERVER_SOUND_REGISTERED:
        SoundRegisteredStep(id, lParam);
        break;
    case TM_SERVER_SOUND_KEEPALIVE:
        break; // taken, without effect
    }
}

// ---- Operations of other threads -------------------------------------------------------

bool CServerThread::Start(const std::string& name, const std::string& password, int hostPort, int soundPort)
{
    {
        std::lock_guard lock(m_lock);
        if (m_state != State::Created) {
            m_startError = "The server has been started before";
            return false;
        }
        m_serverName = name;
        m_serverPassword = password;
    }
    bool opened = false;
    std::string error;
    uint16_t boundHost = 0;
    uint16_t boundSound = 0;
    RunOnServerThread([&] {
        opened = OpenSockets(hostPort, soundPort, error);
        if (opened) {
            boundHost = m_listenSocket->GetLocalPort();
            boundSound = m_soundSocket->GetLocalPort();
        }
    });

    INoticeSink* window = nullptr;
    {
        std::lock_guard lock(m_lock);
        if (opened) {
            m_state = State::Running;
            m_boundHostPort = boundHost;
            m_boundSoundPort = boundSound;
            return true;
        }
        m_startError = error;
        window = m_window;
    }
    if (m_options.prompt != nullptr)
        m_options.prompt->ShowMessage(error, PromptIcon::Error);
    if (window != nullptr)
        window->PostNotice(Notice(UM_SERVER_START_FAILED, FailureValue{error}, m_generation));
    return false;
}

std::string CServerThread::GetStartError() const
{
    std::lock_guard lock(m_lock);
    return m_startError;
}

uint16_t CServerThread::GetHostPort() const
{
    std::lock_guard lock(m_lock);
    return m_boundHostPort;
}

uint16_t CServerThread::GetSoundPort() const
{
    std::lock_guard lock(m_lock);
    return m_boundSoundPort;
}

void CServerThread::SetServerInfo(const std::string& name, const std::string& password)
{
    {
        std::lock_guard lock(m_lock);
        m_serverName = name;
        m_serverPassword = password;
        if (m_state == State::Ended)
            return;
    }
    PostThreadMessage(TM_SERVER_UPDATE_INFO, 0);
}

void CServerThread::DetachWindow()
{
    std::lock_guard lock(m_lock);
    m_window = nullptr;
}

void CServerThread::Stop()
{
    {
        std::lock_guard lock(m_lock);
        if (m_state == State::Stopped || m_state == State::Ended)
            return;
        m_state = State::Stopped;
    }
    RunOnServerThread([this] { CloseAll(); });
}

void CServerThread::EndThread()
{
    Stop();
    {
        std::lock_guard lock(m_lock);
        if (m_state == State::Ended)
            return;
        m_state = State::Ended;
    }
    PostThreadMessage(TM_SERVER_STOP, 0);
    if (m_thread.joinable())
        m_thread.join();
}

ServerStats CServerThread::GetStats() const
{
    ServerStats stats;
    stats.users = m_userCount.load();
    stats.loggedIn = m_loggedInCount.load();
    std::lock_guard lock(m_lock);
    // The sound socket exists from a successful Start until the object is destroyed.
    if (m_state != State::Created && m_soundSocket)
        stats.relayedDatagrams = m_soundSocket->GetSentRelays();
    return stats;
}

// ---- Start and stop (server thread) ------------------------------------------------------

bool CServerThread::OpenSockets(int hostPort, int soundPort, std::string& error)
{
    const auto validPort = [](int port) { return port >= 0 && port <= 65535; };
    std::error_code failure;

    m_listenSocket = std::make_unique<CListenSocket>(
        m_io, [this](asio::ip::tcp::socket socket) { OnAccepted(std::move(socket)); });
    if (!validPort(hostPort) || !m_listenSocket->Open(static_cast<uint16_t>(hostPort), failure)) {
        m_listenSocket.reset();
        error = PortError("Error creating socket on port %d", hostPort);
        return false;
    }
    IDatagramReceiver& receiver = *this;
    m_soundSocket = std::make_unique<CServerSoundSocket>(m_io, receiver);
    if (!validPort(soundPort) || !m_soundSocket->Open(static_cast<uint16_t>(soundPort), failure)) {
        m_soundSocket.reset();
        error = PortError("Error creating socket for audio on port %d", soundPort);
        return false;
    }
    if (!m_listenSocket->Listen(m_options.listenBacklog, failure)) {
        error = PortError("Error creating socket on port %d", hostPort);
        return false;
    }
    m_listenSocket->StartAccepting();
    m_soundSocket->StartReceiving();

    m_timersRunning = true;
    m_tickTimer.expires_after(Period(m_timing.serverTickPeriod));
    ScheduleTick();
    m_lastCheckTick = m_clock.GetTickCount();
    m_keepAliveTimer.expires_after(Period(m_timing.serverKeepAlivePeriod));
    ScheduleKeepAlive();
    Log("listening on TCP port " + std::to_string(m_listenSocket->GetLocalPort()) + " and UDP port " +
        std::to_string(m_soundSocket->GetLocalPort()));
    return true;
}

void CServerThread::ScheduleTick()
{
    m_tickTimer.async_wait([this](const std::error_code& error) {
        if (error || !m_timersRunning)
            return;
        m_tickTimer.expires_at(m_tickTimer.expiry() + Period(m_timing.serverTickPeriod));
        ScheduleTick();
        PostThreadMessage(TM_SERVER_TICK, 0);
    });
}

void CServerThread::ScheduleKeepAlive()
{
    m_keepAliveTimer.async_wait([this](const std::error_code& error) {
        if (error || !m_timersRunning)
            return;
        m_keepAliveTimer.expires_at(m_keepAliveTimer.expiry() + Period(m_timing.serverKeepAlivePeriod));
        ScheduleKeepAlive();
        SendKeepAlives();
    });
}

void CServerThread::CloseAll()
{
    const bool wasRunning = m_listenSocket != nullptr && m_soundSocket != nullptr;
    // The sockets are closed here and destroyed with the object, after their last handler.
    if (m_listenSocket)
        m_listenSocket->Close();
    if (m_soundSocket)
        m_soundSocket->Close();
    m_timersRunning = false;
    m_tickTimer.cancel();
    m_keepAliveTimer.cancel();

    m_root->Clear();
    m_channelCount = 0;
    const std::string quit = BuildQuit();
    for (auto& [id, user] : m_users) {
        user->SendLine(quit);
        user->CloseConnectionWhenSent();
    }
    m_users.clear();
    m_userCount = 0;
    m_loggedInCount = 0;
    if (wasRunning)
        Log("stopped");
}

// ---- Connections and users (server thread) -------------------------------------------------

void CServerThread::OnAccepted(asio::ip::tcp::socket socket)
{
    auto connection = CUserSocket::Create(std::move(socket), *this);
    const auto peer = connection->GetRemoteEndpoint();
    const std::string peerText = peer.address().to_string() + ":" + std::to_string(peer.port());
    if (const char* refusal = AddressRefusal(peer.address())) {
        Log("refused connection from " + peerText + ": " + refusal);
        connection->Close();
        return;
    }
    const int32_t id = m_ids.Allocate([this](int32_t candidate) { return m_users.count(candidate) != 0; });
    if (id == 0) {
        Log("refused connection from " + peerText + ": no free user id");
        connection->Close();
        return;
    }
    auto owned = std::make_unique<CServerUser>(id, connection);
    CServerUser& user = *owned;
    m_users.emplace(id, std::move(owned));
    ++m_userCount;
    user.SetLastActivity(m_clock.GetTickCount());
    Log("accept id=" + std::to_string(id) + " from " + peerText);
    user.SendLine(BuildWelcome(id, ServerName()));
    if (connection->IsOpen())
        connection->StartReceiving();
}

void CServerThread::OnLineReceived(CServerUser& user, std::string_view line)
{
    DispatchLine(user, line);
}

void CServerThread::OnConnectionClosed(CServerUser& user, DisconnectReason reason)
{
    // Removed right after the handler that found the fault, as a quit would be.
    PostThreadMessage(TM_SERVER_REMOVE_USER, user.GetUserID(), static_cast<int64_t>(reason));
}

const char* CServerThread::AddressRefusal(const asio::ip::address& address) const
{
    if (address.is_loopback() && !m_options.limitLoopback)
        return nullptr;
    int connections = 0;
    int pending = 0;
    for (const auto& [id, user] : m_users) {
        if (user->GetControlAddress() == address) {
            ++connections;
            if (!user->IsLoggedIn())
                ++pending;
        }
    }
    if (connections >= m_options.maxConnectionsPerAddress || pending >= m_options.maxPendingPerAddress)
        return "too many connections from this address";
    return nullptr;
}

CServerUser* CServerThread::FindUser(int32_t id) const
{
    const auto it = m_users.find(id);
    return it == m_users.end() ? nullptr : it->second.get();
}

void CServerThread::SendToLoggedIn(std::string_view line)
{
    for (auto& [id, user] : m_users) {
        if (user->IsLoggedIn())
            user->SendLine(line);
    }
}

void CServerThread::SendError(CServerUser& user, int number, std::string_view command)
{
    Log("refused id=" + std::to_string(user.GetUserID()) + " command=" + LogQuoted(command) +
        " error=" + std::to_string(number));
    user.SendLine(BuildError(number));
}

void CServerThread::Log(const std::string& line)
{
    m_log.Log(line);
}

std::string CServerThread::ServerName() const
{
    std::lock_guard lock(m_lock);
    return m_serverName;
}

// ---- Steps of the server thread ------------------------------------------------------------

void CServerThread::UpdateInfoStep()
{
    const std::string line = BuildServerUpdate(ServerName());
    for (auto& [id, user] : m_users)
        user->SendLine(line);
}

void CServerThread::TickStep()
{
    const uint32_t now = m_clock.GetTickCount();
    // Skipped once when the tick count has wrapped since the last check.
    if (now > m_lastCheckTick) {
        for (auto& [id, user] : m_users) {
            if (now - user->GetLastActivity() > m_timing.serverInactivityLimit && user->HasConnection()) {
                PostThreadMessage(TM_SERVER_REMOVE_USER, id,
                                  static_cast<int64_t>(DisconnectReason::Inactive));
                user->DropConnection();
            }
        }
    }
    m_lastCheckTick = now;
}

void CServerThread::LoginStep(int32_t id)
{
    CServerUser* user = FindUser(id);
    if (user == nullptr || user->IsLoggedIn())
        return;
    std::string serverPassword;
    {
        std::lock_guard lock(m_lock);
        serverPassword = m_serverPassword;
    }
    const bool accepted = SamePassword(user->GetPassword(), serverPassword);
    user->SetPassword({}); // kept no longer than the check needs
    if (!accepted) {
        SendError(*user, ERR_WRONG_SERVER_PASSWORD, cmd::Connect);
        return;
    }
    Log("login id=" + std::to_string(id) + " nick=" + LogQuoted(user->GetNickname()));
    user->SendLine(BuildAccepted(*user));
    user->SetLoggedIn(true);
    ++m_loggedInCount;
    SendChannelTree(*user);
    m_root->AddUser(user);
}

void CServerThread::SendChannelTree(CServerUser& user)
{
    std::deque<const CChannel*> pending{m_root.get()};
    while (!pending.empty()) {
        const CChannel* channel = pending.front();
        pending.pop_front();
        user.SendLine(BuildAddChannel(*channel));
        for (const auto& child : channel->GetChannels())
            pending.push_back(child.get());
    }
}

void CServerThread::RemoveUserStep(int32_t id, DisconnectReason reason)
{
    RemoveUser(id, reason);
}

void CServerThread::RemoveUser(int32_t id, DisconnectReason reason)
{
    const auto it = m_users.find(id);
    if (it == m_users.end())
        return;
    std::unique_ptr<CServerUser> user = std::move(it->second);
    m_users.erase(it);
    --m_userCount;
    if (user->IsLoggedIn())
        --m_loggedInCount;
    Log("remove id=" + std::to_string(id) + " (" + DisconnectReasonText(reason) + ")");
    CChannel* channel = user->GetChannel();
    if (channel != nullptr)
        channel->RemoveUser(user.get());
    user.reset();
    if (channel != nullptr)
        Prune(channel);
}

void CServerThread::Prune(CChannel* channel)
{
    while (channel != nullptr && channel != m_root.get() && channel->GetUsersCount() == 0 &&
           channel->GetChannelsCount() == 0) {
        SendToLoggedIn(BuildRemoveChannel(channel->GetPath()));
        CChannel* parent = channel->GetParent();
        parent->RemoveChannel(channel->GetName()); // destroys `channel`
        --m_channelCount;
        channel = parent;
    }
}

void CServerThread::SoundRegisteredStep(int32_t id, int64_t version)
{
    CServerUser* user = FindUser(id);
    if (user == nullptr)
        return;
    if (!user->IsSoundRegistered() && version <= DATAGRAM_VERSION)
        user->SetSoundRegistered();
    if (m_soundSocket && user->HasSoundEndpoint())
        m_soundSocket->SendTo(BuildRegisterAckDatagram(static_cast<uint16_t>(id)), user->GetSoundEndpoint());
}

void CServerThread::SendKeepAlives()
{
    if (!m_soundSocket)
        return;
    const SoundDatagram keepAlive = BuildKeepAliveDatagram(0);
    for (auto& [id, user] : m_users) {
        if (user->IsSoundRegistered() && user->HasSoundEndpoint())
            m_soundSocket->SendTo(keepAlive, user->GetSoundEndpoint());
    }
}

// ---- The sound port (server thread) --------------------------------------------------------

void CServerThread::OnDatagram(SoundDatagram& datagram, const asio::ip::udp::endpoint& from)
{
    const auto packet = ReadDatagram(datagram);
    if (!packet)
        return;
    switch (packet->type) {
    case SOUND_REGISTER: {
        CServerUser* user = FindUser(packet->userId);
        // Only the host of the user's own control connection may say where its sound goes.
        if (user == nullptr || !user->HasConnection() || from.address() != user->GetControlAddress())
            return;
        user->SetSoundEndpoint(from);
        PostThreadMessage(TM_SERVER_SOUND_REGISTERED, packet->userId, packet->version);
        break;
    }
    case SOUND_VOICE_FORWARD: {
        const CServerUser* sender = FindUser(packet->userId);
        if (sender == nullptr || !sender->HasSoundEndpoint() || sender->GetSoundEndpoint() != from)
            return;
        const CServerUser* recipient = FindUser(packet->recipientId);
        // Voice goes only to a user of the speaker's own channel, as it does without the relay.
        if (recipient == nullptr || !recipient->HasSoundEndpoint() || sender->GetChannel() == nullptr ||
            recipient->GetChannel() != sender->GetChannel())
            return;
        MakeRelayedVoice(datagram);
        m_soundSocket->QueueSend(datagram, recipient->GetSoundEndpoint());
        break;
    }
    default:
        // SOUND_KEEPALIVE asks for nothing; the other types are not for the server.
        break;
    }
}

} // namespace parlavox
