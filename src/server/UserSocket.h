#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "protocol/LineAssembler.h"
#include "server/SendQueue.h"
#include "server/WriteTurn.h"

namespace parlavox {

class CServerUser;

// Why a user's connection ended; written into the removal's log line.
enum class DisconnectReason {
    Quit,          // the user sent quit
    PeerClosed,    // end of stream
    ReadFailed,    // the connection reported an error while reading
    SendFailed,    // a send failed with anything but would-block
    LineTooLong,   // the line buffer filled up without a line feed
    SendQueueFull, // the peer stopped reading and the unsent lines passed their bound
    Inactive,      // no ping for too long
    Kicked,        // removed by an operator
    LoginTimeout,  // not logged in within the login limit
    WrongPasswords, // too many wrong server passwords
    Banned,         // the address was banned while the user was in
    TlsInjected,    // bytes followed the starttls line before the switch to TLS
    TlsFailed,      // the TLS handshake failed
    NotEncrypted,   // the server takes encrypted connections only
};

const char* DisconnectReasonText(DisconnectReason reason);

// What a user's control connection reports to the server.
// Thread contract: both are called on the server thread from inside the socket's own handlers,
// only while the socket is attached to `user`.
class IUserSocketOwner {
public:
    virtual ~IUserSocketOwner() = default;
    // One complete line, terminator included. The call may close or detach the socket.
    virtual void OnLineReceived(CServerUser& user, std::string_view line) = 0;
    // The connection ended by itself or is closed for a fault: the socket is detached already
    // and closes right after the call; nothing more is reported for it.
    virtual void OnConnectionClosed(CServerUser& user, DisconnectReason reason) = 0;
    // The TLS handshake after starttls succeeded: everything from here on is encrypted.
    virtual void OnEncrypted(CServerUser& /*user*/) {}
    // The TLS handshake failed for `why` (the library's words); OnConnectionClosed follows.
    virtual void OnTlsFailed(CServerUser& /*user*/, const std::string& /*why*/) {}
};

// The control connection of one user: cuts the received bytes into lines and sends lines in the
// order given. What it is given within one turn of the server thread goes out at the end of the
// turn in one write (`CWriteTurn`); what the connection does not take then waits for it to
// take more.
//
// Lifetime: made through Create and shared by its CServerUser and its own pending operations,
// so a handler never runs on a deleted socket; once closed, its handlers do nothing.
// Not thread-safe: every member is used on the server thread only (the thread that runs the
// io_context of the socket).
class CUserSocket final : public std::enable_shared_from_this<CUserSocket> {
    struct PrivateTag {};

public:
    // A closing socket that still has lines to deliver gives up after this long.
    static constexpr int kLingerLimitMs = 2000;

    static std::shared_ptr<CUserSocket> Create(asio::ip::tcp::socket socket, IUserSocketOwner& owner,
                                               CWriteTurn& turn);
    // With the peer's endpoint as read when it was accepted (a peer that reset meanwhile has
    // none to read any more).
    static std::shared_ptr<CUserSocket> Create(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& remote,
                                               IUserSocketOwner& owner, CWriteTurn& turn);
    CUserSocket(PrivateTag, asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& remote,
                IUserSocketOwner& owner, CWriteTurn& turn);
    CUserSocket(const CUserSocket&) = delete;
    CUserSocket& operator=(const CUserSocket&) = delete;

    void Attach(CServerUser* user) { m_user = user; }
    void Detach() { m_user = nullptr; }
    CServerUser* GetUser() const { return m_user; }

    void StartReceiving();

    // Sends the line after every line given before it. Lines given within one turn of the
    // server thread leave together, in one write, once the turn is over (a burst past
    // kEarlyWriteBytes goes on at once). A send that fails, or unsent lines past
    // kMaxQueuedSendBytes while the connection takes no more, close the connection and report
    // it to the owner.
    void SendLine(std::string_view line);
    // As SendLine, for a line built once for many connections: the queue refers to it.
    void SendLine(const SharedLine& line);
    // The end of the server thread's turn: writes what was given during it, unless it is only
    // announcements and the connection was written twice within the announcement gap; then
    // they are held (CWriteTurn).
    void EndTurn();
    // The hold has passed: writes what waits.
    void EndHold();

