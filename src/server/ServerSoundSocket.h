#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/udp.hpp>

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <system_error>

#include "protocol/Datagram.h"

namespace parlavox {

// What the sound socket hands on.
// Thread contract: called on the server thread, from inside the socket's receive handler.
class IDatagramReceiver {
public:
    virtual ~IDatagramReceiver() = default;
    // One datagram of exactly DATAGRAM_SIZE bytes from `from`, sent to the local address `to`
    // (unspecified when the system did not say). The receiver may change it in place and pass
    // it to QueueSend of the socket, which sends it before the buffer is used again.
    virtual void OnDatagram(SoundDatagram& datagram, const asio::ip::udp::endpoint& from,
                            const asio::ip::address_v4& to) = 0;
};

// The server's UDP socket on the sound port. It takes datagrams in batches (recvmmsg), drops
// those that are not exactly DATAGRAM_SIZE bytes long, and sends the relayed ones of a batch
// together (sendmmsg), so relaying costs no allocation and few system calls.
// Bound to every address, it learns with each datagram the local address it was sent to
// (IP_PKTINFO), and its answers leave from the address given with them: a client that sent to
// a second address of the machine drops answers that come from the first.
// Not thread-safe: every member is used on the server thread only.
class CServerSoundSocket {
public:
    static constexpr std::size_t kBatchSize = 64;

    CServerSoundSocket(asio::io_context& io, IDatagramReceiver& receiver);
    CServerSoundSocket(const CServerSoundSocket&) = delete;
    CServerSoundSocket& operator=(const CServerSoundSocket&) = delete;

    // Binds to `port` on `address` (any: every local IPv4 address; port 0: the system picks).
    bool Open(const asio::ip::address_v4& address, uint16_t port, std::error_code& error);
    uint16_t GetLocalPort() const;
    void StartReceiving();
    void Close();

    // Sends one datagram now, from the local address `from` (unspecified: the system chooses);
    // a send that fails is not retried.
    void SendTo(const SoundDatagram& datagram, const asio::ip::udp::endpoint& to,
                const asio::ip::address_v4& from);
    // Only from within OnDatagram: sends `datagram` (the buffer handed in) to `to` from `from`
    // together with the others of the current batch.
    void QueueSend(const SoundDatagram& datagram, const asio::ip::udp::endpoint& to,
                   const asio::ip::address_v4& from);

    // Relayed datagrams handed to the system so far; may be read from any thread.
    uint64_t GetSentRelays() const { return m_sentRelays.load(std::memory_order_relaxed); }

private:
    void WaitForData();
    void OnReadable(const std::error_code& error);
    // Receives and handles one batch; the number of datagrams taken, 0 when none was waiting.
    std::size_t ReceiveBatch();
    void FlushSends();

    // Room for one IP_PKTINFO control message, aligned as the system wants it.
    struct PacketInfoBuffer {
        alignas(cmsghdr) unsigned char bytes[CMSG_SPACE(sizeof(in_pktinfo))];
    };
    // Puts `from` into `header` as the source address of the send; nothing when unspecified.
    static void SetSourceAddress(msghdr& header, PacketInfoBuffer& buffer, const asio::ip::address_v4& from);
    // The local address a received datagram was sent to; unspecified when not given.
    static asio::ip::address_v4 ReceivedAt(const msghdr& header);

    asio::ip::udp::socket m_socket;
    IDatagramReceiver& m_receiver;
    bool m_open = false;

    std::array<SoundDatagram, kBatchSize> m_buffers{};
    std::array<sockaddr_storage, kBatchSize> m_senders{};
    std::array<iovec, kBatchSize> m_receiveVectors{};
    std::array<mmsghdr, kBatchSize> m_receiveHeaders{};
    std::array<PacketInfoBuffer, kBatchSize> m_receiveInfo{};
    bool m_packetInfo = false; // bound to every address: each datagram says where it went

    std::array<sockaddr_storage, kBatchSize> m_targets{};
    std::array<iovec, kBatchSize> m_sendVectors{};
    std::array<mmsghdr, kBatchSize> m_sendHeaders{};
    std::array<PacketInfoBuffer, kBatchSize> m_sendInfo{};
    PacketInfoBuffer m_singleSendInfo{};
    std::size_t m_pendingSends = 0;
    std::atomic<uint64_t> m_sentRelays{0};
};

} // namespace parlavox
