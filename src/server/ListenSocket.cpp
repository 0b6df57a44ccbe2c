#include "server/ListenSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

#include <asio/post.hpp>

#include "protocol/Commands.h"
#include "protocol/ErrorNumbers.h"

namespace parlavox {

namespace {
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

// A failure of the one connection being accepted (it was reset or its network went away), not
// of the listening socket: the next is taken at once.
bool IsNewcomersFault(const std::error_code& error)
{
    switch (error.value()) {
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

CListenSocket::CListenSocket(asio::io_context& io, AcceptHandler handler, FullHandler onFull)
    : m_acceptor(io), m_retryTimer(io), m_handler(std::move(handler)), m_onFull(std::move(onFull)),
      m_reserve(::open("/dev/null", O_RDONLY | O_CLOEXEC))
{
}

CListenSocket::~CListenSocket()
{
    if (m_reserve >= 0)
        ::close(m_reserve);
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

void CListenSocket::StartAccepting()
{
    if (m_open)
        Accept();
}

void CListenSocket::Close()
{
    if (!m_open)
        return;
    m_open = false;
    std::error_code ignored;
    m_retryTimer.cancel();
    m_acceptor.close(ignored);
}

void CListenSocket::Accept()
{
    m_acceptor.async_wait(asio::socket_base::wait_read, [this](const std::error_code& error) {
        if (!m_open)
            return;
        if (error) {
            RetrySoon();
            return;
        }
        AcceptWaiting();
    });
}

void CListenSocket::AcceptWaiting()
{
    for (int accepted = 0; accepted < kAcceptsPerTurn; ++accepted) {
        std::error_code error;
        asio::ip::tcp::socket socket = m_acceptor.accept(error);
        if (error == asio::error::would_block || error == asio::error::try_again) {
            Accept(); // until the next connection comes
            return;
        }
        if (!error) {
            m_handler(std::move(socket));
        } else if (!IsNewcomersFault(error)) {
            const bool outOfDescriptors = error.value() == EMFILE || error.value() == ENFILE;
            if (!outOfDescriptors || !TurnAway()) {
                RetrySoon();
                return;
            }
            if (m_onFull)
                m_onFull();
        }
        if (!m_open)
            return;
    }
    // More may wait. The system reports waiting connections once, when they come, so the rest
    // is taken after the handlers that are ready now, not by waiting again.
    asio::post(m_acceptor.get_executor(), [this] {
        if (m_open)
            AcceptWaiting();
    });
}

void CListenSocket::RetrySoon()
{
    m_retryTimer.expires_after(kAcceptRetryDelay);
    m_retryTimer.async_wait([this](const std::error_code& waitError) {
        if (!waitError && m_open)
            AcceptWaiting();
    });
}

bool CListenSocket::TurnAway()
{
    if (m_reserve < 0)
        return false;
    ::close(m_reserve);
    const int newcomer = ::accept4(m_acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (newcomer >= 0) {
        const std::string line = BuildError(ERR_SERVER_FULL);
        [[maybe_unused]] const ssize_t sent = ::send(newcomer, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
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
