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
                             std::size_t maxWaiting)
    : m_io(io), m_acceptor(io), m_handler(std::move(handler)), m_onFull(std::move(onFull)),
      m_maxWaiting(std::max<std::size_t>(maxWaiting, 1)),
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
    m_acceptor.open(asio::ip::tcp::v4(), error);
    // Lets the server start again at once on a port whose old connections are still timing
    // out; a port that another socket listens on stays refused.
    if (!error)
        m_acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error)
        m_acceptor.bind(asio::ip::tcp::endpoint(address, port), error);
    if (error) {
        std::error_code ignored;
        m_acceptor.close(ignored);
        return false;
    }
    m_open = true;
    return true;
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
    const int listening = m_acceptor.native_handle();
    std::vector<Accepted> batch;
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
        while (batch.size() < room) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const int fd = ::accept4(listening, reinterpret_cast<sockaddr*>(&from), &length,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                batch.push_back(
                    Accepted{fd, asio::ip::tcp::endpoint(asio::ip::address_v4(ntohl(from.sin_addr.s_addr)),
                                                         ntohs(from.sin_port))});
                continue;
            }
            // The failure of one newcomer (it was reset or its network went away), not of the
            // listening socket: the next is taken at once.
            if (errno == EINTR || IsNewcomersFault(errno))
                continue;
            failure = errno;
            break;
        }
        if (!batch.empty())
            Deliver(batch);
        if (failure == 0)
            continue; // more may wait
        if (failure == EAGAIN || failure == EWOULDBLOCK) {
            if (!WaitForConnection(-1))
                return;
        } else if ((failure == EMFILE || failure == ENFILE) && TurnAway()) {
            asio::post(m_io, [this] {
                if (m_open && m_onFull)
                    m_onFull();
            });
        } else if (!WaitForConnection(kAcceptRetryDelayMs)) {
            return;
        }
    }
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

bool CListenSocket::WaitForConnection(int timeoutMs)
{
    // With a time limit it only pauses: the listening socket is still readable after a failure.
    std::array<pollfd, 2> waits{pollfd{m_stopEvent, POLLIN, 0},
                                pollfd{m_acceptor.native_handle(), POLLIN, 0}};
    const nfds_t count = timeoutMs < 0 ? 2 : 1;
    while (::poll(waits.data(), count, timeoutMs) < 0 && errno == EINTR) {
    }
    const std::lock_guard lock(m_lock);
    return !m_stopping;
}

bool CListenSocket::TurnAway()
{
    if (m_reserve < 0)
        return false;
    ::close(m_reserve);
    const int newcomer =
        ::accept4(m_acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (newcomer >= 0) {
        const std::string line = BuildError(ERR_SERVER_FULL);
        [[maybe_unused]] const ssize_t sent =
            ::send(newcomer, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(newcomer, SHUT_WR);
        ::close(newcomer);
    }
    m_reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return newcomer >= 0;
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
