/*
 * Carries the lines of the control connection over one TCP socket, in plain at first and through
 * TLS after a starttls exchange. Bind comes before Connect, and lines sent before the connection
 * stands wait in m_queue. The switch runs through m_tlsState: SendStartTls sets Asked, StartTls
 * sets Switching while the owner handles the answer, BeginHandshake sets Handshaking and its
 * completion Encrypted. Pending operations hold a shared_ptr to the object, and their handlers
 * return early once m_closed is set.
 */
#include "client/ClientSocket.h"

#include <algorithm>

namespace parlavox {

CClientSocket::CClientSocket(asio::io_context& io, IControlSocketOwner* owner)
    : m_resolver(io), m_socket(io), m_owner(owner)
{
}

bool CClientSocket::Bind(uint16_t localPort)
{
    asio::error_code error;
    m_socket.open(asio::ip::tcp::v4(), error);
    if (!error) {
        m_socket.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::any(), localPort), error);
    }
    if (!error) {
        // FlushQueue calls send directly and relies on would_block when the socket is full; a
        // blocking socket would stall the thread there.
        m_socket.non_blocking(true, error);
    }
    if (error) {
        asio::error_code ignored;
        m_socket.close(ignored);
        // A failed Bind ends the object for good: Connect then does nothing and SendLine returns
        // false.
        m_closed = true;
        return false;
    }
    return true;
}

uint16_t CClientSocket::GetLocalPort() const
{
    asio::error_code error;
    const asio::ip::tcp::endpoint local = m_socket.local_endpoint(error);
    // There is no local endpoint after a failed Bind or after Close, and 0 stands for that.
    return error ? 0 : local.port();
}

void CClientSocket::Connect(const std::string& host, uint16_t port)
{
    if (m_closed) {
        return;
    }
    // Only IPv4 addresses are asked for, as Bind opened the socket for IPv4.
    m_resolver.async_resolve(
        asio::ip::tcp::v4(), host, std::to_string(port),
        [self = shared_from_this()](const asio::error_code& error,
                                    const asio::ip::tcp::resolver::results_type& results) {
            if (self->m_closed) {
                return;
            }
            if (error || results.empty()) {
                if (self->m_owner != nullptr) {
                    // The flag is true for a failed name lookup and false for a failed connect
                    // below. A lookup that succeeds with no address is reported as host_not_found.
                    self->m_owner->OnControlConnectFailed(
                        error ? error : asio::error::make_error_code(asio::error::host_not_found), true);
                }
                return;
            }
            // The first address only: trying the others would open a new socket each time and
            // lose the bound local port.
            self->m_socket.async_connect(results.begin()->endpoint(),
                                         [self](const asio::error_code& connectError) {
                                             if (self->m_closed) {
                                                 return;
                                             }
                                             if (connectError) {
                                                 if (self->m_owner != nullptr) {
                                                     self->m_owner->OnControlConnectFailed(connectError, false);
                                                 }
                                                 return;
                                             }
                                             asio::error_code ignored;
                                             const auto remote = self->m_socket.remote_endpoint(ignored);
                                             if (!ignored && remote.address().is_v4()) {
                                                 self->m_remoteAddress = remote.address().to_v4();
                                             }
                                             // Set before the flush, and the flush comes before
                                             // the owner is told, so lines queued while connecting
                                             // stay ahead of those the owner sends from
                                             // OnControlConnected.
                                             self->m_connected = true;
                                             self->StartReading();
                                             self->FlushQueue();
                                             if (self->m_owner != nullptr) {
                                                 self->m_owner->OnControlConnected();
                                             }
                                         });
        });
}

void CClientSocket::SetReadPaused(bool paused)
{
    // Pausing does not cancel a read already under way: its lines are still delivered, and
    // StartReading then declines to issue the next one. Resuming starts a read only when none is
    // pending, since m_assembler's free space serves one read at a time.
    m_readPaused = paused;
    if (!paused && m_connected && !m_reading) {
        StartReading();
    }
}

void CClientSocket::StartReading()
{
    if (m_closed || m_reading) {
        return;
    }
    if (m_readPaused) {
        return; // SetReadPaused(false) reads on
    }
    if (m_tlsState == TlsState::Switching || m_tlsState == TlsState::Handshaking) {
        return; // the handshake reads; the lines come once it is done
    }
    m_reading = true;
    const std::span<char> space = m_assembler.FreeSpace();
    auto onRead = [self = shared_from_this()](const asio::error_code& error, std::size_t count) {
        self->OnRead(error, count);
    };
    // The stream is made in BeginHandshake, and the check above returns until the handshake is
    // done, so a set m_tls means the connection is encrypted here.
    if (m_tls) {
        m_tls->async_read_some(asio::buffer(space.data(), space.size()), std::move(onRead));
    } else {
        m_socket.async_read_some(asio::buffer(space.data(), space.size()), std::move(onRead));
    }
}

