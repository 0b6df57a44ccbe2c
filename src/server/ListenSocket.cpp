#include "server/ListenSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

#include <asio/detail/socket_option.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/post.hpp>

#include "protocol/Commands.h"
#include "protocol/ErrorNumbers.h"

namespace parlavox {

namespace {
constexpr int kAcceptRetryDelayMs = 100;
// Connections accepted before they are handed on together.
constexpr std::size_t kAcceptBatch = 64;

// A failure of the one connection being accepted (it was reset or its network went away), not
// of the listening socket: the next is taken at once.
bool IsNewcomersFault(int error)
{
    switch (error) {
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM: // refused by a firewall rule
        return true;
    default:
        return false;
    }
}
} // namespace

CListenSocket::CListenSocket(asio::io_context& io, AcceptHandler handler, FullHandler onFull,
                             std::size_t maxWaiting, CrowdHandler onCrowd)
    : m_io(io), m_acceptor(io), m_handler(std::move(handler)), m_onFull(std::move(onFull)),
      m_onCrowd(std::move(onCrowd)), m_maxWaiting(std::max<std::size_t>(maxWaiting, 1)),
      m_reserve(::open("/dev/null", O_RDONLY | O_CLOEXEC)),
      m_stopEvent(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

CListenSocket::~CListenSocket()
{
    Close();
    if (m_reserve >= 0)
        ::close(m_reserve);
    if (m_stopEvent >= 0)
        ::close(m_stopEvent);
}

bool CListenSocket::Open(const asio::ip::address_v4& address, uint16_t port, std::error_code& error)
{
    // The port may later be shared by more listening sockets of this server (a crowd); a plain
    // bind first makes sure that no other program listens on it.
    if (port != 0 && BindSocket(address, port, false, error) < 0)
        return false;
    m_acceptor.open(asio::ip::tcp::v4(), error);
    // Lets the server start again at once on a port whose old connections are still timing
    // out; a port that another socket listens on stays refused.
    if (!error)
        m_acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error)
        m_acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true), error);
    if (!error)
        m_acceptor.bind(asio::ip::tcp::endpoint(address, port), error);
    if (error) {
        std::error_code ignored;
        m_acceptor.close(ignored);
        return false;
    }
    m_address = address;
    m_open = true;
    return true;
}

int CListenSocket::BindSocket(const asio::ip::address_v4& address, uint16_t port, bool shared,
                              std::error_code& error)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::error_code(errno, std::system_category());
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address.to_uint());
    local.sin_port = htons(port);
    const int on = 1;
    const bool bound = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                       (!shared || ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0) &&
                       ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    if (!bound) {
        error = std::error_code(errno, std::system_category());
        ::close(fd);
        return -1;
    }
    if (!shared) { // the probe
        ::close(fd);
        return 0;
    }
    return fd;
}

bool CListenSocket::Listen(int backlog, std::error_code& error)
{
    m_acceptor.listen(backlog, error);
    // Accepting goes on until the system says none is left.
    if (!error)
        m_acceptor.non_blocking(true, error);
    if (error)
        return false;
    const int limit = SystemListenLimit();
    m_backlog = limit > 0 ? std::min(backlog, limit) : backlog;
    m_backlogAsked = backlog;
    m_port = GetLocalPort();
    m_crowdQueues = limit > 0 ? std::min((backlog + limit - 1) / limit, kMostQueues) - 1 : 0;
    return true;
}

uint16_t CListenSocket::GetLocalPort() const
{
    std::error_code error;
    const auto endpoint = m_acceptor.local_endpoint(error);
    return error ? 0 : endpoint.port();
}

bool CListenSocket::StartAccepting(std::error_code& error)
{
    if (!m_open || m_thread.joinable())
        return true;
    if (m_stopEvent < 0) {
        error = std::error_code(errno, std::system_category());
        return false;
    }
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error& failure) {
        error = failure.code();
        return false;
    }
    pthread_setname_np(m_thread.native_handle(), "parlavox-accept"); // as top -H and perf show it
    return true;
}

void CListenSocket::Close()
{
    if (m_thread.joinable()) {
        {
            const std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        m_room.notify_all();
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_stopEvent, &one, sizeof one);
        m_thread.join();
    }
    for (const int fd : m_crowdListeners)
        ::close(fd);
    m_crowdListeners.clear();
    if (!m_open)
        return;
    m_open = false;
    std::error_code ignored;
    m_acceptor.close(ignored);
    const std::lock_guard lock(m_lock);
    for (const Accepted& accepted : m_waiting)
        ::close(accepted.fd);
    m_waiting.clear();
}

