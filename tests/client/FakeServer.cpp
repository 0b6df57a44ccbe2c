/*
 * Plays the server's side of one client connection on an io_context thread of its own. Each read
 * passes through the line assembler to OnLine, which records the line and sends the reply the
 * options ask for; datagrams are recorded and answered in a similar loop. The test's thread gets
 * copies of the records under m_lock, and its sends and closes are posted to the io thread, so
 * once that thread runs the open sockets are used there.
 */
#include "client/FakeServer.h"

#include "protocol/Commands.h"
#include "protocol/LineDispatch.h"
#include "protocol/LineFields.h"
#include "protocol/UserRecord.h"

namespace parlavox::test {

namespace {
const asio::ip::address_v4 kLoopback = asio::ip::address_v4::loopback();
}

CFakeServer::CFakeServer(Options options, std::string extensions)
    : m_options(std::move(options)), m_extensions(std::move(extensions)),
      m_acceptor(m_io, asio::ip::tcp::endpoint(kLoopback, 0)),
      m_udp(m_io, asio::ip::udp::endpoint(kLoopback, 0)), m_answerPing(m_options.answerPing)
{
    // Port 0 let the system choose free ports, so the real numbers are read back here, before the
    // thread starts, and need no lock later.
    m_hostPort = m_acceptor.local_endpoint().port();
    m_soundPort = m_udp.local_endpoint().port();
    // Work must be queued before run() is called, since run() returns at once when there is none.
    Accept();
    Receive();
    m_thread = std::thread([this] { m_io.run(); });
}

CFakeServer::~CFakeServer()
{
    // Stopping leaves pending handlers unrun, and the join ensures none is still using the members
    // when they are destroyed.
    m_io.stop();
    m_thread.join();
}

void CFakeServer::Accept()
{
    // The accept is not started again, so one object serves one connection in its lifetime.
    m_acceptor.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
        if (error) {
            return;
        }
        m_connection.emplace(std::move(socket));
        // Greeted at once, as a server does: a client that waits for the welcome before its
        // protocol line gets it too.
        if (m_options.welcome && !m_options.greetOnProtocol) {
            Write(BuildWelcome(m_options.userId, m_options.serverName, m_extensions));
        }
        Read();
    });
}

void CFakeServer::Read()
{
    const std::span<char> space = m_assembler.FreeSpace();
    m_connection->async_read_some(asio::buffer(space.data(), space.size()),
                                  [this](const asio::error_code& error, std::size_t count) {
                                      // CloseConnection cancels the pending read, whose handler
                                      // still runs. Leaving here keeps the server's own close from
                                      // being recorded as the peer's.
                                      if (!m_connection) {
                                          return;
                                      }
                                      if (error) {
                                          const std::lock_guard lock(m_lock);
                                          m_peerClosed = true;
                                          return;
                                      }
                                      m_assembler.Commit(count);
                                      std::string line;
                                      // One read may bring several lines, or only part of one, so
                                      // all complete lines are taken before reading on.
                                      while (m_assembler.NextLine(line)) {
                                          OnLine(std::string(StripServerTerminator(line)));
                                      }
                                      Read();
                                  });
}

void CFakeServer::OnLine(const std::string& line)
{
    bool answerPing = false;
    {
        // The line is recorded before any reply goes out, so a test that has seen the reply also
        // finds the line. The lock is released before the blocking write.
        const std::lock_guard lock(m_lock);
        m_lines.push_back(line);
        answerPing = m_answerPing;
    }
    const std::string_view word = CommandWord(line);
    if (IsCommand(word, cmd::Protocol) && m_options.welcome && m_options.greetOnProtocol) {
        Write(BuildWelcome(m_options.userId, m_options.serverName, m_extensions));
    } else if (IsCommand(word, cmd::Ping) && answerPing) {
        Write(BuildPong());
    } else if (IsCommand(word, cmd::Connect) && m_options.acceptLogin) {
        // Only the nick is taken from the line; the id comes from the options.
        CUserRecord user(m_options.userId);
        std::string nick;
        GetStringField(line, "nick", nick);
        user.SetNickname(nick);
        Write(BuildAccepted(user));
    }
}

