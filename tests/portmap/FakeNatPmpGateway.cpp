/*
 * Answers NAT-PMP requests over a real UDP socket, so that a port mapper can run against a router
 * whose behaviour the test chooses. The constructor binds the socket and starts a thread in Serve,
 * which waits for a datagram, has Answer turn it into reply bytes and sends those back. Setters
 * store the test's wishes under m_lock; Answer holds the same lock while it logs the request,
 * updates the mapping table and builds the reply. Tests read copies of the log and table, or block
 * in WaitFor until a request comes in. The destructor ends the thread's wait through a pipe.
 */
#include "portmap/FakeNatPmpGateway.h"
#include "portmap/WaitUntil.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace parlavox::test {

namespace {

constexpr uint16_t kNatPmpPort = 5351;

// Appends in network order, high byte first: 10300 (0x283C) becomes 0x28, 0x3C.
void Put16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void Put32(std::vector<uint8_t>& out, uint32_t value)
{
    Put16(out, static_cast<uint16_t>(value >> 16));
    Put16(out, static_cast<uint16_t>(value));
}

uint16_t Get16(const uint8_t* at)
{
    return static_cast<uint16_t>(at[0] << 8 | at[1]);
}

uint32_t Get32(const uint8_t* at)
{
    // The high half is widened to 32 bits before the shift; as a promoted int, a value from 0x8000
    // up would run into the sign bit.
    return uint32_t{Get16(at)} << 16 | Get16(at + 2);
}

} // namespace

CFakeNatPmpGateway::CFakeNatPmpGateway()
{
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0 || ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        std::abort();
    // A loop-back address picked from the process id, the next one while it is taken.
    uint32_t pick = static_cast<uint32_t>(::getpid()) * 2654435761u;
    for (int attempt = 0; attempt < 1000; ++attempt, pick += 7919) {
        // The last octet is 1 + pick % 254, so 1 to 254: never 0 or 255. The two middle octets are
        // bits 16-23 and 8-15 of pick.
        const uint32_t host =
            (127u << 24) | (((pick >> 16) & 0xff) << 16) | (((pick >> 8) & 0xff) << 8) | (1 + pick % 254);
        if (host == INADDR_LOOPBACK)
            continue;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kNatPmpPort);
        address.sin_addr.s_addr = htonl(host);
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            char text[INET_ADDRSTRLEN] = "";
            ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
            m_address = text;
            break;
        }
    }
    if (m_address.empty())
        std::abort();
    SetPublicAddress("198.51.100.20");
    // Started last, because Serve uses the socket, the pipe and the guarded fields from its first
    // round on.
    m_thread = std::thread([this] { Serve(); });
}

CFakeNatPmpGateway::~CFakeNatPmpGateway()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    const char byte = 0;
    // The flag is set before this byte is written, so the woken thread is sure to see it. Without
    // the byte, poll, which has no timeout, would sleep on and the join would hang.
    [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &byte, 1);
    // The descriptors are closed only after the join, while nobody polls them any more.
    m_thread.join();
    ::close(m_socket);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void CFakeNatPmpGateway::SetPublicAddress(const std::string& address)
{
    in_addr parsed{};
    ::inet_pton(AF_INET, address.c_str(), &parsed);
    std::lock_guard lock(m_lock);
    m_publicAddress = parsed.s_addr;
}

void CFakeNatPmpGateway::RefuseMappingsWith(uint16_t resultCode)
{
    std::lock_guard lock(m_lock);
    m_refusal = resultCode;
}

void CFakeNatPmpGateway::SetMaxLifetime(uint32_t seconds)
{
    std::lock_guard lock(m_lock);
    m_maxLifetime = seconds;
}

void CFakeNatPmpGateway::SetPortOffset(uint16_t offset)
{
    std::lock_guard lock(m_lock);
    m_portOffset = offset;
}

void CFakeNatPmpGateway::SetSilent(bool silent)
{
    std::lock_guard lock(m_lock);
    m_silent = silent;
}

std::map<CFakeNatPmpGateway::MappingKey, CFakeNatPmpGateway::Mapping> CFakeNatPmpGateway::Mappings() const
{
    std::lock_guard lock(m_lock);
    return m_mappings;
}

