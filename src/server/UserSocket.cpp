#include "server/UserSocket.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>

#include "server/ServerLimits.h"

namespace parlavox {

namespace {

// Of `count` vectors, the first ones cut to hold `limit` bytes at most; returns how many remain.
std::size_t LimitVectors(iovec* vectors, std::size_t count, std::size_t limit)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (vectors[i].iov_len >= limit) {
            vectors[i].iov_len = limit;
            return i + 1;
        }
        limit -= vectors[i].iov_len;
    }
    return count;
}

// A TLS write buffer larger than this is given back after its write.
constexpr std::size_t kKeptTlsWriteBytes = 64 * 1024;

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
    case DisconnectReason::TlsInjected:
        return "bytes after starttls";
    case DisconnectReason::TlsFailed:
        return "TLS handshake failed";
    case DisconnectReason::NotEncrypted:
        return "encryption required";
    }
    return "unknown";
}

std::shared_ptr<CUserSocket> CUserSocket::Create(asio::ip::tcp::socket socket, IUserSocketOwner& owner,
                                                 CWriteTurn& turn)
{
    std::error_code ignored;
    const asio::ip::tcp::endpoint remote = socket.remote_endpoint(ignored);
    return Create(std::move(socket), remote, owner, turn);
}

std::shared_ptr<CUserSocket> CUserSocket::Create(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& remote,
                                                 IUserSocketOwner& owner, CWriteTurn& turn)
{
    return std::make_shared<CUserSocket>(PrivateTag{}, std::move(socket), remote, owner, turn);
}

CUserSocket::CUserSocket(PrivateTag, asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& remote,
                         IUserSocketOwner& owner, CWriteTurn& turn)
    : m_socket(std::move(socket)), m_remote(remote), m_owner(owner), m_turn(turn)
{
    std::error_code ignored;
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
    auto onReceived = [self = shared_from_this()](const std::error_code& error, std::size_t count) {
        self->OnReceived(error, count);
    };
    if (m_tls)
        m_tls->async_read_some(asio::buffer(space.data(), space.size()), std::move(onReceived));
    else
        m_socket.async_read_some(asio::buffer(space.data(), space.size()), std::move(onReceived));
}

void CUserSocket::OnReceived(const std::error_code& error, std::size_t count)
{
    if (!m_open)
        return;
    if (error) {
        // A peer that closes the TCP connection without ending TLS first is also just gone.
        const bool closed = error == asio::error::eof || error == asio::ssl::error::stream_truncated;
        Fail(closed ? DisconnectReason::PeerClosed : DisconnectReason::ReadFailed);
        return;
    }
    m_assembler.Commit(count);
    DispatchLines();
    if (!m_open)
        return;
    if (m_tlsState == TlsState::Switching || m_tlsState == TlsState::Handshaking) {
        // Nothing more is read in plain: the answer leaves, then the handshake reads on.
        if (m_tlsState == TlsState::Switching && !m_waiting)
            WriteNow();
        return;
    }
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
        const TlsState before = m_tlsState;
        m_owner.OnLineReceived(*m_user, line);
        if (before == TlsState::Plain && m_tlsState != TlsState::Plain) {
            // What came after starttls was sent before any TLS: never taken as if from inside.
            if (m_assembler.Buffered() != 0)
                Fail(DisconnectReason::TlsInjected);
            return;
        }
    }
    if (m_user == nullptr)
        m_assembler.Reset();
}

void CUserSocket::SendLine(std::string_view line)
{
    if (!m_open || m_closing || line.empty())
        return;
    m_queue.Append(line);
    m_hasOwn = true;
    Queued();
}

void CUserSocket::SendLine(const SharedLine& line)
{
    if (!m_open || m_closing)
        return;
    m_queue.Append(line);
    Queued();
}

