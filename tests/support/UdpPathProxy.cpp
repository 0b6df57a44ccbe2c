/*
 * Relays UDP datagrams between a client and a server on loopback, adding delay and chosen losses.
 * One thread does all the receiving and sending: Run polls both sockets, drops or queues what
 * arrives with the time it is due, then sends what is due from the front of the queue. The test's
 * thread shares only the stop flag and the two drop counters with it while it runs.
 */
#include "support/UdpPathProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <vector>

namespace parlavox::test {

namespace {

using Clock = std::chrono::steady_clock;
// Datagrams held for their delay at most; more are dropped.
constexpr std::size_t kMaxWaiting = 4096;

int OpenOnLoopBack()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

uint16_t PortOf(int fd)
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 ? ntohs(local.sin_port) : 0;
}

// A datagram on its way out of one of the two sockets.
struct Waiting {
    // Fixed on arrival along with the socket and the target, so a client that changes its address
    // later does not redirect datagrams already queued.
    Clock::time_point due;
    int fd = -1;
    sockaddr_in to{};
    std::vector<uint8_t> bytes;
};

// Decides which client datagrams count towards the periodic drop. Types 0 to 3, 8 and anything
// above 14 are never dropped by it.
bool IsVoiceOrProbe(uint8_t type)
{
    // Plain, sealed (6, 7, 11, 12) and Opus voice, and the probes.
    return (type >= 4 && type <= 7) || (type >= 9 && type <= 14);
}

} // namespace

CUdpPathProxy::CUdpPathProxy(uint16_t serverPort, int dropEvery, int delayMs, bool blockDirect)
    : m_serverPort(serverPort), m_dropEvery(dropEvery), m_delayMs(delayMs), m_blockDirect(blockDirect)
{
    m_inside = OpenOnLoopBack();
    m_outside = OpenOnLoopBack();
    // No thread is started here and the port stays 0; the destructor therefore checks joinable and
    // closes only the sockets that opened.
    if (m_inside < 0 || m_outside < 0)
        return;
    m_port = PortOf(m_inside);
    m_thread = std::thread([this] { Run(); });
}

CUdpPathProxy::~CUdpPathProxy()
{
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
    for (const int fd : {m_inside, m_outside}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void CUdpPathProxy::Run()
{
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(m_serverPort);
    sockaddr_in client{};
    bool haveClient = false;
    int fromClient = 0;
    std::deque<Waiting> waiting; // in the order due: every datagram waits the same
    std::vector<uint8_t> buffer(2048);
    while (m_running.load()) {
        int timeout = 50; // looks whether it is to stop at least this often
        if (!waiting.empty()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(waiting.front().due - Clock::now());
            // Wakes when the front datagram is due: with 12 ms left it polls for 12, with 80 left
            // for 50. An overdue one gives a negative number, which poll would take as no time
            // limit, hence the floor of 0.
            timeout = std::max(0, std::min<int>(timeout, static_cast<int>(left.count())));
        }
        pollfd sockets[2] = {{m_inside, POLLIN, 0}, {m_outside, POLLIN, 0}};
        ::poll(sockets, 2, timeout);
        for (int side = 0; side < 2; ++side) {
            if ((sockets[side].revents & POLLIN) == 0)
                continue;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t got = ::recvfrom(sockets[side].fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                           reinterpret_cast<sockaddr*>(&from), &length);
            // Empty datagrams are dropped as well, so buffer[0] below is always a byte of this
            // datagram.
            if (got <= 0)
                continue;
            Waiting next{Clock::now() + std::chrono::milliseconds(m_delayMs), -1, {}, {}};
            next.bytes.assign(buffer.begin(), buffer.begin() + got);
            if (side == 0) {
                client = from;
                haveClient = true;
                // The count goes up only for voice and probes, as the tests run left to right.
                // With m_dropEvery 3, the first and second pass and the third is dropped, then the
                // sixth.
                if (IsVoiceOrProbe(buffer[0]) && m_dropEvery > 0 && ++fromClient % m_dropEvery == 0) {
                    ++m_droppedVoice;
                    continue;
                }
                next.fd = m_outside;
                next.to = server;
            } else {
                // Both sides are in network byte order, so they compare without conversion.
                const bool fromServer =
                    from.sin_port == server.sin_port && from.sin_addr.s_addr == server.sin_addr.s_addr;
                // Before the client has sent anything there is no address to pass to, so even the
                // server's datagrams are dropped and counted as blocked, whatever m_blockDirect
                // says.
                if (!haveClient || (m_blockDirect && !fromServer)) {
                    ++m_blocked;
                    continue;
                }
                next.fd = m_inside;
                next.to = client;
            }
            // A datagram that finds the queue full is lost without being counted.
            if (waiting.size() < kMaxWaiting)
                waiting.push_back(std::move(next));
        }
        // The delay is the same for all, so the front is the earliest due and the loop can stop at
        // the first that is not. With a delay of 0, datagrams leave in the round they arrived.
        while (!waiting.empty() && waiting.front().due <= Clock::now()) {
            const Waiting& out = waiting.front();
            ::sendto(out.fd, out.bytes.data(), out.bytes.size(), MSG_DONTWAIT,
                     reinterpret_cast<const sockaddr*>(&out.to), sizeof out.to);
            waiting.pop_front();
        }
    }
}

} // namespace parlavox::test