void CListenSocket::Run()
{
    std::vector<int> listening{m_acceptor.native_handle()};
    std::vector<Accepted> batch;
    std::size_t next = 0;   // the queue to take from next, in turn
    std::size_t inARow = 0; // accepted since the queues were last found empty
    for (;;) {
        std::size_t room = 0;
        {
            std::unique_lock lock(m_lock);
            m_room.wait(lock, [this] { return m_stopping || m_waiting.size() < m_maxWaiting; });
            if (m_stopping)
                return;
            room = std::min(m_maxWaiting - m_waiting.size(), kAcceptBatch);
        }
        int failure = 0;
        std::size_t empty = 0; // queues found empty one after the other
        while (batch.size() < room && empty < listening.size()) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const int fd = ::accept4(listening[next], reinterpret_cast<sockaddr*>(&from), &length,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            const int acceptError = errno;
            if (fd >= 0 || acceptError == EAGAIN || acceptError == EWOULDBLOCK)
                next = (next + 1) % listening.size();
            if (fd >= 0) {
                batch.push_back(
                    Accepted{fd, asio::ip::tcp::endpoint(asio::ip::address_v4(ntohl(from.sin_addr.s_addr)),
                                                         ntohs(from.sin_port))});
                empty = 0;
                ++inARow;
                continue;
            }
            if (acceptError == EAGAIN || acceptError == EWOULDBLOCK) {
                ++empty;
                continue;
            }
            // The failure of one newcomer (it was reset or its network went away), not of the
            // listening socket: the next is taken at once.
            if (acceptError == EINTR || IsNewcomersFault(acceptError))
                continue;
            failure = acceptError;
            break;
        }
        if (!batch.empty())
            Deliver(batch);
        if (inARow >= kCrowdBurst && listening.size() == 1)
            OpenCrowdQueues(listening);
        if (failure == 0 && empty < listening.size())
            continue; // more may wait
        if (failure == 0) {
            inARow = 0;
            if (!WaitForConnection(listening, -1))
                return;
        } else if ((failure == EMFILE || failure == ENFILE) && TurnAway(listening)) {
            asio::post(m_io, [this] {
                if (m_open && m_onFull)
                    m_onFull();
            });
        } else if (!WaitForConnection(listening, kAcceptRetryDelayMs)) {
            return;
        }
    }
}

void CListenSocket::OpenCrowdQueues(std::vector<int>& listening)
{
    int opened = 0;
    for (int i = 0; i < m_crowdQueues; ++i) {
        std::error_code error;
        const int fd = BindSocket(m_address, m_port, true, error);
        if (fd < 0 || ::listen(fd, m_backlogAsked) != 0) {
            if (fd >= 0)
                ::close(fd);
            break;
        }
        listening.push_back(fd);
        m_crowdListeners.push_back(fd);
        ++opened;
    }
    if (opened > 0 && m_onCrowd)
        asio::post(m_io, [this, opened] {
            if (m_open)
                m_onCrowd(opened);
        });
}

void CListenSocket::Deliver(std::vector<Accepted>& batch)
{
    bool wasEmpty = false;
    {
        const std::lock_guard lock(m_lock);
        wasEmpty = m_waiting.empty();
        m_waiting.insert(m_waiting.end(), batch.begin(), batch.end());
    }
    batch.clear();
    // The server thread takes everything that waits when it comes to it: one wake-up per burst.
    if (wasEmpty)
        asio::post(m_io, [this] { HandOver(); });
}

void CListenSocket::HandOver()
{
    if (!m_open)
        return; // Close has closed what waited
    std::vector<Accepted> taken;
    {
        const std::lock_guard lock(m_lock);
        taken.swap(m_waiting);
    }
    m_room.notify_all();
    for (std::size_t i = 0; i < taken.size(); ++i) {
        if (!m_open) {
            ::close(taken[i].fd); // closed by a handler
            continue;
        }
        asio::ip::tcp::socket socket(m_io);
        std::error_code error;
        socket.assign(asio::ip::tcp::v4(), taken[i].fd, error);
        if (error) {
            ::close(taken[i].fd);
            continue;
        }
        m_handler(std::move(socket), taken[i].peer);
    }
}

bool CListenSocket::WaitForConnection(const std::vector<int>& listening, int timeoutMs)
{
    // With a time limit it only pauses: the listening sockets are still readable after a failure.
    std::vector<pollfd> waits{pollfd{m_stopEvent, POLLIN, 0}};
    if (timeoutMs < 0) {
        for (const int fd : listening)
            waits.push_back(pollfd{fd, POLLIN, 0});
    }
    while (::poll(waits.data(), waits.size(), timeoutMs) < 0 && errno == EINTR) {
    }
    const std::lock_guard lock(m_lock);
    return !m_stopping;
}

bool CListenSocket::TurnAway(const std::vector<int>& listening)
{
    if (m_reserve < 0)
        return false;
    ::close(m_reserve);
    // One from each queue: the system put the newcomers of a crowd in any of them.
    bool turnedAway = false;
    for (const int fd : listening) {
        const int newcomer = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (newcomer < 0)
            continue;
        const std::string line = BuildError(ERR_SERVER_FULL);
        [[maybe_unused]] const ssize_t sent =
            ::send(newcomer, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(newcomer, SHUT_WR);
        ::close(newcomer);
        turnedAway = true;
    }
    m_reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return turnedAway;
}

int SystemListenLimit()
{
    std::ifstream file("/proc/sys/net/core/somaxconn");
    int limit = 0;
    if (!(file >> limit))
        return 0;
    return limit;
}

} // namespace parlavox
