/*
 * Sits between a client and a loopback server and copies what passes. The constructor opens the
 * listener and a wake pipe, then starts one thread; Run accepts a client there, dials the server
 * and hands chunks to Forward until either side ends, then accepts again. Its poll calls also
 * watch the pipe, so the destructor can end the thread with one byte. The recordings are shared
 * with the test's thread under m_lock, while the injection strings have no lock and so must be set
 * before a client connects.
 */
#include "support/CaptureProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>

#include "support/Loopback.h"

namespace parlavox::test {

namespace {

bool SendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, a peer that has closed would raise SIGPIPE and end the test
        // program.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

} // namespace

CCaptureProxy::CCaptureProxy(uint16_t serverPort) : m_serverPort(serverPort)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    // Order matters: bind takes port 0, and getsockname then overwrites address with the port the
    // system chose.
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 4) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(m_wake, O_CLOEXEC) != 0) {
        return; // Port() stays 0 and the test fails to connect
    }
    m_port = ntohs(address.sin_port);
    // Started last, once the descriptors it polls are in place.
    m_thread = std::thread([this] { Run(); });
}

CCaptureProxy::~CCaptureProxy()
{
    // Not joinable when the constructor gave up early; then there is no thread to wake.
    if (m_thread.joinable()) {
        const char stop = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &stop, 1);
        m_thread.join();
    }
    // Closed after the join, since the thread still uses them until then; -1 marks one that was
    // never opened.
    for (const int fd : {m_listener, m_wake[0], m_wake[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void CCaptureProxy::InjectToClientAfter(std::string word, std::string bytes)
{
    m_injectAfter = std::move(word);
    m_injected = std::move(bytes);
}

std::string CCaptureProxy::FromClient() const
{
    std::lock_guard lock(m_lock);
    return m_fromClient;
}

std::string CCaptureProxy::FromServer() const
{
    std::lock_guard lock(m_lock);
    return m_fromServer;
}

void CCaptureProxy::Run()
{
    for (;;) {
        pollfd waiting[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // An interrupted poll falls through with revents still 0 and goes round again.
        if (::poll(waiting, 2, -1) < 0 && errno != EINTR)
            return;
        if (waiting[1].revents != 0)
            return;
        if (waiting[0].revents == 0)
            continue;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in to = Loopback(m_serverPort);
        const int on = 1;
        // If the server refuses, the client is closed below without a byte and the proxy waits for
        // the next one.
        bool open = server >= 0 && ::connect(server, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
        if (open) {
            setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        while (open) {
            pollfd sides[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (::poll(sides, 3, -1) < 0 && errno != EINTR)
                break;
            if (sides[2].revents != 0) {
                ::close(client);
                ::close(server);
                return;
            }
            if (sides[0].revents != 0)
                open = Forward(client, server, false);
            // Skipped once the client's side has ended, as both sockets are about to close.
            if (open && sides[1].revents != 0)
                open = Forward(server, client, true);
        }
        ::close(client);
        if (server >= 0)
            ::close(server);
    }
}

bool CCaptureProxy::Forward(int from, int to, bool fromServer)
{
    char chunk[16384];
    const ssize_t count = ::recv(from, chunk, sizeof chunk, 0);
    if (count <= 0)
        return false;
    std::string bytes(chunk, static_cast<std::size_t>(count));
    {
        // Recorded before anything is injected, so FromServer holds just what the server sent.
        std::lock_guard lock(m_lock);
        (fromServer ? m_fromServer : m_fromClient) += bytes;
    }
    if (fromServer && !m_injectAfter.empty() && !m_injectedSent) {
        // Looks for the end of a line that starts with the word, in this chunk.
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            // Kept between calls, so a line split over two chunks is still matched from its start.
            m_lineStart += bytes[at];
            if (bytes[at] != '\n')
                continue;
            const bool matches = m_lineStart.starts_with(m_injectAfter);
            m_lineStart.clear();
            if (matches) {
                m_injectedSent = true;
                // Goes right behind the line feed: if it is at index 4, the bytes start at 5 and
                // the rest of the chunk follows them. Happens once in the proxy's life.
                bytes.insert(at + 1, m_injected);
                break;
            }
        }
    }
    return SendAll(to, bytes);
}

} // namespace parlavox::test
