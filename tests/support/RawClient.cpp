/*
 * A bare protocol client that lets tests talk to a server step by step, over a TCP control
 * connection and a UDP sound socket. Received bytes gather in m_buffer through FillBuffer,
 * ReadLine cuts lines from it, and ReadUntil, WaitForClose and Sync build on ReadLine. Send and
 * FillBuffer switch to TLS as soon as m_ssl is set, so their callers need not care. Prepare and
 * Login chain the usual steps: connect, welcome, optional TLS, protocol, sound registration, then
 * the login itself. Waits that loop share one deadline.
 */
#include "support/RawClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <chrono>

#include "security/Fingerprint.h"

#include "protocol/Commands.h"
#include "protocol/LineDispatch.h"
#include "protocol/LineFields.h"

namespace parlavox::test {

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, because poll takes a negative timeout as no limit; at 0 it merely checks
    // once.
    return left > 0 ? static_cast<int>(left) : 0;
}

sockaddr_in MakeAddress(const char* address, uint16_t port)
{
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    inet_pton(AF_INET, address, &in.sin_addr);
    return in;
}

uint16_t LocalPort(int fd)
{
    sockaddr_in in{};
    socklen_t length = sizeof in;
    // No socket gives port 0, which no bound socket has.
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length) != 0)
        return 0;
    return ntohs(in.sin_port);
}

bool WaitReadable(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    int result;
    do {
        result = poll(&entry, 1, timeoutMs);
    } while (result < 0 && errno == EINTR);
    return result > 0;
}

} // namespace

std::string_view WordOf(std::string_view line)
{
    return CommandWord(line);
}

CRawClient::~CRawClient()
{
    Close();
    if (m_sound >= 0)
        ::close(m_sound);
}