void CFakeServer::Receive()
{
    m_udp.async_receive_from(
        asio::buffer(m_receiveBuffer), m_sender, [this](const asio::error_code& error, std::size_t count) {
            if (error) {
                return;
            }
            // The bytes and sender are copied because the next Receive reuses both m_receiveBuffer
            // and m_sender.
            Datagram datagram{{m_receiveBuffer.begin(), m_receiveBuffer.begin() + count}, m_sender};
            {
                const std::lock_guard lock(m_lock);
                m_datagrams.push_back(datagram);
            }
            const auto packet = ReadDatagram(datagram.bytes);
            if (packet && packet->type == SOUND_REGISTER && m_options.ackRegistration) {
                const SoundDatagram ack = BuildRegisterAckDatagram(packet->userId);
                asio::error_code ignored;
                m_udp.send_to(asio::buffer(ack), m_sender, 0, ignored);
            }
            Receive();
        });
}

void CFakeServer::Write(const std::string& bytes)
{
    // Without a connection the bytes are dropped, and a failed write is ignored.
    if (m_connection) {
        asio::error_code ignored;
        asio::write(*m_connection, asio::buffer(bytes), ignored);
    }
}

std::vector<std::string> CFakeServer::Lines() const
{
    const std::lock_guard lock(m_lock);
    return m_lines;
}

int CFakeServer::CountLines(const std::string& commandWord) const
{
    int count = 0;
    for (const std::string& line : Lines()) {
        count += IsCommand(CommandWord(line), commandWord) ? 1 : 0;
    }
    return count;
}

std::vector<CFakeServer::Datagram> CFakeServer::Datagrams() const
{
    const std::lock_guard lock(m_lock);
    return m_datagrams;
}

int CFakeServer::CountDatagrams(uint8_t type) const
{
    int count = 0;
    for (const Datagram& datagram : Datagrams()) {
        // The first byte is the type; the empty check keeps a datagram of no bytes from being
        // indexed.
        count += !datagram.bytes.empty() && datagram.bytes[0] == type ? 1 : 0;
    }
    return count;
}

std::optional<asio::ip::udp::endpoint> CFakeServer::ClientSoundEndpoint() const
{
    for (const Datagram& datagram : Datagrams()) {
        if (!datagram.bytes.empty() && datagram.bytes[0] == SOUND_REGISTER) {
            return datagram.from;
        }
    }
    return std::nullopt;
}

void CFakeServer::SendRaw(const std::string& bytes)
{
    // The handler holds its own copy of the bytes, as it may run after the caller's string is
    // gone.
    asio::post(m_io, [this, bytes] { Write(bytes); });
}

void CFakeServer::CloseConnection()
{
    asio::post(m_io, [this] {
        if (m_connection) {
            asio::error_code ignored;
            m_connection->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            m_connection->close(ignored);
            // The reset makes later writes do nothing.
            m_connection.reset();
        }
    });
}

void CFakeServer::HangUp()
{
    asio::post(m_io, [this] {
        if (m_connection) {
            asio::error_code ignored;
            // The socket stays in place, so the pending read can still see the client close.
            m_connection->shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        }
    });
}

bool CFakeServer::PeerClosed() const
{
    const std::lock_guard lock(m_lock);
    return m_peerClosed;
}

void CFakeServer::SendDatagram(const asio::ip::udp::endpoint& to, std::span<const uint8_t> bytes)
{
    // A span owns nothing, so its bytes are copied before the post.
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    asio::post(m_io, [this, to, copy] {
        asio::error_code ignored;
        m_udp.send_to(asio::buffer(copy), to, 0, ignored);
    });
}

void CFakeServer::SetAnswerPing(bool answer)
{
    const std::lock_guard lock(m_lock);
    m_answerPing = answer;
}

} // namespace parlavox::test
