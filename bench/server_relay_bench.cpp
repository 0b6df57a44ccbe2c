// Relay throughput of the server against the physical limit of this machine.
//
// 100 users log in to an in-process server on 127.0.0.1 and stay in one channel. Sender threads
// send SOUND_VOICE_FORWARD datagrams from every user's registered socket to every other user as
// fast as they can; receiver threads count what reaches the users. The same load is then sent
// to a raw loop that only receives a 150-byte datagram and sends it on to its recipient. Both
// run on one thread; the figure is delivered datagrams per second, and the ratio of the two.
//
// Usage: server_relay_bench [--users N] [--seconds S] [--rounds R]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "protocol/Commands.h"
#include "protocol/Datagram.h"
#include "protocol/LineFields.h"
#include "server/ServerThread.h"

namespace {

using namespace parlavox;
using Clock = std::chrono::steady_clock;

constexpr int kSenderThreads = 4;
constexpr int kReceiverThreads = 4;
constexpr unsigned kSendBatch = 32;

void RaiseOpenFilesLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

uint16_t LocalPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

bool SendAll(int fd, const std::string& text)
{
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Reads lines until one starting with `word`; false after 10 s or on the end of the stream.
bool ReadUntil(int fd, std::string& buffer, const std::string& word, std::string* found = nullptr)
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::size_t lf;
        while ((lf = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, lf + 1);
            buffer.erase(0, lf + 1);
            if (line.compare(0, word.size(), word) == 0) {
                if (found != nullptr)
                    *found = line;
                return true;
            }
        }
        pollfd entry{fd, POLLIN, 0};
        if (Clock::now() > deadline || poll(&entry, 1, 100) < 0)
            return false;
        if ((entry.revents & POLLIN) == 0)
            continue;
        char chunk[65536];
        const ssize_t count = ::recv(fd, chunk, sizeof chunk, 0);
        if (count <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(count));
    }
}

struct User {
    int control = -1;
    int sound = -1;
    uint16_t id = 0;
    uint16_t soundPort = 0;
};

