/*
 * Relays UDP datagrams on loopback between one client and one server through two sockets, an
 * inside one facing the client and an outside one facing the server. The constructor opens both
 * and starts a thread running Run, which learns the client's address from its latest datagram and
 * sends the answers there. Remap swaps the outside socket from the test's thread through an
 * atomic, while the captured datagrams are shared under a mutex.
 */
#include "support/UdpNat.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace parlavox::test {

namespace {

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int OpenLoopbackSocket()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in local = Loopback(0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

uint16_t PortOf(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

} // namespace

CUdpNat::CUdpNat(uint16_t serverPort) : m_serverPort(serverPort)
{
    m_inside = OpenLoopbackSocket();
    m_outside = OpenLoopbackSocket();
    m_thread = std::thread([this] { Run(); });
}

CUdpNat::~CUdpNat()
{
    m_running = false;
    // Join comes before the closes, so the thread cannot poll a descriptor that is already closed
    // or reused.
    m_thread.join();
    ::close(m_inside);
    ::close(m_outside);
    for (const int fd : m_expired)
        ::close(fd);
}

uint16_t CUdpNat::InsidePort() const
{
    return PortOf(m_inside);
}

uint16_t CUdpNat::OutsidePort() const
{
    return PortOf(m_outside);
}

void CUdpNat::Remap()
{
    const int fresh = OpenLoopbackSocket();
    // The old socket stays open, so its port remains taken and what still arrives there goes
    // nowhere. If the open failed, -1 is stored, which poll skips and IsOpen reports.
    m_expired.push_back(m_outside.exchange(fresh));
}

void CUdpNat::Capture(const uint8_t* bytes, std::size_t size)
{
    const std::lock_guard lock(m_captureLock);
    // Once full, later datagrams are still forwarded but no longer kept.
    if (m_captured.size() < kMaxCaptured)
        m_captured.emplace_back(bytes, bytes + size);
}

std::vector<std::vector<uint8_t>> CUdpNat::Captured() const
{
    const std::lock_guard lock(m_captureLock);
    return m_captured;
}

void CUdpNat::Run()
{
    const sockaddr_in server = Loopback(m_serverPort);
    sockaddr_in client{};
    bool clientKnown = false;
    std::array<uint8_t, 2048> buffer{};
    while (m_running) {
        // Read once per round, so the socket polled is also the one received from below, even if
        // Remap runs in between.
        const int outside = m_outside.load();
        pollfd entries[2] = {{m_inside, POLLIN, 0}, {outside, POLLIN, 0}};
        // The 10 ms limit bounds how long the destructor waits for the thread to see m_running,
        // and how soon a new outside socket is polled.
        if (::poll(entries, 2, 10) <= 0)
            continue;
        if ((entries[0].revents & POLLIN) != 0) {
            socklen_t length = sizeof client;
            const ssize_t count = ::recvfrom(m_inside, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                             reinterpret_cast<sockaddr*>(&client), &length);
            // Zero counts too: an empty datagram is valid in UDP and is passed on.
            if (count >= 0) {
                clientKnown = true;
                Capture(buffer.data(), static_cast<std::size_t>(count));
                // The mapping as it is now: a Remap while this thread polled counts at once.
                ::sendto(m_outside.load(), buffer.data(), static_cast<std::size_t>(count), 0,
                         reinterpret_cast<const sockaddr*>(&server), sizeof server);
            }
        }
        if ((entries[1].revents & POLLIN) != 0) {
            const ssize_t count = ::recv(outside, buffer.data(), buffer.size(), MSG_DONTWAIT);
            // What reaches an expired mapping is lost.
            if (count >= 0 && clientKnown && outside == m_outside.load()) {
                Capture(buffer.data(), static_cast<std::size_t>(count));
                ::sendto(m_inside, buffer.data(), static_cast<std::size_t>(count), 0,
                         reinterpret_cast<const sockaddr*>(&client), sizeof client);
            }
        }
    }
}

} // namespace parlavox::test
