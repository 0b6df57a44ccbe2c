#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include <asio.hpp>

#include "protocol/Datagram.h"

namespace parlavox {

// What the sound socket reports to the client it belongs to.
// Thread contract: called on the client thread (the socket's io_context), while attached.
class ISoundSocketOwner {
public:
    virtual ~ISoundSocketOwner() = default;
    // One received datagram, of whatever size it had (up to the receive buffer), and its sender.
    virtual void OnDatagram(std::span<const uint8_t> bytes, const asio::ip::udp::endpoint& sender) = 0;
};

// The UDP socket a client registers with the server and receives voice on.
//
// Thread contract: constructed and bound on any thread before the client thread sees it;
// receiving runs on the client thread. SendTo may be called from any thread (the client thread
// for registration and keep-alive, the encoder thread for voice): it is one system call on the
// socket's descriptor and touches nothing of Asio's. Callers keep the socket alive while they
// send (a shared pointer); Close may run on the client thread meanwhile.
class CSoundSocket : public std::enable_shared_from_this<CSoundSocket> {
public:
    CSoundSocket(asio::io_context& io, ISoundSocketOwner* owner);
    CSoundSocket(const CSoundSocket&) = delete;
    CSoundSocket& operator=(const CSoundSocket&) = delete;

    // Opens an IPv4 UDP socket bound to the local port (0 = any free port). False on failure.
    bool Bind(uint16_t localPort);
    // Receives datagrams until closed. Client thread.
    void StartReceiving();
    // Sends one datagram without waiting; false when the system did not take it whole.
    bool SendTo(const asio::ip::udp::endpoint& to, std::span<const uint8_t> bytes) const;

    void Detach() { m_owner = nullptr; }
    void Close();
    uint16_t GetLocalPort() const;

private:
    void Receive();

    asio::ip::udp::socket m_socket;
    ISoundSocketOwner* m_owner; // not owned; null once detached
    // Guards m_descriptor against Close while a send uses it (the number could be reused by
    // another file at once); held for one system call, never while waiting.
    mutable std::mutex m_sendLock;
    int m_descriptor = -1; // for SendTo; -1 once closed
    // Larger than a datagram, so that a datagram that is too long is seen as such, not cut.
    std::array<uint8_t, MAX_SOUND_DATAGRAM + 1> m_receiveBuffer{};
    asio::ip::udp::endpoint m_sender;
    bool m_closed = false;
};

} // namespace parlavox
