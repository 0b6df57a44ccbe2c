#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "protocol/LineAssembler.h"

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
    Banned,        // the address was banned while the user was in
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
};

// The control connection of one user: cuts the received bytes into lines and sends lines in the
// order given, queueing what the connection does not take at once.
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

    static std::shared_ptr<CUserSocket> Create(asio::ip::tcp::socket socket, IUserSocketOwner& owner);
    CUserSocket(PrivateTag, asio::ip::tcp::socket socket, IUserSocketOwner& owner);
    CUserSocket(const CUserSocket&) = delete;
    CUserSocket& operator=(const CUserSocket&) = delete;

    void Attach(CServerUser* user) { m_user = user; }
    void Detach() { m_user = nullptr; }
    CServerUser* GetUser() const { return m_user; }

    void StartReceiving();

    // Sends the line after every line given before it. Lines given within one turn of the
    // server thread leave together, in one write, once the turn is over. A send that fails, or
    // unsent lines past kMaxQueuedSendBytes, close the connection and report it to the owner.
    void SendLine(std::string_view line);

    // Closes the connection at once; queued lines are dropped and nothing is reported.
    void Close();
    // Detaches the socket, delivers the lines given so far, then closes the connection
    // (bounded by kLingerLimitMs). Further lines are dropped.
    void CloseWhenSent();

    bool IsOpen() const { return m_open; }
    asio::ip::address GetRemoteAddress() const { return m_remote.address(); }
    const asio::ip::tcp::endpoint& GetRemoteEndpoint() const { return m_remote; }
    std::size_t QueuedBytes() const { return m_pending.size() + m_inFlight.size(); }

private:
    void Receive();
    void OnReceived(const std::error_code& error, std::size_t count);
    void DispatchLines();
    void ScheduleFlush();
    // Hands the pending lines to the connection without blocking; what it does not take goes
    // out by an asynchronous write. Only while no asynchronous write runs.
    void WriteNow();
    void OnWritten(const std::error_code& error);
    void ShutdownSend();
    void Fail(DisconnectReason reason);

    asio::ip::tcp::socket m_socket;
    asio::ip::tcp::endpoint m_remote;
    IUserSocketOwner& m_owner;
    CServerUser* m_user = nullptr; // not owned; null while detached
    CLineAssembler m_assembler;
    std::string m_pending;  // lines given and not yet handed to the connection, in order
    std::string m_inFlight; // the bytes of the running asynchronous write; unchanged meanwhile
    std::unique_ptr<asio::steady_timer> m_lingerTimer; // only while closing after sending
    bool m_open = true;
    bool m_writing = false;     // an asynchronous write runs
    bool m_flushPosted = false; // a flush will run at the end of this turn
    bool m_closing = false;     // CloseWhenSent was called
};

} // namespace parlavox
