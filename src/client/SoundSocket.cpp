/*
 * Runs one UDP socket: Bind comes first, then StartReceiving, which keeps one receive pending and
 * hands arriving datagrams to the owner. Sending bypasses Asio and uses the descriptor that Bind
 * stores and Close resets, both under m_sendLock.
 */
#include "client/SoundSocket.h"

#include <sys/socket.h>

namespace parlavox {

CSoundSocket::CSoundSocket(asio::io_context& io, ISoundSocketOwner* owner) : m_socket(io), m_owner(owner) {}

bool CSoundSocket::Bind(uint16_t localPort)
{
    asio::error_code error;
    m_socket.open(asio::ip::udp::v4(), error);
    if (!error) {
        m_socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), localPort), error);
    }
    if (error) {
        asio::error_code ignored;
        m_socket.close(ignored);
        m_closed = true;
        return false;
    }
    const std::lock_guard lock(m_sendLock);
    m_descriptor = m_socket.native_handle();
    return true;
}

uint16_t CSoundSocket::GetLocalPort() const
{
    asio::error_code error;
    const asio::ip::udp::endpoint local = m_socket.local_endpoint(error);
    // 0 stands for no port: the socket is not bound, or is closed already.
    return error ? 0 : local.port();
}

void CSoundSocket::StartReceiving()
{
    Receive();
}

void CSoundSocket::Receive()
{
    if (m_closed) {
        return;
    }
    // The captured shared pointer keeps m_receiveBuffer and m_sender alive until the handler has
    // run. The next receive overwrites both, so the owner may use the span only during OnDatagram.
    m_socket.async_receive_from(
        asio::buffer(m_receiveBuffer), m_sender,
        [self = shared_from_this()](const asio::error_code& error, std::size_t count) {
            if (self->m_closed) {
                return;
            }
            // An error on one datagram (for example a refused earlier send
            // reported here) does not end receiving.
            if (!error && self->m_owner != nullptr) {
                self->m_owner->OnDatagram(std::span<const uint8_t>(self->m_receiveBuffer.data(), count),
                                          self->m_sender);
            }
            self->Receive();
        });
}

bool CSoundSocket::SendTo(const asio::ip::udp::endpoint& to, std::span<const uint8_t> bytes) const
{
    const std::lock_guard lock(m_sendLock);
    if (m_descriptor < 0) {
        return false;
    }
    const ssize_t sent = ::sendto(m_descriptor, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                  to.data(), static_cast<socklen_t>(to.size()));
    // A UDP datagram is taken whole or not at all; a full send buffer gives -1, which compares
    // unequal and so counts as not sent.
    return sent == static_cast<ssize_t>(bytes.size());
}

void CSoundSocket::Close()
{
    if (m_closed) {
        return;
    }
    m_closed = true;
    const std::lock_guard lock(m_sendLock);
    m_descriptor = -1;
    asio::error_code ignored;
    m_socket.close(ignored);
}

} // namespace parlavox
