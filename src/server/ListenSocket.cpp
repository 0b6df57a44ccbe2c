#include "server/ListenSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "protocol/Commands.h"
#include "protocol/ErrorNumbers.h"

namespace parlavox {

namespace {
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);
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
    return !error;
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
    m_acceptor.async_accept([this](const std::error_code& error, asio::ip::tcp::socket socket) {
        OnAccepted(error, std::move(socket));
    });
}

void CListenSocket::OnAccepted(const std::error_code& error, asio::ip::tcp::socket socket)
{
    if (!m_open)
        return;
    if (error) {
        const bool outOfDescriptors = error.value() == EMFILE || error.value() == ENFILE;
        if (outOfDescriptors && TurnAway()) {
            if (m_onFull)
                m_onFull();
            Accept();
            return;
        }
        m_retryTimer.expires_after(kAcceptRetryDelay);
        m_retryTimer.async_wait([this](const std::error_code& waitError) {
            if (!waitError && m_open)
                Accept();
        });
        return;
    }
    m_handler(std::move(socket));
    if (m_open)
        Accept();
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

} // namespace parlavox
