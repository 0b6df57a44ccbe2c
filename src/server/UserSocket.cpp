#include "server/UserSocket.h"

#include <asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <vector>

#include "server/ServerLimits.h"

namespace parlavox {

namespace {
// The most queued lines handed to one write call.
constexpr std::size_t kLinesPerWrite = 64;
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
    if (!m_writing && m_queue.empty()) {
        std::error_code error;
        const std::size_t sent = m_socket.write_some(asio::buffer(line.data(), line.size()), error);
        if (!error && sent == line.size())
            return;
        if (error && error != asio::error::would_block && error != asio::error::try_again) {
            Fail(DisconnectReason::SendFailed);
            return;
        }
        Enqueue(line.substr(error ? 0 : sent));
    } else {
        Enqueue(line);
    }
    if (m_queuedBytes > kMaxQueuedSendBytes) {
        Fail(DisconnectReason::SendQueueFull);
        return;
    }
    if (!m_writing)
        Write();
}

void CUserSocket::Enqueue(std::string_view rest)
{
    m_queue.push_back(PendingLine{std::string(rest), 0});
    m_queuedBytes += rest.size();
}

void CUserSocket::Write()
{
    std::vector<asio::const_buffer> buffers;
    const std::size_t lines = std::min(m_queue.size(), kLinesPerWrite);
    buffers.reserve(lines);
    for (std::size_t i = 0; i < lines; ++i) {
        const PendingLine& pending = m_queue[i];
        buffers.emplace_back(pending.text.data() + pending.offset, pending.text.size() - pending.offset);
    }
    m_writing = true;
    m_socket.async_write_some(buffers,
                              [self = shared_from_this()](const std::error_code& error, std::size_t count) {
                                  self->OnWritten(error, count);
                              });
}

void CUserSocket::OnWritten(const std::error_code& error, std::size_t count)
{
    m_writing = false;
    if (!m_open)
        return;
    if (error) {
        Fail(DisconnectReason::SendFailed);
        return;
    }
    m_queuedBytes -= count;
    while (count > 0 && !m_queue.empty()) {
        PendingLine& front = m_queue.front();
        const std::size_t left = front.text.size() - front.offset;
        if (count < left) {
            front.offset += count;
            break;
        }
        count -= left;
        m_queue.pop_front();
    }
    if (!m_queue.empty()) {
        Write();
        return;
    }
    if (m_closing)
        ShutdownSend();
}

void CUserSocket::Close()
{
    if (!m_open)
        return;
    m_open = false;
    m_user = nullptr;
    m_queue.clear();
    m_queuedBytes = 0;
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
    if (!m_writing && m_queue.empty())
        ShutdownSend();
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