std::vector<std::string> CFakeNatPmpGateway::Requests() const
{
    std::lock_guard lock(m_lock);
    return m_requests;
}

int CFakeNatPmpGateway::CountRequests(const std::string& request) const
{
    std::lock_guard lock(m_lock);
    return static_cast<int>(std::count(m_requests.begin(), m_requests.end(), request));
}

bool CFakeNatPmpGateway::WaitFor(const std::function<bool(const CFakeNatPmpGateway&)>& done)
{
    // The condition calls methods such as CountRequests that lock m_lock themselves, and
    // std::mutex is not recursive, so it has to run with the lock released.
    return WaitUntil(m_lock, m_changed, [&] { return done(*this); });
}

void CFakeNatPmpGateway::Serve()
{
    for (;;) {
        {
            std::lock_guard lock(m_lock);
            if (m_stop)
                return;
        }
        pollfd fds[] = {{m_socket, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // A wake-up through the pipe alone, or an interrupted poll, goes back to the check of
        // m_stop.
        if (::poll(fds, 2, -1) < 0 || !(fds[0].revents & POLLIN))
            continue;
        // Valid requests are 2 or 12 bytes long; a datagram cut off at 64 still has the wrong size
        // and gets no answer.
        uint8_t request[64];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got =
            ::recvfrom(m_socket, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got <= 0)
            continue;
        const std::vector<uint8_t> answer = Answer(request, static_cast<std::size_t>(got));
        if (!answer.empty())
            ::sendto(m_socket, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                     fromLength);
    }
}

std::vector<uint8_t> CFakeNatPmpGateway::Answer(const uint8_t* request, std::size_t size)
{
    std::lock_guard lock(m_lock);
    std::vector<uint8_t> answer;
    if (size < 2 || request[0] != 0)
        return answer;
    const uint8_t op = request[1];
    const auto epoch = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_started)
            .count());
    if (op == 0 && size == 2) {
        // Logged before the silence check, so that tests can count requests that were never
        // answered.
        m_requests.emplace_back("address");
        m_changed.notify_all();
        if (m_silent)
            return answer;
        answer = {0, 128};
        Put16(answer, 0);
        Put32(answer, epoch);
        const auto* address = reinterpret_cast<const uint8_t*>(&m_publicAddress);
        // Already in network order, so the four bytes are copied as they lie in memory. The reply
        // is 12 bytes long.
        answer.insert(answer.end(), address, address + 4);
        return answer;
    }
    if ((op != 1 && op != 2) || size != 12)
        return answer;
    const std::string protocol = op == 1 ? "UDP" : "TCP";
    const uint16_t privatePort = Get16(request + 4);
    const uint32_t lifetime = Get32(request + 8);
    m_requests.push_back("map " + protocol + " " + std::to_string(privatePort) + " lifetime " +
                         std::to_string(lifetime));
    // The lock is held until Answer returns, so a woken waiter that takes it finds the table below
    // already updated.
    m_changed.notify_all();
    if (m_silent)
        return answer;
    answer = {0, static_cast<uint8_t>(128 + op)};
    uint16_t publicPort = 0;
    uint32_t granted = 0;
    // A refusal applies to new mappings and renewals, not to removals (lifetime 0). Refused
    // requests leave the table as it was and answer outside port 0 and lifetime 0.
    if (lifetime != 0 && m_refusal != 0) {
        Put16(answer, m_refusal);
    } else {
        Put16(answer, 0);
        if (lifetime == 0) {
            m_mappings.erase({protocol, privatePort});
        } else {
            // The sum wraps at 65536. With offset 1000, private port 10300 gets 11300.
            publicPort = static_cast<uint16_t>(privatePort + m_portOffset);
            // A request for 3600 s under a limit of 1 is granted 1 s; a renewal overwrites the
            // entry of the same protocol and port.
            granted = std::min(lifetime, m_maxLifetime);
            m_mappings[{protocol, privatePort}] = {publicPort, granted};
        }
    }
    Put32(answer, epoch);
    Put16(answer, privatePort);
    Put16(answer, publicPort);
    Put32(answer, granted);
    return answer;
}

} // namespace parlavox::test
