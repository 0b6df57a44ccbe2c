#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <system_error>

namespace parlavox {

// The server's listening TCP socket on the host port. It accepts connections one after the
// other and hands each to its handler. It keeps one descriptor in reserve: when the process has
// none left, the reserve takes the newcomer just long enough to send it "error number=503" and
// close it. When accepting fails otherwise it tries again shortly instead of spinning.
// Not thread-safe: every member is used on the server thread only.
class CListenSocket {
public:
    // Thread contract: called on the server thread with every accepted connection.
    using AcceptHandler = std::function<void(asio::ip::tcp::socket)>;
    // Thread contract: called on the server thread after a newcomer was turned away for want
    // of a descriptor.
    using FullHandler = std::function<void()>;

    CListenSocket(asio::io_context& io, AcceptHandler handler, FullHandler onFull = {});
    ~CListenSocket();
    CListenSocket(const CListenSocket&) = delete;
    CListenSocket& operator=(const CListenSocket&) = delete;

    // Binds to `port` on `address` (any: every local IPv4 address; port 0: the system picks).
    bool Open(const asio::ip::address_v4& address, uint16_t port, std::error_code& error);
    bool Listen(int backlog, std::error_code& error);
    uint16_t GetLocalPort() const;
    void StartAccepting();
    void Close();

private:
    void Accept();
    void OnAccepted(const std::error_code& error, asio::ip::tcp::socket socket);
    // Frees the reserve, accepts one connection, sends it the error and closes it; then takes
    // the reserve again. False when no connection was waiting or the reserve was gone.
    bool TurnAway();

    asio::ip::tcp::acceptor m_acceptor;
    asio::steady_timer m_retryTimer;
    AcceptHandler m_handler;
    FullHandler m_onFull;
    int m_reserve = -1; // a descriptor kept for turning a newcomer away
    bool m_open = false;
};

} // namespace parlavox
