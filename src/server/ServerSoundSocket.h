#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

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
    // One datagram of exactly DATAGRAM_SIZE bytes. The receiver may change it in place and pass
    // it to QueueSend of the socket, which sends it before the buffer is used again.
    virtual void OnDatagram(SoundDatagram& datagram, const asio::ip::udp::endpoint& from) = 0;
};

// The server's UDP socket on the sound port. It takes datagrams in batches (recvmmsg), drops
// those that are not exactly DATAGRAM_SIZE bytes long, and sends the relayed ones of a batch
// together (sendmmsg), so relaying costs no allocation and few system calls.
// Not thread-safe: every member is used on the server thread only.
class CServerSoundSocket {
public:
    static constexpr std::size_t kBatchSize = 64;

    CServerSoundSocket(asio::io_context& io, IDatagramReceiver& receiver);
    CServerSoundSocket(const CServerSoundSocket&) = delete;
    CServerSoundSocket& operator=(const CServerSoundSocket&) = delete;

    // Binds to `port` on every local IPv4 address (0: the system picks).
    bool Open(uint16_t port, std::error_code& error);
    uint16_t GetLocalPort() const;
    void StartReceiving();
    void Close();

    // Sends one datagram now; a send that fails is not retried.
    void SendTo(const SoundDatagram& datagram, const asio::ip::udp::endpoint& to);
    // Only from within OnDatagram: sends `datagram` (the buffer handed in) to `to` together with
    // the others of the current batch.
    void QueueSend(const SoundDatagram& datagram, const asio::ip::udp::endpoint& to);

    // Relayed datagrams handed to the system so far; may be read from any thread.
    uint64_t GetSentRelays() const { return m_sentRelays.load(std::memory_order_relaxed); }

private:
    void WaitForData();
    void OnReadable(const std::error_code& error);
    // Receives and handles one batch; the number of datagrams taken, 0 when none was waiting.
    std::size_t ReceiveBatch();
    void FlushSends();

    asio::ip::udp::socket m_socket;
    IDatagramReceiver& m_receiver;
    bool m_open = false;

    std::array<SoundDatagram, kBatchSize> m_buffers{};
    std::array<sockaddr_storage, kBatchSize> m_senders{};
    std::array<iovec, kBatchSize> m_receiveVectors{};
    std::array<mmsghdr, kBatchSize> m_receiveHeaders{};

    std::array<sockaddr_storage, kBatchSize> m_targets{};
    std::array<iovec, kBatchSize> m_sendVectors{};
    std::array<mmsghdr, kBatchSize> m_sendHeaders{};
    std::size_t m_pendingSends = 0;
    std::atomic<uint64_t> m_sentRelays{0};
};

} // namespace parlavox
