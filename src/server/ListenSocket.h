#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace parlavox {

// The server's listening TCP socket on the host port. A thread of its own (the accepting
// thread) accepts connections as they come, so that the system's queue of connections waiting
// to be accepted is emptied even while the server thread is busy, and hands them to the server
// thread in the order they came, through a queue of at most `maxWaiting` connections (when it
// is full, accepting pauses until the server thread has taken them). It keeps one descriptor in
// reserve: when the process has none left, the reserve takes the newcomer just long enough to
// send it "error number=503" and close it. When accepting fails otherwise it tries again
// shortly instead of spinning.
// Threads: every public member is used on the server thread (the thread that runs `io`); the
// handlers are called there.
class CListenSocket {
public:
    // Thread contract: called on the server thread with every accepted connection and the
    // peer's endpoint as it was when the connection was accepted.
    using AcceptHandler = std::function<void(asio::ip::tcp::socket, const asio::ip::tcp::endpoint&)>;
    // Thread contract: called on the server thread after a newcomer was turned away for want
    // of a descriptor.
    using FullHandler = std::function<void()>;

    // Accepted connections that wait for the server thread, at most, unless given otherwise.
    static constexpr std::size_t kMaxWaiting = 32768;

    CListenSocket(asio::io_context& io, AcceptHandler handler, FullHandler onFull = {},
                  std::size_t maxWaiting = kMaxWaiting);
    // Stops the accepting thread (Close).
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
    // Starts the accepting thread; false (and `error`) when the system cannot create it.
    bool StartAccepting(std::error_code& error);
    // Stops the accepting thread and closes the socket; connections accepted and not yet handed
    // over are closed.
    void Close();

private:
    struct Accepted {
        int fd = -1;
        asio::ip::tcp::endpoint peer;
    };

    // The accepting thread: accepts while there is room, waits for connections, stops when
    // told to.
    void Run();
    // Accepting thread: appends the connections to the queue; the first one after the server
    // thread emptied it asks the server thread to take them.
    void Deliver(std::vector<Accepted>& batch);
    // Server thread: hands every waiting connection to the handler.
    void HandOver();
    // Accepting thread: waits until a connection comes, or `timeoutMs` (-1: for as long as it
    // takes); false when told to stop.
    bool WaitForConnection(int timeoutMs);
    // Frees the reserve, accepts one connection, sends it the error and closes it; then takes
    // the reserve again. False when no connection was waiting or the reserve was gone.
    bool TurnAway();

    asio::io_context& m_io;
    asio::ip::tcp::acceptor m_acceptor;
    AcceptHandler m_handler;
    FullHandler m_onFull;
    const std::size_t m_maxWaiting;
    int m_reserve = -1;   // a descriptor kept for turning a newcomer away (accepting thread)
    int m_stopEvent = -1; // readable once the accepting thread is to stop
    int m_backlog = 0;
    bool m_open = false; // server thread

    std::mutex m_lock;               // guards the members below it
    std::condition_variable m_room;  // the server thread took what waited, or stopping
    std::vector<Accepted> m_waiting; // accepted, in the order they came
    bool m_stopping = false;

    std::thread m_thread;
};

// The most connections waiting to be accepted that the system holds for one socket
// (net.core.somaxconn); 0 when it cannot be read.
int SystemListenLimit();

} // namespace parlavox