bool LogIn(User& user, uint16_t hostPort, uint16_t soundPort)
{
    user.control = ::socket(AF_INET, SOCK_STREAM, 0);
    user.sound = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in server = Loopback(hostPort);
    const sockaddr_in local = Loopback(0);
    if (::connect(user.control, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 ||
        ::bind(user.sound, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return false;
    user.soundPort = LocalPort(user.sound);
    std::string buffer;
    std::string welcome;
    if (!ReadUntil(user.control, buffer, "welcome", &welcome))
        return false;
    int32_t id = 0;
    GetIntField(welcome, "id", id);
    user.id = static_cast<uint16_t>(id);
    if (!SendAll(user.control, BuildProtocol()))
        return false;
    const SoundDatagram registration = BuildRegisterDatagram(user.id);
    const sockaddr_in sound = Loopback(soundPort);
    for (int attempt = 0;; ++attempt) {
        if (attempt == 20)
            return false;
        ::sendto(user.sound, registration.data(), registration.size(), 0,
                 reinterpret_cast<const sockaddr*>(&sound), sizeof sound);
        pollfd entry{user.sound, POLLIN, 0};
        if (poll(&entry, 1, 500) > 0) {
            SoundDatagram ack{};
            if (::recv(user.sound, ack.data(), ack.size(), 0) == DATAGRAM_SIZE &&
                ack[0] == SOUND_REGISTER_ACK)
                break;
        }
    }
    return SendAll(user.control, BuildConnect("bench", "", 1, 320, 20, 6)) &&
           ReadUntil(user.control, buffer, "accepted");
}

// Receives what one relay sends on; the counting side of both runs.
class CCounters {
public:
    explicit CCounters(const std::vector<User>& users) : m_users(users) {}

    void Start()
    {
        m_running = true;
        const std::size_t slice = (m_users.size() + kReceiverThreads - 1) / kReceiverThreads;
        for (int t = 0; t < kReceiverThreads; ++t) {
            const std::size_t begin = std::min(m_users.size(), t * slice);
            const std::size_t end = std::min(m_users.size(), begin + slice);
            m_threads.emplace_back([this, begin, end] { Receive(begin, end); });
        }
    }
    void Stop()
    {
        m_running = false;
        for (auto& thread : m_threads)
            thread.join();
        m_threads.clear();
    }
    uint64_t Count() const { return m_count.load(std::memory_order_relaxed); }

private:
    void Receive(std::size_t begin, std::size_t end)
    {
        const int poller = epoll_create1(0);
        for (std::size_t i = begin; i < end; ++i) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = m_users[i].sound;
            epoll_ctl(poller, EPOLL_CTL_ADD, m_users[i].sound, &event);
        }
        std::vector<std::array<uint8_t, DATAGRAM_SIZE>> buffers(64);
        std::vector<iovec> vectors(64);
        std::vector<mmsghdr> headers(64);
        for (std::size_t i = 0; i < 64; ++i) {
            vectors[i] = {buffers[i].data(), DATAGRAM_SIZE};
            headers[i].msg_hdr = msghdr{};
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        epoll_event events[64];
        while (m_running) {
            const int ready = epoll_wait(poller, events, 64, 50);
            for (int e = 0; e < ready; ++e) {
                for (;;) {
                    const int got = recvmmsg(events[e].data.fd, headers.data(), 64, MSG_DONTWAIT, nullptr);
                    if (got <= 0)
                        break;
                    m_count.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
                }
            }
        }
        ::close(poller);
    }

    const std::vector<User>& m_users;
    std::atomic<bool> m_running{false};
    std::atomic<uint64_t> m_count{0};
    std::vector<std::thread> m_threads;
};

// Sends forward datagrams from every user to the others, addressed to `port`.
class CSenders {
public:
    explicit CSenders(const std::vector<User>& users) : m_users(users) {}

    void Start(uint16_t port)
    {
        m_running = true;
        const std::size_t slice = (m_users.size() + kSenderThreads - 1) / kSenderThreads;
        for (int t = 0; t < kSenderThreads; ++t) {
            const std::size_t begin = std::min(m_users.size(), t * slice);
            const std::size_t end = std::min(m_users.size(), begin + slice);
            m_threads.emplace_back([this, begin, end, port] { Send(begin, end, port); });
        }
    }
    void Stop()
    {
        m_running = false;
        for (auto& thread : m_threads)
            thread.join();
        m_threads.clear();
    }

private:
    void Send(std::size_t begin, std::size_t end, uint16_t port)
    {
        const sockaddr_in target = Loopback(port);
        const std::vector<uint8_t> payload(120, 0x5a);
        std::vector<SoundDatagram> datagrams(kSendBatch);
        std::vector<iovec> vectors(kSendBatch);
        std::vector<mmsghdr> headers(kSendBatch);
        uint16_t packet = 0;
        std::size_t next = 1;
        while (m_running) {
            for (std::size_t i = begin; i < end && m_running; ++i) {
                for (unsigned b = 0; b < kSendBatch; ++b) {
                    const User& to = m_users[(i + next++) % m_users.size()];
                    if (to.id == m_users[i].id)
                        continue;
                    datagrams[b] = BuildVoiceForwardDatagram(m_users[i].id, to.id, packet++, payload);
                    vectors[b] = {datagrams[b].data(), DATAGRAM_SIZE};
                    headers[b].msg_hdr = msghdr{};
                    headers[b].msg_hdr.msg_name = const_cast<sockaddr_in*>(&target);
                    headers[b].msg_hdr.msg_namelen = sizeof target;
                    headers[b].msg_hdr.msg_iov = &vectors[b];
                    headers[b].msg_hdr.msg_iovlen = 1;
                }
                const int sent = sendmmsg(m_users[i].sound, headers.data(), kSendBatch, MSG_DONTWAIT);
                if (sent > 0)
                    m_sent.fetch_add(static_cast<uint64_t>(sent), std::memory_order_relaxed);
            }
        }
    }

    const std::vector<User>& m_users;
    std::atomic<bool> m_running{false};
    std::atomic<uint64_t> m_sent{0};
    std::vector<std::thread> m_threads;

public:
    uint64_t Sent() const { return m_sent.load(std::memory_order_relaxed); }
};

// The physical limit: receive one datagram, send it on to the user its bytes 4 and 5 name.
class CRawLoop {
public:
    explicit CRawLoop(const std::vector<User>& users)
    {
        m_socket = ::socket(AF_INET, SOCK_DGRAM, 0);
        const sockaddr_in local = Loopback(0);
        ::bind(m_socket, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        const int size = 4 * 1024 * 1024;
        setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        timeval wait{0, 100000};
        setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        m_targets.resize(65536);
        for (const User& user : users)
            m_targets[user.id] = Loopback(user.soundPort);
        m_thread = std::thread([this] { Run(); });
    }
    ~CRawLoop()
    {
        m_running = false;
        m_thread.join();
        ::close(m_socket);
    }
    uint16_t Port() const { return LocalPort(m_socket); }

private:
    void Run()
    {
        uint8_t buffer[DATAGRAM_SIZE];
        while (m_running) {
            if (::recv(m_socket, buffer, sizeof buffer, 0) != DATAGRAM_SIZE)
                continue;
            const sockaddr_in& to = m_targets[static_cast<std::size_t>(buffer[4] | (buffer[5] << 8))];
            ::sendto(m_socket, buffer, sizeof buffer, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
    }

    int m_socket = -1;
    std::vector<sockaddr_in> m_targets;
    std::atomic<bool> m_running{true};
    std::thread m_thread;
};

struct Rates {
    double offered = 0;   // sent by the users
    double delivered = 0; // reached the users
    double relayed = 0;   // sent on by the server, as it counts them
};

Rates Measure(const std::vector<User>& users, uint16_t port, double seconds,
              const CServerThread* server = nullptr)
{
    CCounters counters(users);
    CSenders senders(users);
    counters.Start();
    senders.Start(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // warm up
    const uint64_t before = counters.Count();
    const uint64_t sentBefore = senders.Sent();
    const uint64_t relayedBefore = server != nullptr ? server->GetStats().relayedDatagrams : 0;
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const uint64_t after = counters.Count();
    const uint64_t sentAfter = senders.Sent();
    const uint64_t relayedAfter = server != nullptr ? server->GetStats().relayedDatagrams : 0;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    senders.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let the queues drain
    counters.Stop();
    Rates rates;
    rates.offered = static_cast<double>(sentAfter - sentBefore) / elapsed;
    rates.delivered = static_cast<double>(after - before) / elapsed;
    rates.relayed = static_cast<double>(relayedAfter - relayedBefore) / elapsed;
    return rates;
}

} // namespace

int main(int argc, char** argv)
{
    int userCount = 100;
    double seconds = 3.0;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--users")
            userCount = std::atoi(argv[i + 1]);
        else if (option == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (option == "--rounds")
            rounds = std::atoi(argv[i + 1]);
    }
    RaiseOpenFilesLimit();

    CServerThread server;
    if (!server.Start("relay bench", "", 0, 0)) {
        std::fprintf(stderr, "%s\n", server.GetStartError().c_str());
        return 1;
    }
    std::vector<User> users(static_cast<std::size_t>(userCount));
    for (User& user : users) {
        if (!LogIn(user, server.GetHostPort(), server.GetSoundPort())) {
            std::fprintf(stderr, "login failed\n");
            return 1;
        }
    }
    std::printf("%d users logged in, all in the root channel\n", userCount);

    CRawLoop raw(users);
    std::vector<double> rawRates;
    std::vector<double> serverRates;
    std::vector<double> countedRates;
    for (int round = 0; round < rounds; ++round) {
        const Rates rawRound = Measure(users, raw.Port(), seconds);
        const Rates serverRound = Measure(users, server.GetSoundPort(), seconds, &server);
        rawRates.push_back(rawRound.delivered);
        serverRates.push_back(serverRound.delivered);
        countedRates.push_back(serverRound.relayed);
        std::printf("round %d: raw loop %.0f/s delivered of %.0f/s offered; server %.0f/s delivered (%.0f/s "
                    "relayed) of %.0f/s offered\n",
                    round + 1, rawRound.delivered, rawRound.offered, serverRound.delivered,
                    serverRound.relayed, serverRound.offered);
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double rawMedian = median(rawRates);
    const double serverMedian = median(serverRates);
    std::printf("median: raw loop %.0f/s, server relay %.0f/s delivered, %.0f/s relayed; ratio %.2f (target "
                ">= 0.80)\n",
                rawMedian, serverMedian, median(countedRates), serverMedian / rawMedian);

    for (User& user : users) {
        ::close(user.control);
        ::close(user.sound);
    }
    server.Stop();
    return 0;
}
