// Sound registrations arriving together: a crowd that registers right after its welcome, and
// a connection that floods registrations without ever logging in. Every honest registration is
// taken at its first datagram, none waits for the client's retry.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "ServerFixture.h"

namespace parlavox::test {
namespace {

// One UDP socket on 127.0.0.1 that sends a burst of datagrams in as few system calls as the
// system allows, so that they reach the server's queue together as a storm's do, and receives
// the answers to all of them (the receive queue holds them all).
class CBurstSocket {
public:
    CBurstSocket()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int size = 4 * 1024 * 1024;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == 0)
            m_open = true;
    }
    ~CBurstSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CBurstSocket(const CBurstSocket&) = delete;
    CBurstSocket& operator=(const CBurstSocket&) = delete;

    bool IsOpen() const { return m_open; }

    bool Send(std::vector<SoundDatagram>& burst, uint16_t port)
    {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::vector<iovec> vectors(burst.size());
        std::vector<mmsghdr> headers(burst.size());
        for (std::size_t i = 0; i < burst.size(); ++i) {
            vectors[i] = {burst[i].data(), burst[i].size()};
            headers[i].msg_hdr = msghdr{};
            headers[i].msg_hdr.msg_name = &target;
            headers[i].msg_hdr.msg_namelen = sizeof target;
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        for (std::size_t next = 0; next < burst.size();) {
            const auto count = static_cast<unsigned>(std::min<std::size_t>(burst.size() - next, 1024));
            const int sent = ::sendmmsg(m_fd, &headers[next], count, 0);
            if (sent <= 0)
                return false;
            next += static_cast<std::size_t>(sent);
        }
        return true;
    }

    // The ids of `expected` whose acknowledgement arrives before all have or the deadline passes.
    std::set<int32_t> Acknowledged(const std::set<int32_t>& expected)
    {
        std::set<int32_t> acknowledged;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (acknowledged.size() < expected.size()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd entry{m_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
                break;
            SoundDatagram datagram{};
            if (::recv(m_fd, datagram.data(), datagram.size(), 0) != static_cast<ssize_t>(datagram.size()))
                continue;
            const auto packet = ReadDatagram(datagram);
            if (packet && packet->type == SOUND_REGISTER_ACK && expected.count(packet->userId) != 0)
                acknowledged.insert(packet->userId);
        }
        return acknowledged;
    }

private:
    int m_fd = -1;
    bool m_open = false;
};

struct BurstCase {
    const char* name;
    int floodDatagrams; // registrations of one connection that never logs in, sent first
    int newcomers;      // then one registration of each newcomer
};

// One relay thread: the burst reaches one socket in the order it was sent, the flood first.
class RegistrationBurstTest : public ServerTest, public ::testing::WithParamInterface<BurstCase> {
protected:
    void SetUp() override
    {
        limits.relayThreads = 1;
        StartServer(FastTiming());
    }
};

TEST_P(RegistrationBurstTest, EveryNewcomerIsAcknowledgedAtItsFirstDatagram)
{
    const BurstCase& burstCase = GetParam();
    auto flooder = Welcomed();
    std::vector<std::unique_ptr<CRawClient>> newcomers;
    std::set<int32_t> expected;
    for (int i = 0; i < burstCase.newcomers; ++i) {
        newcomers.push_back(Welcomed());
        expected.insert(newcomers.back()->Id());
    }
    // Before a login the server takes a registration from any port of the connection's
    // address, so one socket can send the whole burst.
    std::vector<SoundDatagram> burst(static_cast<std::size_t>(burstCase.floodDatagrams),
                                     BuildRegisterDatagram(static_cast<uint16_t>(flooder->Id())));
    for (const auto& newcomer : newcomers)
        burst.push_back(BuildRegisterDatagram(static_cast<uint16_t>(newcomer->Id())));
    CBurstSocket socket;
    ASSERT_TRUE(socket.IsOpen());
    ASSERT_TRUE(socket.Send(burst, soundPort));
    EXPECT_EQ(socket.Acknowledged(expected), expected);
}

INSTANTIATE_TEST_SUITE_P(Registrations, RegistrationBurstTest,
                         ::testing::Values(BurstCase{"CrowdRightAfterItsWelcome", 0, 200},
                                           BurstCase{"NewcomersBehindAFloodFromOneConnection", 2000, 4}),
                         [](const ::testing::TestParamInfo<BurstCase>& row) { return row.param.name; });

} // namespace
} // namespace parlavox::test