void CUserSocket::Queued()
{
    if (m_queue.IsEmpty())
        return;
    if (!m_waiting && m_queue.Bytes() >= kEarlyWriteBytes)
        WriteNow(); // a long burst goes on without waiting for the end of the turn
    if (!m_open)
        return;
    // Only what the connection did not take counts against the bound, as the peer has stopped
    // reading; the lines of one turn are the server's own burst. While the switch to TLS is
    // under way nothing is taken.
    const bool blocked =
        m_waiting || m_tlsState == TlsState::Switching || m_tlsState == TlsState::Handshaking;
    if (blocked && m_queue.Bytes() > kMaxQueuedSendBytes) {
        Fail(DisconnectReason::SendQueueFull);
        return;
    }
    if (!m_inTurn && !m_waiting) {
        m_inTurn = true;
        m_turn.Add(shared_from_this());
    }
}

void CUserSocket::EndTurn()
{
    m_inTurn = false;
    if (!m_open || m_waiting || m_queue.IsEmpty() || m_tlsState == TlsState::Handshaking)
        return;
    // Two writes within the gap are free, so that a user leaving and coming back is seen at once
    // (not while a crowd waits at the door).
    const auto due = m_turn.HoldAnnouncementsUntil(m_lastWrite, m_writeBefore);
    if (!m_hasOwn && !m_closing && CWriteTurn::Clock::now() < due) {
        if (!m_held) {
            m_held = true;
            m_turn.Hold(shared_from_this(), due);
        }
        return;
    }
    WriteNow();
}

void CUserSocket::EndHold()
{
    m_held = false;
    if (m_open && !m_waiting && !m_queue.IsEmpty())
        WriteNow();
}

void CUserSocket::WriteNow()
{
    if (m_tlsState == TlsState::Handshaking)
        return; // what waits goes inside TLS once the handshake is done
    if (m_tlsState == TlsState::Encrypted) {
        WriteTls();
        return;
    }
    // While switching, only the bytes up to the starttls answer go in plain.
    const bool switching = m_tlsState == TlsState::Switching;
    bool wrote = false;
    while (!m_queue.IsEmpty() && !(switching && m_plainBytesLeft == 0)) {
        std::array<iovec, CSendQueue::kMaxVectors> vectors;
        msghdr message{};
        message.msg_iov = vectors.data();
        message.msg_iovlen = m_queue.Gather(vectors.data(), vectors.size());
        if (switching)
            message.msg_iovlen = LimitVectors(vectors.data(), message.msg_iovlen, m_plainBytesLeft);
        const ssize_t sent = ::sendmsg(m_socket.native_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        m_turn.CountWrite();
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_waiting = true;
            m_socket.async_wait(
                asio::socket_base::wait_write,
                [self = shared_from_this()](const std::error_code& error) { self->OnWritable(error); });
            return;
        }
        if (sent < 0) {
            Fail(DisconnectReason::SendFailed);
            return;
        }
        m_queue.Consume(static_cast<std::size_t>(sent));
        if (switching)
            m_plainBytesLeft -= static_cast<std::size_t>(sent);
        if (!wrote) {
            wrote = true;
            m_writeBefore = m_lastWrite;
            m_lastWrite = CWriteTurn::Clock::now();
        }
    }
    if (switching) {
        BeginHandshake();
        return;
    }
    m_hasOwn = false;
    if (m_closing)
        ShutdownSend();
}

void CUserSocket::StartTls(std::string_view answer, std::shared_ptr<asio::ssl::context> context)
{
    if (!m_open || m_closing || m_tlsState != TlsState::Plain || !context)
        return;
    m_queue.Append(answer);
    m_hasOwn = true;
    m_plainBytesLeft = m_queue.Bytes();
    m_tlsContext = std::move(context);
    m_tlsState = TlsState::Switching;
}

