#include "server/UserSocket.h"

#include <asio/post.hpp>
#include <asio/write.hpp>

#include <chrono>

#include "server/ServerLimits.h"

namespace parlavox {

namespace {
// Pending lines of this size are written at once instead of at the end of the turn.
constexpr std::size_t kFlushThreshold = 4 * 1024;
// A send buffer larger than this is given back once it is empty.
constexpr std::size_t kKeptBufferBytes = 2 * 1024;
} // namespace

const char* DisconnectReasonText(DisconnectReason reason)
{
    switch (reason) {
    case DisconnectReason::Quit:
        return "quit";
    case DisconnectReason::PeerClosed:
        return "connection closed by the peer";
    case DisconnectReason::ReadFailed:
        return "read failed";
    case DisconnectReason::SendFailed:
        return "send failed";
    case DisconnectReason::LineTooLong:
        return "line too long";
    case DisconnectReason::SendQueueFull:
        return "send queue full";
    case DisconnectReason::Inactive:
        return "inactive";
    case DisconnectReason::Kicked:
        return "kicked";
    case DisconnectReason::LoginTimeout:
        return "no login in time";
    case DisconnectReason::WrongPasswords:
        return "too many wrong passwords";
    case DisconnectReason::Banned:
        return "banned";
    }
    return "unknown";
}

std::shared_ptr<CUserSocket> CUserSocket::Create(asio::ip::tcp::socket socket, IUserSocketOwner& owner)
{
    return std::make_shared<CUserSocket>(PrivateTag{}, std::move(socket), owner);
}

CUserSocket::CUserSocket(PrivateTag, asio::ip::tcp::socket socket, IUserSocketOwner& owner)
    : m_socket(std::move(socket)), m_owner(owner)
{
    std::error_code ignored;
    m_remote = m_socket.remote_endpoint(ignored);
    // Sends are tried at once and must never block the server thread.
    m_socket.non_blocking(true, ignored);
    m_socket.set_option(asio::ip::tcp::no_delay(true), ignored);
}

void CUserSocket::StartReceiving()
{
    Receive();
}

void CUserSocket::Receive()
{
    const auto space = m_assembler.FreeSpace();
    m_socket.async_read_some(asio::buffer(space.data(), space.size()),
                             [self = shared_from_this()](const std::error_code& error, std::size_t count) {
                                 self->OnReceived(error, count);
                             });
}

void CUserSocket::OnReceived(const std::error_code& error, std::size_t count)
{
    if (!m_open)
        return;
    if (error) {
        Fail(error == asio::error::eof ? DisconnectReason::PeerClosed : DisconnectReason::ReadFailed);
        return;
    }
    m_assembler.Commit(count);
    DispatchLines();
    if (!m_open)
        return;
    if (m_assembler.Overflowed()) {
        Fail(DisconnectReason::LineTooLong);
        return;
    }
    Receive();
}

void CUserSocket::DispatchLines()
{
    std::string line;
    while (m_assembler.NextLine(line)) {
        if (m_user == nullptr || !m_open) {
            // Detached (after quit, or closing): what still arrives is dropped.
            m_assembler.Reset();
            return;
        }
        m_owner.OnLineReceived(*m_user, line);
    }
    if (m_user == nullptr)
        m_assembler.Reset();
}

void CUserSocket::SendLine(std::string_view line)
{
    if (!m_open || m_closing || line.empty())
        return;
    m_pending.append(line);
    if (m_pending.size() >= kFlushThreshold && !m_writing)
        WriteNow(); // a long burst goes on without waiting for the end of the turn
    if (!m_open)
        return;
    if (QueuedBytes() > kMaxQueuedSendBytes) {
        Fail(DisconnectReason::SendQueueFull);
        return;
    }
    ScheduleFlush();
}

void CUserSocket::ScheduleFlush()
{
    if (m_flushPosted || m_writing || m_pending.empty())
        return;
    m_flushPosted = true;
    asio::post(m_socket.get_executor(), [self = shared_from_this()] {
        self->m_flushPosted = false;
        if (self->m_open && !self->m_writing)
            self->WriteNow();
    });
}

void CUserSocket::WriteNow()
{
    while (!m_pending.empty()) {
        std::error_code error;
        const std::size_t sent = m_socket.write_some(asio::buffer(m_pending), error);
        if (error == asio::error::would_block || error == asio::error::try_again)
            break;
        if (error) {
            Fail(DisconnectReason::SendFailed);
            return;
        }
        m_pending.erase(0, sent);
    }
    if (!m_pending.empty()) {
        m_inFlight.swap(m_pending);
        m_pending.clear();
        m_writing = true;
        asio::async_write(m_socket, asio::buffer(m_inFlight),
                          [self = shared_from_this()](const std::error_code& error, std::size_t) {
                              self->OnWritten(error);
                          });
        return;
    }
    if (m_pending.capacity() > kKeptBufferBytes)
        std::string().swap(m_pending); // a burst's buffer is not kept for the connection's life
    if (m_closing)
        ShutdownSend();
}

void CUserSocket::OnWritten(const std::error_code& error)
{
    m_writing = false;
    if (!m_open)
        return;
    if (error) {
        Fail(DisconnectReason::SendFailed);
        return;
    }
    if (m_inFlight.capacity() > kKeptBufferBytes)
        std::string().swap(m_inFlight);
    else
        m_inFlight.clear();
    WriteNow();
}

void CUserSocket::Close()
{
    if (!m_open)
        return;
    m_open = false;
    m_user = nullptr;
    std::string().swap(m_pending);
    std::error_code ignored;
    if (m_lingerTimer)
        m_lingerTimer->cancel();
    m_socket.close(ignored);
}

void CUserSocket::CloseWhenSent()
{
    if (!m_open || m_closing)
        return;
    m_closing = true;
    m_user = nullptr;
    m_lingerTimer = std::make_unique<asio::steady_timer>(m_socket.get_executor());
    m_lingerTimer->expires_after(std::chrono::milliseconds(kLingerLimitMs));
    m_lingerTimer->async_wait([self = shared_from_this()](const std::error_code& error) {
        if (!error)
            self->Close();
    });
    if (!m_writing)
        WriteNow(); // shuts the sending side down once everything has gone
}

void CUserSocket::ShutdownSend()
{
    // The peer reads what was sent, then sees the end of the stream; the connection is closed
    // once it closes its side (the receive loop sees the end) or the linger limit passes.
    std::error_code error;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
    if (error)
        Close();
}

void CUserSocket::Fail(DisconnectReason reason)
{
    if (!m_open)
        return;
    CServerUser* user = m_user;
    m_user = nullptr;
    if (user != nullptr)
        m_owner.OnConnectionClosed(*user, reason);
    Close();
}

} // namespace parlavox
