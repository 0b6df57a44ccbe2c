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
// send it "error number=303" and close it. When accepting fails otherwise it tries again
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

    // Thread contract: called on the server thread when a crowd made it open `count` more
    // listening sockets on the port.
    using CrowdHandler = std::function<void(int count)>;

    // Accepted connections that wait for the server thread, at most, unless given otherwise.
    static constexpr std::size_t kMaxWaiting = 32768;
    // Connections accepted one after the other without finding the queue empty that make a
    // crowd; the listening sockets on the port at most then.
    static constexpr std::size_t kCrowdBurst = 256;
    static constexpr int kMostQueues = 8;

    CListenSocket(asio::io_context& io, AcceptHandler handler, FullHandler onFull = {},
                  std::size_t maxWaiting = kMaxWaiting, CrowdHandler onCrowd = {});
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
    // Accepting thread: waits until a connection comes to one of `listening`, or pauses for
    // `timeoutMs` (-1: waits for a connection as long as it takes); false when told to stop.
    bool WaitForConnection(const std::vector<int>& listening, int timeoutMs);
    // Accepting thread: a crowd is connecting faster than one queue of the system's size holds:
    // more listening sockets share the port (SO_REUSEPORT), each with a queue of its own, so
    // that the asked backlog is held. The system spreads the newcomers over them; they are
    // taken in turn, so a crowd is welcomed in about the order it came (exactly, with one).
    void OpenCrowdQueues(std::vector<int>& listening);
    // A TCP socket bound to the port with SO_REUSEADDR and, when `shared`, SO_REUSEPORT;
    // a socket that is not shared only tells whether the port is free and is closed again
    // (0). -1 and `error` when it fails.
    static int BindSocket(const asio::ip::address_v4& address, uint16_t port, bool shared,
                          std::error_code& error);
    // Frees the reserve, accepts one connection from each of `listening` that has one, sends
    // it the error and closes it; then takes the reserve again. False when no connection was
    // waiting or the reserve was gone.
    bool TurnAway(const std::vector<int>& listening);

    asio::io_context& m_io;
    asio::ip::tcp::acceptor m_acceptor;
    AcceptHandler m_handler;
    FullHandler m_onFull;
    CrowdHandler m_onCrowd;
    asio::ip::address_v4 m_address;
    uint16_t m_port = 0;
    int m_backlogAsked = 0;
    int m_crowdQueues = 0;             // more listening sockets a crowd opens
    std::vector<int> m_crowdListeners; // opened by the accepting thread, closed after it ended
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
