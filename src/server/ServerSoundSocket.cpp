#include "server/ServerSoundSocket.h"

#include <cerrno>
#include <cstring>

namespace parlavox {

namespace {
// Batches handled per readiness report before other handlers get their turn.
constexpr int kBatchesPerWakeup = 16;
// The kernel's receive queue of the sound port; relay bursts of many users fit in it.
constexpr int kSocketBufferBytes = 4 * 1024 * 1024;
} // namespace

CServerSoundSocket::CServerSoundSocket(asio::io_context& io, IDatagramReceiver& receiver)
    : m_socket(io), m_receiver(receiver)
{
    for (std::size_t i = 0; i < kBatchSize; ++i) {
        m_receiveVectors[i].iov_base = m_buffers[i].data();
        m_receiveVectors[i].iov_len = m_buffers[i].size();
    }
}

bool CServerSoundSocket::Open(const asio::ip::address_v4& address, uint16_t port, std::error_code& error)
{
    m_socket.open(asio::ip::udp::v4(), error);
    if (!error)
        m_socket.bind(asio::ip::udp::endpoint(address, port), error);
    if (!error)
        m_socket.non_blocking(true, error);
    if (error) {
        std::error_code ignored;
        m_socket.close(ignored);
        return false;
    }
    std::error_code ignored; // a smaller buffer than asked for still works
    m_socket.set_option(asio::socket_base::receive_buffer_size(kSocketBufferBytes), ignored);
    m_socket.set_option(asio::socket_base::send_buffer_size(kSocketBufferBytes), ignored);
    if (address.is_unspecified()) {
        const int on = 1;
        if (::setsockopt(m_socket.native_handle(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
            error = std::error_code(errno, std::system_category());
            m_socket.close(ignored);
            return false;
        }
        m_packetInfo = true;
    }
    m_open = true;
    return true;
}

uint16_t CServerSoundSocket::GetLocalPort() const
{
    std::error_code error;
    const auto endpoint = m_socket.local_endpoint(error);
    return error ? 0 : endpoint.port();
}

void CServerSoundSocket::StartReceiving()
{
    if (m_open)
        WaitForData();
}

void CServerSoundSocket::Close()
{
    if (!m_open)
        return;
    m_open = false;
    std::error_code ignored;
    m_socket.close(ignored);
}

void CServerSoundSocket::WaitForData()
{
    m_socket.async_wait(asio::ip::udp::socket::wait_read,
                        [this](const std::error_code& error) { OnReadable(error); });
}

void CServerSoundSocket::OnReadable(const std::error_code& error)
{
    if (!m_open || error == asio::error::operation_aborted)
        return;
    for (int i = 0; i < kBatchesPerWakeup; ++i) {
        if (ReceiveBatch() < kBatchSize)
            break;
    }
    WaitForData();
}

std::size_t CServerSoundSocket::ReceiveBatch()
{
    for (std::size_t i = 0; i < kBatchSize; ++i) {
        msghdr& header = m_receiveHeaders[i].msg_hdr;
        header = msghdr{};
        header.msg_name = &m_senders[i];
        header.msg_namelen = sizeof(sockaddr_storage);
        header.msg_iov = &m_receiveVectors[i];
        header.msg_iovlen = 1;
        if (m_packetInfo) {
            header.msg_control = m_receiveInfo[i].bytes;
            header.msg_controllen = sizeof m_receiveInfo[i].bytes;
        }
    }
    const int count =
        ::recvmmsg(m_socket.native_handle(), m_receiveHeaders.data(), kBatchSize, MSG_DONTWAIT, nullptr);
    if (count <= 0)
        return 0;
    asio::ip::udp::endpoint from;
    for (int i = 0; i < count; ++i) {
        const mmsghdr& received = m_receiveHeaders[static_cast<std::size_t>(i)];
        if (received.msg_len != DATAGRAM_SIZE || (received.msg_hdr.msg_flags & MSG_TRUNC) != 0)
            continue;
        if (received.msg_hdr.msg_namelen > from.capacity())
            continue;
        std::memcpy(from.data(), received.msg_hdr.msg_name, received.msg_hdr.msg_namelen);
        from.resize(received.msg_hdr.msg_namelen);
        m_receiver.OnDatagram(m_buffers[static_cast<std::size_t>(i)], from, ReceivedAt(received.msg_hdr));
    }
    FlushSends();
    return static_cast<std::size_t>(count);
}

asio::ip::address_v4 CServerSoundSocket::ReceivedAt(const msghdr& header)
{
    if (header.msg_control == nullptr || (header.msg_flags & MSG_CTRUNC) != 0)
        return {};
    // msghdr's control walk takes a non-const header; nothing here changes it.
    auto& walked = const_cast<msghdr&>(header);
    for (cmsghdr* message = CMSG_FIRSTHDR(&walked); message != nullptr; message = CMSG_NXTHDR(&walked, message)) {
        if (message->cmsg_level != IPPROTO_IP || message->cmsg_type != IP_PKTINFO)
            continue;
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(message), sizeof info);
        // The local address the datagram reached; the header's own destination could be a
        // broadcast address, which no answer may leave from.
        return asio::ip::address_v4(ntohl(info.ipi_spec_dst.s_addr));
    }
    return {};
}

void CServerSoundSocket::SetSourceAddress(msghdr& header, PacketInfoBuffer& buffer, const asio::ip::address_v4& from)
{
    if (from.is_unspecified()) {
        header.msg_control = nullptr;
        header.msg_controllen = 0;
        return;
    }
    header.msg_control = buffer.bytes;
    header.msg_controllen = sizeof buffer.bytes;
    cmsghdr* message = CMSG_FIRSTHDR(&header);
    message->cmsg_level = IPPROTO_IP;
    message->cmsg_type = IP_PKTINFO;
    message->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = htonl(from.to_uint());
    std::memcpy(CMSG_DATA(message), &info, sizeof info);
}

void CServerSoundSocket::SendTo(const SoundDatagram& datagram, const asio::ip::udp::endpoint& to,
                                const asio::ip::address_v4& from)
{
    if (!m_open)
        return;
    sockaddr_storage target{};
    std::memcpy(&target, to.data(), to.size());
    iovec vector{const_cast<uint8_t*>(datagram.data()), datagram.size()};
    msghdr header{};
    header.msg_name = &target;
    header.msg_namelen = static_cast<socklen_t>(to.size());
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    SetSourceAddress(header, m_singleSendInfo, m_packetInfo ? from : asio::ip::address_v4());
    ::sendmsg(m_socket.native_handle(), &header, MSG_DONTWAIT); // UDP: a failed send is a lost datagram
}

void CServerSoundSocket::QueueSend(const SoundDatagram& datagram, const asio::ip::udp::endpoint& to,
                                   const asio::ip::address_v4& from)
{
    if (m_pendingSends == kBatchSize)
        FlushSends(); // cannot happen with one send per received datagram; kept for safety
    const std::size_t i = m_pendingSends++;
    std::memcpy(&m_targets[i], to.data(), to.size());
    m_sendVectors[i].iov_base = const_cast<uint8_t*>(datagram.data());
    m_sendVectors[i].iov_len = datagram.size();
    msghdr& header = m_sendHeaders[i].msg_hdr;
    header = msghdr{};
    header.msg_name = &m_targets[i];
    header.msg_namelen = static_cast<socklen_t>(to.size());
    header.msg_iov = &m_sendVectors[i];
    header.msg_iovlen = 1;
    SetSourceAddress(header, m_sendInfo[i], m_packetInfo ? from : asio::ip::address_v4());
}

void CServerSoundSocket::FlushSends()
{
    std::size_t next = 0;
    while (next < m_pendingSends && m_open) {
        const int sent = ::sendmmsg(m_socket.native_handle(), &m_sendHeaders[next],
                                    static_cast<unsigned int>(m_pendingSends - next), MSG_DONTWAIT);
        if (sent > 0) {
            next += static_cast<std::size_t>(sent);
            m_sentRelays.fetch_add(static_cast<uint64_t>(sent), std::memory_order_relaxed);
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break; // the send queue is full: the rest of this batch is dropped, as UDP may
        } else {
            ++next; // this one failed; the others still go
        }
    }
    m_pendingSends = 0;
}

} // namespace parlavox