void CClientSocket::OnRead(const asio::error_code& error, std::size_t count)
{
    m_reading = false;
    if (m_closed) {
        return;
    }
    // The peer's orderly close arrives as an error too (end of file), so it ends in
    // OnControlClosed like a broken connection.
    if (error || count == 0) {
        Fail();
        return;
    }
    m_assembler.Commit(count);
    std::string line;
    // The owner may close the socket from within OnControlLine, so m_closed is tested before each
    // further line.
    while (!m_closed && m_assembler.NextLine(line)) {
        // Remembered before the owner sees the line, because OnControlLine can call StartTls. A
        // change away from Asked shows that this line was the answer to starttls.
        const TlsState before = m_tlsState;
        if (m_owner != nullptr) {
            m_owner->OnControlLine(line);
        }
        if (before == TlsState::Asked && m_tlsState != TlsState::Asked && !m_closed) {
            // Whatever is still buffered arrived in plain; going on would later hand it out as if
            // it had come through the encrypted stream.
            if (m_assembler.Buffered() != 0) {
                FailTls("bytes followed the server's starttls answer outside TLS");
            } else if (m_tlsState == TlsState::Switching && m_plainBytesLeft == 0) {
                BeginHandshake();
            } // else once the request has gone (FlushQueue)
            return;
        }
    }
    if (m_closed) {
        return;
    }
    if (m_assembler.Overflowed()) {
        // 4096 bytes without a line end: no valid line is that long.
        Fail();
        return;
    }
    StartReading();
}

bool CClientSocket::SendLine(const std::string& line)
{
    if (m_closed) {
        return false;
    }
    // Passing the bound ends the connection, and the owner hears it through OnControlClosed, so a
    // peer that stops reading cannot make the queue grow without end.
    if (m_queuedBytes + line.size() > kMaxQueuedBytes) {
        Fail();
        return false;
    }
    m_queue.push_back(PendingLine{line, 0});
    m_queuedBytes += line.size();
    if (m_connected) {
        FlushQueue();
    }
    // True means the line was accepted, not that it has been sent; the flush above may have failed
    // and closed the socket.
    return !m_closed;
}

bool CClientSocket::SendStartTls(const std::string& line)
{
    if (m_closed || m_tlsState != TlsState::Plain) {
        return false;
    }
    m_queue.push_back(PendingLine{line, 0});
    m_queuedBytes += line.size();
    // All that is queued now, the request included, may still leave in plain. With 30 bytes
    // waiting and a request of 10 this is 40; a line queued afterwards stays back until the
    // handshake is done.
    m_plainBytesLeft = m_queuedBytes;
    m_tlsState = TlsState::Asked;
    if (m_connected) {
        FlushQueue();
    }
    return !m_closed;
}

void CClientSocket::StartTls(std::shared_ptr<asio::ssl::context> context, const std::string& host)
{
    // Accepted only while the request is unanswered; in any other state, or without a context,
    // nothing changes.
    if (m_closed || m_tlsState != TlsState::Asked || !context) {
        return;
    }
    m_tlsContext = std::move(context);
    m_tlsHost = host;
    // The handshake is not begun here, because OnRead must first see that no plain bytes follow
    // the answer.
    m_tlsState = TlsState::Switching;
}

// Reached from OnRead or FlushQueue, whichever comes later: the server's answer or the last plain
// byte leaving. The TLS stream holds m_socket by reference, so the connection and its bound port
// carry on underneath.
void CClientSocket::BeginHandshake()
{
    m_tlsState = TlsState::Handshaking;
    try {
        m_tls = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket&>>(m_socket, *m_tlsContext);
    } catch (const std::exception& error) {
        FailTls(error.what());
        return;
    }
    // The host name has to be in place before the handshake starts.
    const Result<void> named = PrepareClientHandshake(m_tls->native_handle(), m_tlsHost);
    if (!named) {
        FailTls(named.GetFailure().message);
        return;
    }
    m_tls->async_handshake(asio::ssl::stream_base::client,
                           [self = shared_from_this()](const asio::error_code& error) {
                               if (self->m_closed) {
                                   return;
                               }
                               if (error) {
                                   self->FailTls(error.message());
                                   return;
                               }
                               // Set before the calls below, since StartReading and FlushQueue
                               // both return at once while the state is Handshaking. It also lets
                               // the owner send from OnControlEncrypted; lines held back earlier
                               // go out ahead of those.
                               self->m_tlsState = TlsState::Encrypted;
                               const TlsServerSeen seen = ServerSeen(self->m_tls->native_handle());
                               if (self->m_owner != nullptr) {
                                   self->m_owner->OnControlEncrypted(seen);
                               }
                               self->StartReading();
                               self->FlushQueue();
                           });
}

