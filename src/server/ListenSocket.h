#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <system_error>

namespace parlavox {

// The server's listening TCP socket on the host port. Whenever connections wait it accepts them
// one after the other until none is left, at most kAcceptsPerTurn in one go so that the users
// already connected are served in between, and hands each to its handler. It keeps one
// descriptor in reserve: when the process has none left, the reserve takes the newcomer just
// long enough to send it "error number=503" and close it. When accepting fails otherwise it
// tries again shortly instead of spinning.
// Not thread-safe: every member is used on the server thread only.
class CListenSocket {
public:
    // Thread contract: called on the server thread with every accepted connection.
    using AcceptHandler = std::function<void(asio::ip::tcp::socket)>;
    // Thread contract: called on the server thread after a newcomer was turned away for want
    // of a descriptor.
    using FullHandler = std::function<void()>;

    // Connections accepted in one go before the loop's other handlers have their turn.
    static constexpr int kAcceptsPerTurn = 128;

    CListenSocket(asio::io_context& io, AcceptHandler handler, FullHandler onFull = {});
    ~CListenSocket();
    CListenSocket(const CListenSocket&) = delete;
    CListenSocket& operator=(const CListenSocket&) = delete;

    // Binds to `port` on `address` (any: every local IPv4 address; port 0: the system picks).
    bool Open(const asio::ip::address_v4& address, uint16_t port, std::error_code& error);
    // Listens with room for `backlog` connections waiting to be accepted; the system holds at
    // most its own limit of them (GetBacklog).
    bool Listen(int backlog, std::error_code& error);
    // The waiting connections the system holds: the backlog asked, or the system's limit when
    // that is smaller.
    int GetBacklog() const { return m_backlog; }
    uint16_t GetLocalPort() const;
    void StartAccepting();
    void Close();

private:
    // Waits until a connection is waiting.
    void Accept();
    // Accepts what waits, at most kAcceptsPerTurn now and the rest after the ready handlers.
    // Out of descriptors, it turns the newcomer away; after another failure of the listening
    // socket it tries again shortly.
    void AcceptWaiting();
    void RetrySoon();
    // Frees the reserve, accepts one connection, sends it the error and closes it; then takes
    // the reserve again. False when no connection was waiting or the reserve was gone.
    bool TurnAway();

    asio::ip::tcp::acceptor m_acceptor;
    asio::steady_timer m_retryTimer;
    AcceptHandler m_handler;
    FullHandler m_onFull;
    int m_reserve = -1; // a descriptor kept for turning a newcomer away
    int m_backlog = 0;
    bool m_open = false;
};

// The most connections waiting to be accepted that the system holds for one socket
// (net.core.somaxconn); 0 when it cannot be read.
int SystemListenLimit();

} // namespace parlavox