bool CRawClient::Connect(uint16_t port, const char* address, const char* source)
{
    Close();
    m_control = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_control < 0)
        return false;
    m_serverAddress = address;
    // Binding first fixes the address the server sees the client come from; port 0 leaves the port
    // to the system.
    if (source != nullptr) {
        const sockaddr_in from = MakeAddress(source, 0);
        if (::bind(m_control, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
            Close();
            return false;
        }
    }
    const sockaddr_in to = MakeAddress(address, port);
    if (::connect(m_control, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        Close();
        return false;
    }
    const int on = 1;
    setsockopt(m_control, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Cleared here and not in Close, so lines that arrived before the end can still be read after
    // it.
    m_buffer.clear();
    m_ended = false;
    return true;
}

bool CRawClient::StartTls(std::string_view voice, std::string* answer)
{
    if (!Send(BuildStartTls(voice)))
        return false;
    const auto line = ReadLine();
    if (answer != nullptr)
        *answer = line.value_or("");
    // Bytes already behind the answer came in plain text and would later pass for lines received
    // over TLS, so the switch is refused.
    if (!line || WordOf(*line) != cmd::StartTls || !m_buffer.empty())
        return false;
    // Blocking reads and writes from here, each bounded by the wait.
    const timeval wait{kWaitMs / 1000, 0};
    setsockopt(m_control, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(m_control, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    m_sslContext = SSL_CTX_new(TLS_client_method());
    if (m_sslContext == nullptr)
        return false;
    // A server that offers nothing newer than TLS 1.2 fails the handshake below.
    SSL_CTX_set_min_proto_version(m_sslContext, TLS1_3_VERSION);
    m_ssl = SSL_new(m_sslContext);
    if (m_ssl == nullptr || SSL_set_fd(m_ssl, m_control) != 1 || SSL_connect(m_ssl) != 1) {
        EndTls();
        Close();
        return false;
    }
    return true;
}

std::string CRawClient::ServerFingerprint() const
{
    // The certificate pointer is borrowed from m_ssl and must not be freed. Close drops the
    // session, so ask while connected; afterwards the result is empty.
    return m_ssl != nullptr ? CertificateFingerprint(SSL_get0_peer_certificate(m_ssl)) : std::string();
}

// Leaves the socket open, as SSL_set_fd does not hand over its ownership; Close does that part.
// The null pointers make a second call harmless.
void CRawClient::EndTls()
{
    if (m_ssl != nullptr)
        SSL_free(m_ssl);
    if (m_sslContext != nullptr)
        SSL_CTX_free(m_sslContext);
    m_ssl = nullptr;
    m_sslContext = nullptr;
}

bool CRawClient::Send(std::string_view bytes)
{
    // One call may take just a part of the bytes, so the loop goes on with the rest. With nothing
    // to send the result is true even without a connection.
    while (!bytes.empty()) {
        if (m_control < 0)
            return false;
        if (m_ssl != nullptr) {
            const int sent = SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size()));
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        const ssize_t sent = ::send(m_control, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool CRawClient::FillBuffer(int timeoutMs)
{
    if (m_control < 0 || m_ended)
        return false;
    // Decrypted bytes wait inside the TLS session where poll cannot see them; waiting on the
    // socket could time out with data at hand.
    const bool pending = m_ssl != nullptr && SSL_pending(m_ssl) > 0;
    if (!pending && !WaitReadable(m_control, timeoutMs))
        return false;
    char chunk[8192];
    const ssize_t count =
        m_ssl != nullptr ? SSL_read(m_ssl, chunk, sizeof chunk) : ::recv(m_control, chunk, sizeof chunk, 0);
    if (count <= 0) {
        // The server ended the connection; this side closes too, as a client does.
        m_ended = true;
        Close();
        return false;
    }
    m_buffer.append(chunk, static_cast<std::size_t>(count));
    return true;
}

std::optional<std::string> CRawClient::ReadLine(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The buffer is searched before any wait, so complete lines come out even with a timeout
        // of 0 or after the connection has closed.
        const auto lf = m_buffer.find('\n');
        if (lf != std::string::npos) {
            std::string line = m_buffer.substr(0, lf + 1);
            m_buffer.erase(0, lf + 1);
            return std::string(StripServerTerminator(line));
        }
        // An unfinished line stays in the buffer for the next call.
        if (!FillBuffer(RemainingMs(deadline)))
            return std::nullopt;
    }
}

std::optional<std::string> CRawClient::ReadUntil(std::string_view word, std::vector<std::string>* skipped,
                                                 int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Each line gets what is left of the one deadline, so a stream of other lines cannot
        // stretch the wait.
        auto line = ReadLine(RemainingMs(deadline));
        if (!line)
            return std::nullopt;
        if (WordOf(*line) == word)
            return line;
        if (skipped != nullptr)
            skipped->push_back(std::move(*line));
    }
}

bool CRawClient::WaitForClose(std::vector<std::string>* remaining, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto line = ReadLine(RemainingMs(deadline));
        if (line) {
            if (remaining != nullptr)
                remaining->push_back(std::move(*line));
            continue;
        }
        // No line means either timeout or end; m_ended tells them apart, and the lines sent before
        // the end have been taken by then.
        return m_ended;
    }
}

void CRawClient::Close()
{
    EndTls();
    if (m_control >= 0)
        ::close(m_control);
    m_control = -1;
}

void CRawClient::Abort()
{
    if (m_control < 0)
        return;
    // Lingering for zero seconds makes close drop unsent data and reset the connection instead of
    // ending it in the normal way.
    const linger reset{1, 0};
    setsockopt(m_control, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    Close();
}

uint16_t CRawClient::LocalControlPort() const
{
    return LocalPort(m_control);
}

// Replaces a socket that is already open, so the client gets a new sound port; SoundPort tells
// which one the system chose.
bool CRawClient::OpenSound(const char* address)
{
    if (m_sound >= 0)
        ::close(m_sound);
    m_sound = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_sound < 0)
        return false;
    const sockaddr_in local = MakeAddress(address, 0);
    if (::bind(m_sound, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(m_sound);
        m_sound = -1;
        return false;
    }
    return true;
}

uint16_t CRawClient::SoundPort() const
{
    return LocalPort(m_sound);
}

bool CRawClient::SendDatagram(std::span<const uint8_t> bytes, uint16_t port, const char* address)
{
    // Opens the sound socket on first use, so a test need not call OpenSound unless it wants
    // another local address.
    if (m_sound < 0 && !OpenSound())
        return false;
    const sockaddr_in to = MakeAddress(address, port);
    const ssize_t sent =
        ::sendto(m_sound, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return sent == static_cast<ssize_t>(bytes.size());
}

std::optional<ReceivedDatagram> CRawClient::ReceiveDatagram(int timeoutMs)
{
    if (m_sound < 0 || !WaitReadable(m_sound, timeoutMs))
        return std::nullopt;
    ReceivedDatagram received;
    // Room for the largest datagram accepted here; recvfrom cuts off what is beyond 2048 bytes.
    received.bytes.resize(2048);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t count = ::recvfrom(m_sound, received.bytes.data(), received.bytes.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &length);
    // Zero is a valid empty datagram; just a negative count is a failure.
    if (count < 0)
        return std::nullopt;
    received.bytes.resize(static_cast<std::size_t>(count));
    received.fromPort = ntohs(from.sin_port);
    char text[INET_ADDRSTRLEN] = "";
    received.fromAddress = ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text) != nullptr ? text : "";
    return received;
}

std::optional<ReceivedDatagram> CRawClient::ReceiveDatagramOfType(uint8_t type, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto received = ReceiveDatagram(RemainingMs(deadline));
        if (!received)
            return std::nullopt;
        // Datagrams of other types, and empty ones, are thrown away while waiting.
        if (!received->bytes.empty() && received->bytes[0] == type)
            return received;
    }
}

int32_t CRawClient::ReadWelcome()
{
    const auto line = ReadUntil(cmd::Welcome);
    int32_t id = 0;
    if (line && GetIntField(*line, "id", id))
        m_id = id;
    return line ? m_id : 0;
}

bool CRawClient::Register(uint16_t serverSoundPort)
{
    if (m_sound < 0 && !OpenSound())
        return false;
    const SoundDatagram datagram = BuildRegisterDatagram(static_cast<uint16_t>(m_id));
    // Datagrams may be lost; a few tries within the deadline.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (!SendDatagram(datagram, serverSoundPort, m_serverAddress.c_str()))
            return false;
        const auto ack = ReceiveDatagramOfType(SOUND_REGISTER_ACK, kWaitMs / 10);
        // A client whose socket is connected to the server drops answers from elsewhere.
        if (ack && ack->fromAddress == m_serverAddress)
            return true;
    }
    return false;
}

bool CRawClient::Prepare(uint16_t hostPort, uint16_t soundPort, const char* serverAddress)
{
    // The order is fixed by the short circuit: the welcome comes in plain text before TLS starts,
    // and its id is needed by Register. The first failing step ends the chain.
    return Connect(hostPort, serverAddress) && ReadWelcome() != 0 && (!m_useTls || StartTls()) &&
           Send(BuildProtocol()) && Register(soundPort);
}

bool CRawClient::Login(uint16_t hostPort, uint16_t soundPort, std::string_view nick,
                       std::string_view password, const char* serverAddress)
{
    if (!Prepare(hostPort, soundPort, serverAddress))
        return false;
    if (!Send(BuildConnect(nick, password, 1, 320, 20, 6)))
        return false;
    // Other lines are skipped, so a refusal shows as false once the server closes or the wait runs
    // out.
    return ReadUntil(cmd::Accepted).has_value();
}

// Sends a message to the client's own id and collects what arrives ahead of its return, so a test
// knows which lines the server had already sent.
std::optional<std::vector<std::string>> CRawClient::Sync()
{
    // The counter makes each marker new, sync 1 and then sync 2, so a late return of an earlier
    // one is not taken for this one.
    const std::string marker = "sync " + std::to_string(++m_syncCount);
    if (!Send(BuildMessage(m_id, marker)))
        return std::nullopt;
    std::vector<std::string> before;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
        auto line = ReadUntil(cmd::MessageDeliver, &before, RemainingMs(deadline));
        if (!line)
            return std::nullopt;
        std::string text;
        int32_t from = 0;
        if (GetIntField(*line, "from", from) && from == m_id && GetStringField(*line, "message", text) &&
            text == marker)
            return before;
        // A message other than the marker joins the skipped lines, which keeps them all in order
        // of arrival.
        before.push_back(std::move(*line));
    }
}

} // namespace parlavox::test