// Joins all waiting lines into one buffer and writes it as a whole. Only one such write runs at a
// time, as asio allows no overlapping writes on a stream and m_tlsWrite must stay unchanged until
// it completes. Lines added meanwhile wait in m_queue, and the completion handler sends them.
void CClientSocket::WriteTls()
{
    if (m_tlsWriting || m_closed || m_queue.empty()) {
        return;
    }
    m_tlsWrite.clear();
    for (const PendingLine& pending : m_queue) {
        m_tlsWrite.append(pending.line, pending.offset);
    }
    m_queue.clear(); // m_queuedBytes still counts them until they are written
    m_tlsWriting = true;
    asio::async_write(*m_tls, asio::buffer(m_tlsWrite),
                      [self = shared_from_this()](const asio::error_code& error, std::size_t /*count*/) {
                          self->m_tlsWriting = false;
                          if (self->m_closed) {
                              return;
                          }
                          if (error) {
                              self->Fail();
                              return;
                          }
                          // Lines queued during the write stay counted. Close has already set the
                          // count to 0, so reaching this after a close would subtract the same
                          // bytes twice; the m_closed check above prevents that.
                          self->m_queuedBytes -= self->m_tlsWrite.size();
                          self->FlushQueue();
                      });
}

void CClientSocket::FlushQueue()
{
    if (m_tlsState == TlsState::Encrypted) {
        WriteTls();
        return;
    }
    if (m_tlsState == TlsState::Handshaking) {
        return;
    }
    // After starttls only the request itself leaves in plain.
    const bool limited = m_tlsState != TlsState::Plain;
    // While a wait for writability is pending nothing is sent; its handler comes back here. When
    // the plain allowance is used up the rest stays queued for TLS.
    while (!m_closed && !m_queue.empty() && !m_waitingWritable && !(limited && m_plainBytesLeft == 0)) {
        PendingLine& front = m_queue.front();
        std::size_t length = front.line.size() - front.offset;
        if (limited) {
            length = std::min(length, m_plainBytesLeft);
        }
        asio::error_code error;
        const std::size_t sent =
            m_socket.send(asio::buffer(front.line.data() + front.offset, length), 0, error);
        // The socket's send buffer is full. The front line keeps its offset and goes on from there
        // after the wait.
        if (error == asio::error::would_block || error == asio::error::try_again) {
            WaitWritable();
            return;
        }
        if (error) {
            Fail();
            return;
        }
        // A send may take less than asked: if 60 of 100 bytes went, the offset becomes 60 and the
        // next pass sends the other 40.
        front.offset += sent;
        m_queuedBytes -= sent;
        if (limited) {
            m_plainBytesLeft -= sent;
        }
        if (front.offset == front.line.size()) {
            m_queue.pop_front();
        }
    }
    // Covers the answer having arrived while plain bytes were still waiting, when OnRead had to
    // leave the handshake to this method.
    if (m_tlsState == TlsState::Switching && m_plainBytesLeft == 0 && !m_closed) {
        BeginHandshake();
    }
}

void CClientSocket::WaitWritable()
{
    // Keeps a second wait from being started by each SendLine in the meantime.
    m_waitingWritable = true;
    m_socket.async_wait(asio::ip::tcp::socket::wait_write,
                        [self = shared_from_this()](const asio::error_code& error) {
                            self->m_waitingWritable = false;
                            if (self->m_closed) {
                                return;
                            }
                            if (error) {
                                self->Fail();
                                return;
                            }
                            self->FlushQueue();
                        });
}

void CClientSocket::Close()
{
    if (m_closed) {
        return;
    }
    // Set before anything is cancelled, so that the aborted operations' handlers find it and
    // return without reporting an error. The owner is not told here; Fail and FailTls do that
    // after closing.
    m_closed = true;
    asio::error_code ignored;
    m_resolver.cancel();
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    // m_tls and m_tlsWrite are left alone, because an aborted operation may refer to them until
    // its handler has run.
    m_queue.clear();
    m_queuedBytes = 0;
}

void CClientSocket::FailTls(const std::string& why)
{
    // Fail and FailTls both stop here once the socket is closed, so the owner gets at most one
    // report, and a TLS failure is not followed by OnControlClosed.
    if (m_closed) {
        return;
    }
    Close();
    if (m_owner != nullptr) {
        m_owner->OnControlTlsFailed(why);
    }
}

void CClientSocket::Fail()
{
    if (m_closed) {
        return;
    }
    // Closed before the owner is told, so a SendLine from within OnControlClosed returns false
    // instead of queuing.
    Close();
    if (m_owner != nullptr) {
        m_owner->OnControlClosed();
    }
}

} // namespace parlavox