    // Closes the connection at once; queued lines are dropped and nothing is reported.
    void Close();
    // Detaches the socket, delivers the lines given so far, then closes the connection
    // (bounded by kLingerLimitMs). Further lines are dropped.
    void CloseWhenSent();

    // Switches the connection to TLS (the server's side of the handshake under `context`) once
    // `answer`, the starttls answer, has gone, ahead of everything given after it. Called by the
    // owner while it handles the starttls line: any byte received after that line is plaintext
    // that would otherwise pass as coming from inside TLS, and drops the connection.
    void StartTls(std::string_view answer, std::shared_ptr<asio::ssl::context> context);
    bool IsEncrypted() const { return m_tlsState == TlsState::Encrypted; }
    // Of the TLS session once encrypted: "TLSv1.3", "TLS_CHACHA20_POLY1305_SHA256".
    const std::string& TlsVersion() const { return m_tlsVersion; }
    const std::string& TlsCipher() const { return m_tlsCipher; }

    bool IsOpen() const { return m_open; }
    asio::ip::address GetRemoteAddress() const { return m_remote.address(); }
    const asio::ip::tcp::endpoint& GetRemoteEndpoint() const { return m_remote; }
    std::size_t QueuedBytes() const { return m_queue.Bytes(); }

    // Unsent bytes of one turn past which they are written at once.
    static constexpr std::size_t kEarlyWriteBytes = 32 * 1024;

private:
    void Receive();
    void OnReceived(const std::error_code& error, std::size_t count);
    void DispatchLines();
    // After a line was queued: an early write for a long burst, the bound, the turn's write.
    void Queued();
    // Hands the queued lines to the connection without blocking, in one gathered write; when
    // it does not take them all, waits until it takes more. Only while not waiting already.
    void WriteNow();
    void OnWritable(const std::error_code& error);
    // The plain bytes up to the starttls answer have gone: the handshake starts.
    void BeginHandshake();
    void OnHandshake(const std::error_code& error);
    // WriteNow inside TLS: what is queued goes in one buffer to one write of the TLS stream.
    void WriteTls();
    void ShutdownSend();
    void Fail(DisconnectReason reason);

    // Plain, then (after starttls) switching while the answer leaves, the handshake, encrypted.
    enum class TlsState { Plain, Switching, Handshaking, Encrypted };

    asio::ip::tcp::socket m_socket;
    // Over m_socket once the switch to TLS began; reads and writes go through it from the
    // handshake on.
    std::shared_ptr<asio::ssl::context> m_tlsContext;
    std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> m_tls;
    TlsState m_tlsState = TlsState::Plain;
    std::size_t m_plainBytesLeft = 0; // while switching: of the queue, what goes before TLS
    std::string m_tlsWrite;           // the bytes of the TLS write under way
    std::string m_tlsVersion;
    std::string m_tlsCipher;
    asio::ip::tcp::endpoint m_remote;
    IUserSocketOwner& m_owner;
    CWriteTurn& m_turn;
    CServerUser* m_user = nullptr; // not owned; null while detached
    CLineAssembler m_assembler;
    CSendQueue m_queue; // lines given and not yet taken by the connection, in order
    std::unique_ptr<asio::steady_timer> m_lingerTimer; // only while closing after sending
    bool m_open = true;
    bool m_waiting = false; // waits for the connection to take more
    bool m_inTurn = false;  // writes at the end of this turn
    bool m_held = false;    // held announcements wait in the turn for the gap to pass
    bool m_hasOwn = false;  // the queue holds a line of this connection's own (an answer)
    CWriteTurn::Clock::time_point m_lastWrite{};   // of the latest write that sent bytes
    CWriteTurn::Clock::time_point m_writeBefore{}; // of the write before it
    bool m_closing = false; // CloseWhenSent was called
};

} // namespace parlavox
