#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <asio.hpp>
#include <asio/ssl.hpp>

#include "protocol/LineAssembler.h"
#include "security/TlsContext.h"

namespace parlavox {

// What the control socket reports to the client it belongs to.
// Thread contract: every call comes on the client thread (the socket's io_context), and only
// while the socket is attached.
class IControlSocketOwner {
public:
    virtual ~IControlSocketOwner() = default;
    virtual void OnControlConnected() = 0;     // the TCP connect succeeded
    // The name did not resolve (`resolving`) or the connect failed, for `error`.
    virtual void OnControlConnectFailed(const asio::error_code& error, bool resolving) = 0;
    // One whole received line, still ending with its LF (and the CR before it).
    virtual void OnControlLine(const std::string& line) = 0;
    // The connection closed: the peer closed it, a read or write failed, a line overflowed
    // the 4096-byte buffer or the send queue overflowed.
    virtual void OnControlClosed() = 0;
    // The TLS handshake after starttls is done; `seen` is the server as it showed itself.
    virtual void OnControlEncrypted(const TlsServerSeen& /*seen*/) {}
    // The switch to TLS failed for `why` (the handshake, or plaintext that followed the
    // server's answer); the connection is closed and OnControlClosed does not follow.
    virtual void OnControlTlsFailed(const std::string& /*why*/) {}
};

// The TCP control connection of a client: a non-blocking connect, lines cut from the byte
// stream by the line assembler, and lines sent in order through a bounded queue.
//
// Thread contract: constructed and bound on any thread before the client thread sees it; from
// then on used only on the client thread. Held by shared_ptr: every pending operation keeps the
// socket alive until its handler has run.
class CClientSocket : public std::enable_shared_from_this<CClientSocket> {
public:
    // Bytes of unsent lines the queue may hold; more means the server does not read, and the
    // connection is closed.
    static constexpr std::size_t kMaxQueuedBytes = 1024 * 1024;

    CClientSocket(asio::io_context& io, IControlSocketOwner* owner);
    CClientSocket(const CClientSocket&) = delete;
    CClientSocket& operator=(const CClientSocket&) = delete;

    // Opens an IPv4 TCP socket bound to the local port (0 = any free port). False on failure.
    bool Bind(uint16_t localPort);
    // Resolves the host (a name or a dotted address, IPv4) and connects; reports the outcome
    // to the owner. Starts reading once connected.
    void Connect(const std::string& host, uint16_t port);
    // Queues one complete line; it leaves after every line given before it. False when the
    // socket is closed (the line is dropped) or the queue overflowed (the connection closes).
    bool SendLine(const std::string& line);
    // The tls extension. SendStartTls sends the request; the lines given after it wait until
    // the connection runs inside TLS. StartTls, called while the owner handles the server's
    // answer, runs the handshake for `host` (a name or an address, as the user gave it) under
    // `context` once the request has gone; any byte received after the answer was sent before
    // TLS and fails the switch.
    bool SendStartTls(const std::string& line);
    void StartTls(std::shared_ptr<asio::ssl::context> context, const std::string& host);
    bool IsEncrypted() const { return m_tlsState == TlsState::Encrypted; }

    // After Detach the owner hears nothing more from this socket (lines are dropped too).
    void Detach() { m_owner = nullptr; }
    // While paused, nothing more is read: the lines already read are still handed on.
    void SetReadPaused(bool paused);
    bool IsAttached() const { return m_owner != nullptr; }
    // Closes the connection without telling the owner; bytes already handed to the system
    // still leave.
    void Close();

    // The server's address once connected.
    std::optional<asio::ip::address_v4> GetRemoteAddress() const { return m_remoteAddress; }
    uint16_t GetLocalPort() const;

private:
    struct PendingLine {
        std::string line;
        std::size_t offset = 0; // first byte not yet sent
    };

    void StartReading();
    void OnRead(const asio::error_code& error, std::size_t count);
    void WaitWritable();
    void FlushQueue();
    void BeginHandshake();
    // FlushQueue inside TLS: every waiting line in one buffer, to one write of the TLS stream.
    void WriteTls();
    void FailTls(const std::string& why);
    // Closes and, if attached, reports the closure.
    void Fail();

    // Plain; asked (starttls sent, later lines wait); switching (the answer came, the request
    // still leaving); the handshake; encrypted.
    enum class TlsState { Plain, Asked, Switching, Handshaking, Encrypted };

    asio::ip::tcp::resolver m_resolver;
    asio::ip::tcp::socket m_socket;
    std::shared_ptr<asio::ssl::context> m_tlsContext;
    std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> m_tls; // over m_socket
    TlsState m_tlsState = TlsState::Plain;
    std::string m_tlsHost;
    std::size_t m_plainBytesLeft = 0; // of the queue, what leaves before TLS (the request)
    std::string m_tlsWrite;           // the TLS write under way
    bool m_tlsWriting = false;
    IControlSocketOwner* m_owner; // not owned; null once detached
    CLineAssembler m_assembler;
    std::deque<PendingLine> m_queue;
    std::size_t m_queuedBytes = 0;
    bool m_waitingWritable = false;
    bool m_connected = false;
    bool m_closed = false;
    bool m_readPaused = false;
    bool m_reading = false; // a read is pending
    std::optional<asio::ip::address_v4> m_remoteAddress;
};

} // namespace parlavox