void CUserSocket::BeginHandshake()
{
    m_tlsState = TlsState::Handshaking;
    try {
        m_tls = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket&>>(m_socket, *m_tlsContext);
    } catch (const std::exception& error) {
        if (m_user != nullptr)
            m_owner.OnTlsFailed(*m_user, error.what());
        Fail(DisconnectReason::TlsFailed);
        return;
    }
    m_tls->async_handshake(
        asio::ssl::stream_base::server,
        [self = shared_from_this()](const std::error_code& error) { self->OnHandshake(error); });
}

void CUserSocket::OnHandshake(const std::error_code& error)
{
    if (!m_open)
        return;
    if (error) {
        if (m_user != nullptr)
            m_owner.OnTlsFailed(*m_user, error.message());
        Fail(DisconnectReason::TlsFailed);
        return;
    }
    m_tlsState = TlsState::Encrypted;
    SSL* const ssl = m_tls->native_handle();
    m_tlsVersion = SSL_get_version(ssl);
    const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
    m_tlsCipher = cipher != nullptr ? SSL_CIPHER_get_name(cipher) : "";
    if (m_user != nullptr)
        m_owner.OnEncrypted(*m_user);
    if (!m_open)
        return;
    Receive();
    if (!m_waiting && !m_queue.IsEmpty())
        WriteNow();
}

void CUserSocket::WriteTls()
{
    if (m_waiting)
        return;
    if (m_queue.IsEmpty()) {
        m_hasOwn = false;
        if (m_closing)
            ShutdownSend();
        return;
    }
    // The TLS stream takes one buffer: the queue is gathered into it, and from here on counts
    // only what was given after this write began.
    m_tlsWrite.clear();
    std::array<iovec, CSendQueue::kMaxVectors> vectors;
    while (!m_queue.IsEmpty()) {
        const std::size_t count = m_queue.Gather(vectors.data(), vectors.size());
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < count; ++i) {
            m_tlsWrite.append(static_cast<const char*>(vectors[i].iov_base), vectors[i].iov_len);
            bytes += vectors[i].iov_len;
        }
        m_queue.Consume(bytes);
    }
    m_hasOwn = false;
    m_waiting = true;
    m_turn.CountWrite();
    m_writeBefore = m_lastWrite;
    m_lastWrite = CWriteTurn::Clock::now();
    asio::async_write(*m_tls, asio::buffer(m_tlsWrite),
                      [self = shared_from_this()](const std::error_code& error, std::size_t /*count*/) {
                          self->m_waiting = false;
                          if (!self->m_open)
                              return;
                          if (error) {
                              self->Fail(DisconnectReason::SendFailed);
                              return;
                          }
                          if (self->m_tlsWrite.capacity() > kKeptTlsWriteBytes)
                              std::string().swap(self->m_tlsWrite);
                          self->WriteTls();
                      });
}

void CUserSocket::OnWritable(const std::error_code& error)
{
    m_waiting = false;
    if (!m_open)
        return;
    if (error) {
        Fail(DisconnectReason::SendFailed);
        return;
    }
    WriteNow();
}

void CUserSocket::Close()
{
    if (!m_open)
        return;
    m_open = false;
    m_user = nullptr;
    m_queue.Clear();
    std::error_code ignored;
    if (m_lingerTimer)
        m_lingerTimer->cancel();
    m_socket.close(ignored);
    m_turn.CountClose();
}

void CUserSocket::CloseWhenSent()
{
    if (!m_open || m_closing)
        return;
    if (m_tlsState == TlsState::Switching || m_tlsState == TlsState::Handshaking) {
        Close(); // nothing can be delivered before the handshake is done
        return;
    }
    m_closing = true;
    m_user = nullptr;
    m_lingerTimer = std::make_unique<asio::steady_timer>(m_socket.get_executor());
    m_lingerTimer->expires_after(std::chrono::milliseconds(kLingerLimitMs));
    m_lingerTimer->async_wait([self = shared_from_this()](const std::error_code& error) {
        if (!error)
            self->Close();
    });
    if (!m_waiting)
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
