// Relay throughput and latency of the server against a plain loop in a process of its own.
//
// 100 users log in to an in-process server on 127.0.0.1 and stay in one channel. Sender threads
// send SOUND_VOICE_FORWARD datagrams from every user's registered socket to every other user as
// fast as they can; receiver threads count what reaches the users. The same load, from the same
// sockets, goes to a plain loop in a child process (one recv, one sendto to the user its bytes 4
// and 5 name), rounds alternating, and the ratio of the delivered rates is printed per round and
// as the median. This runs with 1, 2 and 4 relay threads (one server each). Then the added
// latency of one relay hop: while the load goes out evenly, in pairs, at half the rate the
// one-thread server delivered, two more users send a stamped datagram every millisecond through
// the server and the plain loop; median and 99th percentile of send to receive.
//
// With --sealed 1, each configuration also alternates rounds of plain and of sealed forwards
// (type 7, 172 bytes, relayed unopened as 6) to the same server, and prints their ratio; with
// --cpu-rates, the two sides compared are then the server with plain and with sealed forwards.
//
// With --cpu-rates, instead: the CPU time per datagram of the server (its threads: the relay
// threads and the server thread, not the bench's own) and of the plain loop (its process), with
// the load paced at each rate (0: as fast as the senders can), rounds alternating between the
// two, and one hop's latency meanwhile; the server runs --cpu-threads relay threads (0: its
// default). With --busy-receivers 1 the counting threads poll without sleeping.
//
// Usage: server_relay_bench [--users N] [--seconds S] [--rounds R] [--threads 1,2,4] [--sealed 1]
//        server_relay_bench --cpu-rates 10000,50000,0 [--cpu-threads T] [--busy-receivers 1] [--users N]
//        [--seconds S] [--rounds R]

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "protocol/Commands.h"
#include "protocol/Datagram.h"
#include "protocol/LineFields.h"
#include "security/VoiceSeal.h"
#include "server/ServerSoundSocket.h"
#include "server/ServerThread.h"

namespace {

using namespace parlavox;
using Clock = std::chrono::steady_clock;

constexpr int kSenderThreads = 4;
constexpr int kReceiverThreads = 4;
constexpr unsigned kSendBatch = 32;
// At a set rate the load goes out in small batches at even intervals, as many talkers' voice
// does; large batches would queue up before the relay and be measured as its latency.
constexpr unsigned kPacedBatch = 2;

// With --busy-receivers 1 the counting threads never sleep: a datagram sent to a user then wakes
// nobody, as to a client on another machine, whose wake-up the server's CPU does not pay; on the
// loop-back, a sender pays the wake-up of a sleeping receiver.
bool g_busyReceivers = false;

// Room for a sealed datagram too.
constexpr std::size_t kLongestDatagram = SEALED_DATAGRAM_SIZE;

// The bench's own threads, whose CPU time is not the server's.
std::mutex g_benchThreadsLock;
std::set<pid_t> g_benchThreads;

void CountAsBench()
{
    const std::lock_guard lock(g_benchThreadsLock);
    g_benchThreads.insert(gettid());
}

// Nanoseconds a thread has run on a CPU (the first figure of its schedstat, exact to the
// nanosecond, unlike the clock ticks of stat).
uint64_t RunNanoseconds(const std::string& schedstat)
{
    std::ifstream file(schedstat);
    uint64_t nanoseconds = 0;
    file >> nanoseconds;
    return nanoseconds;
}

// The times a thread went to sleep of its own (voluntary_ctxt_switches of its status): each is
// a wake-up later.
uint64_t Sleeps(const std::string& status)
{
    std::ifstream file(status);
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stoull(line.substr(line.find(':') + 1));
    }
    return 0;
}

// CPU time and sleeps of a relaying side, read before and after a round.
struct CpuReading {
    double seconds = 0;
    uint64_t sleeps = 0;
};

void AddTask(const std::string& folder, CpuReading& reading)
{
    reading.seconds += static_cast<double>(RunNanoseconds(folder + "/schedstat")) / 1e9;
    reading.sleeps += Sleeps(folder + "/status");
}

// Every thread of this process that is not the bench's: the server's.
CpuReading ReadServerCpu(pid_t)
{
    std::set<pid_t> bench;
    {
        const std::lock_guard lock(g_benchThreadsLock);
        bench = g_benchThreads;
    }
    CpuReading reading;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return reading;
    while (const dirent* entry = readdir(tasks)) {
        const pid_t tid = static_cast<pid_t>(std::atol(entry->d_name));
        if (tid > 0 && bench.count(tid) == 0)
            AddTask("/proc/self/task/" + std::to_string(tid), reading);
    }
    closedir(tasks);
    return reading;
}

// The plain loop's process (one thread).
CpuReading ReadProcessCpu(pid_t pid)
{
    CpuReading reading;
    AddTask("/proc/" + std::to_string(pid), reading);
    return reading;
}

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

bool OpenSound(User& user)
{
    user.sound = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in local = Loopback(0);
    if (::bind(user.sound, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return false;
    const int size = 1 << 20;
    setsockopt(user.sound, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    user.soundPort = LocalPort(user.sound);
    return true;
}

// Logs the user in to one server, registering its sound socket there.
bool LogIn(User& user, uint16_t hostPort, uint16_t soundPort)
{
    user.control = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in server = Loopback(hostPort);
    if (::connect(user.control, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0)
        return false;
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
        CountAsBench();
        const int poller = epoll_create1(0);
        for (std::size_t i = begin; i < end; ++i) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = m_users[i].sound;
            epoll_ctl(poller, EPOLL_CTL_ADD, m_users[i].sound, &event);
        }
        std::vector<std::array<uint8_t, kLongestDatagram>> buffers(64);
        std::vector<iovec> vectors(64);
        std::vector<mmsghdr> headers(64);
        for (std::size_t i = 0; i < 64; ++i) {
            vectors[i] = {buffers[i].data(), kLongestDatagram};
            headers[i].msg_hdr = msghdr{};
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        epoll_event events[64];
        while (m_running) {
            const int ready = epoll_wait(poller, events, 64, g_busyReceivers ? 0 : 50);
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

// Sends forward datagrams from every user to the others, addressed to `port`; `sealed`: sealed
// forwards (sealed once per sender, the recipient written into each, as the relay reads only
// the header).
class CSenders {
public:
    explicit CSenders(const std::vector<User>& users, bool sealed = false) : m_users(users), m_sealed(sealed)
    {
    }

    // `rate`: datagrams per second of all senders together; 0: as fast as they can.
    void Start(uint16_t port, double rate = 0)
    {
        m_running = true;
        m_batch = rate > 0 ? kPacedBatch : kSendBatch;
        m_interval = std::chrono::duration<double>(rate > 0 ? kSenderThreads * m_batch / rate : 0.0);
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
        CountAsBench();
        if (m_interval.count() > 0)
            prctl(PR_SET_TIMERSLACK, 1000UL); // wake within a microsecond of each interval
        const sockaddr_in target = Loopback(port);
        const std::vector<uint8_t> payload(120, 0x5a);
        std::vector<SoundDatagram> datagrams(kSendBatch);
        std::vector<SealedDatagram> sealedDatagrams(kSendBatch);
        std::vector<SealedDatagram> sealedOf(end - begin);
        for (std::size_t i = begin; i < end; ++i) {
            CVoiceSealer sealer(m_users[i].id);
            sealer.SetKey(1, VoiceKey{});
            sealedOf[i - begin] = sealer.Seal(payload).value_or(SealedDatagram{});
        }
        std::vector<iovec> vectors(kSendBatch);
        std::vector<mmsghdr> headers(kSendBatch);
        uint16_t packet = 0;
        std::size_t next = 1;
        auto due = Clock::now();
        while (m_running) {
            for (std::size_t i = begin; i < end && m_running; ++i) {
                unsigned filled = 0;
                while (filled < m_batch) {
                    const User& to = m_users[(i + next++) % m_users.size()];
                    if (to.id == m_users[i].id)
                        continue;
                    const unsigned b = filled++;
                    if (m_sealed) {
                        sealedDatagrams[b] = sealedOf[i - begin];
                        MakeSealedForward(sealedDatagrams[b], to.id);
                        vectors[b] = {sealedDatagrams[b].data(), SEALED_DATAGRAM_SIZE};
                    } else {
                        datagrams[b] = BuildVoiceForwardDatagram(m_users[i].id, to.id, packet++, payload);
                        vectors[b] = {datagrams[b].data(), DATAGRAM_SIZE};
                    }
                    headers[b].msg_hdr = msghdr{};
                    headers[b].msg_hdr.msg_name = const_cast<sockaddr_in*>(&target);
                    headers[b].msg_hdr.msg_namelen = sizeof target;
                    headers[b].msg_hdr.msg_iov = &vectors[b];
                    headers[b].msg_hdr.msg_iovlen = 1;
                }
                const int sent = sendmmsg(m_users[i].sound, headers.data(), m_batch, MSG_DONTWAIT);
                if (sent > 0)
                    m_sent.fetch_add(static_cast<uint64_t>(sent), std::memory_order_relaxed);
                if (m_interval.count() > 0) {
                    due += std::chrono::duration_cast<Clock::duration>(m_interval);
                    std::this_thread::sleep_until(due);
                }
            }
        }
    }

    const std::vector<User>& m_users;
    std::atomic<bool> m_running{false};
    std::atomic<uint64_t> m_sent{0};
    std::vector<std::thread> m_threads;
    std::chrono::duration<double> m_interval{};
    unsigned m_batch = kSendBatch;
    const bool m_sealed;

public:
    uint64_t Sent() const { return m_sent.load(std::memory_order_relaxed); }
};

// The plain loop: receive one datagram, send it on to the user its bytes 4 and 5 name, in a
// child process of its own (as a server runs), forked before any thread is started.
class CPlainLoopProcess {
public:
    // `ports[id]`: the sound port of user `id`.
    explicit CPlainLoopProcess(const std::vector<uint16_t>& ports)
    {
        m_socket = ::socket(AF_INET, SOCK_DGRAM, 0);
        const sockaddr_in local = Loopback(0);
        ::bind(m_socket, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        const int size = 4 * 1024 * 1024;
        setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        m_port = LocalPort(m_socket);
        m_child = ::fork();
        if (m_child == 0) {
            alarm(3600); // ends by itself if the bench dies without killing it
            Run(ports);
        }
    }
    ~CPlainLoopProcess()
    {
        if (m_child > 0) {
            ::kill(m_child, SIGKILL);
            ::waitpid(m_child, nullptr, 0);
        }
        ::close(m_socket);
    }
    bool Started() const { return m_child > 0; }
    pid_t Pid() const { return m_child; }
    uint16_t Port() const { return m_port; }

private:
    [[noreturn]] void Run(const std::vector<uint16_t>& ports)
    {
        std::vector<sockaddr_in> targets(65536);
        for (std::size_t id = 0; id < ports.size(); ++id)
            targets[id] = Loopback(ports[id]);
        uint8_t buffer[DATAGRAM_SIZE];
        for (;;) {
            if (::recv(m_socket, buffer, sizeof buffer, 0) != DATAGRAM_SIZE)
                continue;
            const sockaddr_in& to = targets[static_cast<std::size_t>(buffer[4] | (buffer[5] << 8))];
            ::sendto(m_socket, buffer, sizeof buffer, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
    }

    int m_socket = -1;
    uint16_t m_port = 0;
    pid_t m_child = -1;
};

struct Rates {
    double offered = 0;   // sent by the users
    double delivered = 0; // reached the users
    double relayed = 0;   // sent on by the server, as it counts them
};

Rates Measure(const std::vector<User>& users, uint16_t port, double seconds,
              const CServerThread* server = nullptr, bool sealed = false)
{
    CCounters counters(users);
    CSenders senders(users, sealed);
    counters.Start();
    senders.Start(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // warm up
    const uint64_t before = counters.Count();
    const uint64_t sentBefore = senders.Sent();
    const uint64_t relayedBefore = server != nullptr ? server->Core().GetStats().relayedDatagrams : 0;
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const uint64_t after = counters.Count();
    const uint64_t sentAfter = senders.Sent();
    const uint64_t relayedAfter = server != nullptr ? server->Core().GetStats().relayedDatagrams : 0;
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

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1,
                           static_cast<std::size_t>(fraction * static_cast<double>(values.size())))];
}

// Sends a datagram stamped with the send time from `probe` to `listener` through `port` about
// every millisecond for `seconds`; the time from send to receive of each that came back, in µs.
// The pause after each varies (0.5 to 1.5 ms), so that the probe does not fall into step with a
// relay that wakes at a steady period and measure only one phase of its wait.
std::vector<double> ProbeHops(const User& probe, const User& listener, uint16_t port, double seconds)
{
    std::vector<double> microseconds;
    const sockaddr_in target = Loopback(port);
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    uint16_t packet = 0;
    std::minstd_rand pauses(12345);
    std::uniform_int_distribution<int> pause(500, 1500);
    while (Clock::now() < end) {
        std::array<uint8_t, 8> stamp{};
        const int64_t sentAt = Clock::now().time_since_epoch().count();
        std::memcpy(stamp.data(), &sentAt, sizeof sentAt); // the plain loop sends it on unchanged
        const SoundDatagram datagram = BuildVoiceForwardDatagram(probe.id, listener.id, packet++, stamp);
        ::sendto(probe.sound, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                 sizeof target);
        pollfd entry{listener.sound, POLLIN, 0};
        while (poll(&entry, 1, 20) > 0) {
            SoundDatagram received{};
            if (::recv(listener.sound, received.data(), received.size(), MSG_DONTWAIT) != DATAGRAM_SIZE)
                break;
            const int64_t arrivedAt = Clock::now().time_since_epoch().count();
            const auto read = ReadDatagram(received);
            if (!read || (read->type != SOUND_VOICE && read->type != SOUND_VOICE_FORWARD) ||
                read->payload.size() < sizeof(int64_t))
                continue;
            int64_t stamped = 0;
            std::memcpy(&stamped, read->payload.data(), sizeof stamped);
            microseconds.push_back(static_cast<double>(arrivedAt - stamped) / 1000.0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(pause(pauses)));
    }
    return microseconds;
}

struct Hops {
    std::vector<double> microseconds; // send to receive, one per probe that came back
    double loadDelivered = 0;         // what of the load reached its users meanwhile, per second
};

// One relay hop's latency under load: the probe's datagrams through `port` while `load` sends
// at `rate` per second.
Hops MeasureHops(const std::vector<User>& load, const User& probe, const User& listener, uint16_t port,
                 double rate, double seconds)
{
    CCounters counters(load);
    CSenders senders(load);
    counters.Start();
    senders.Start(port, rate);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Hops hops;
    const uint64_t loadBefore = counters.Count();
    const auto start = Clock::now();
    hops.microseconds = ProbeHops(probe, listener, port, seconds);
    hops.loadDelivered = static_cast<double>(counters.Count() - loadBefore) /
                         std::chrono::duration<double>(Clock::now() - start).count();
    senders.Stop();
    counters.Stop();
    return hops;
}

struct CpuRound {
    double delivered = 0;       // of the load, reached its users, per second
    double relayed = 0;         // sent on by the server, as it counts them, per second
    double cpuPerSecond = 0;    // CPU seconds of the relaying side per second
    double sleepsPerSecond = 0; // of the relaying side: its wake-ups
    std::vector<double> hops;
};

// The load paced at `rate` (0: as fast as the senders can) through `port`, with the CPU time of
// the relaying side (`cpu`) read before and after; at a set rate the probe measures one hop
// meanwhile (its datagram a millisecond adds to the load).
CpuRound MeasureCpu(const std::vector<User>& load, const User& probe, const User& listener, uint16_t port,
                    double rate, double seconds, CpuReading (*cpu)(pid_t), pid_t pid,
                    const CServerThread* server, bool sealed = false)
{
    CCounters counters(load);
    CSenders senders(load, sealed);
    counters.Start();
    senders.Start(port, rate);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // warm up
    const uint64_t before = counters.Count();
    const uint64_t relayedBefore = server != nullptr ? server->Core().GetStats().relayedDatagrams : 0;
    const CpuReading cpuBefore = cpu(pid);
    const auto start = Clock::now();
    CpuRound round;
    if (rate > 0)
        round.hops = ProbeHops(probe, listener, port, seconds);
    else
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const CpuReading cpuAfter = cpu(pid);
    const uint64_t after = counters.Count();
    const uint64_t relayedAfter = server != nullptr ? server->Core().GetStats().relayedDatagrams : 0;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    senders.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let the queues drain
    counters.Stop();
    round.delivered = static_cast<double>(after - before) / elapsed;
    round.relayed = static_cast<double>(relayedAfter - relayedBefore) / elapsed;
    round.cpuPerSecond = (cpuAfter.seconds - cpuBefore.seconds) / elapsed;
    round.sleepsPerSecond = static_cast<double>(cpuAfter.sleeps - cpuBefore.sleeps) / elapsed;
    return round;
}

void CloseControls(std::vector<User>& users)
{
    for (User& user : users) {
        ::close(user.control);
        user.control = -1;
    }
}

// A server with `threads` relay threads that every user has logged in to.
std::unique_ptr<CServerThread> StartServer(int threads, std::vector<User>& users)
{
    ServerOptions options;
    options.relayThreads = threads;
    auto server = std::make_unique<CServerThread>(options);
    if (const Result<void> started = server->Core().Start("relay bench", "", 0, 0); !started) {
        std::fprintf(stderr, "%s\n", started.GetFailure().message.c_str());
        return nullptr;
    }
    for (std::size_t i = 0; i < users.size(); ++i) {
        if (!LogIn(users[i], server->Core().GetHostPort(), server->Core().GetSoundPort()) ||
            users[i].id != i + 1) {
            std::fprintf(stderr, "login of user %zu failed (id %u)\n", i + 1, users[i].id);
            return nullptr;
        }
    }
    return server;
}

} // namespace

// Numbers from `low` to `high` separated by commas; false when the text is not such a list.
bool ParseList(const char* text, long low, long high, std::vector<long>& values)
{
    values.clear();
    for (const char* at = text; *at != '\0';) {
        char* next = nullptr;
        const long value = std::strtol(at, &next, 10);
        if (next == at || value < low || value > high)
            return false;
        values.push_back(value);
        at = *next == ',' ? next + 1 : next;
    }
    return !values.empty();
}

// The CPU time per datagram of the plain loop and of the server at each rate, rounds alternating.
void RunCpuRates(std::vector<User>& everybody, std::size_t userCount, const CPlainLoopProcess& plain,
                 const std::vector<long>& rates, int threads, int rounds, double seconds, bool sealed)
{
    auto server = StartServer(threads, everybody);
    if (!server)
        return;
    const std::vector<User> load(everybody.begin(),
                                 everybody.begin() + static_cast<std::ptrdiff_t>(userCount));
    const User& probe = everybody[userCount];
    const User& listener = everybody[userCount + 1];
    std::printf("CPU per datagram, %d relay thread(s); per round: delivered/s, CPU us and wake-ups per "
                "datagram, one hop median / p99 us\n",
                threads > 0 ? threads : CServerSoundSocket::DefaultThreadCount());
    for (const long rate : rates) {
        std::vector<double> plainCosts;
        std::vector<double> serverCosts;
        for (int round = 0; round < rounds; ++round) {
            // With `sealed` the first side is the server with plain forwards, the second the same
            // server with sealed ones.
            const CpuRound plainRound =
                sealed ? MeasureCpu(load, probe, listener, server->Core().GetSoundPort(),
                                    static_cast<double>(rate), seconds, ReadServerCpu, 0, server.get())
                       : MeasureCpu(load, probe, listener, plain.Port(), static_cast<double>(rate), seconds,
                                    ReadProcessCpu, plain.Pid(), nullptr);
            const CpuRound serverRound =
                MeasureCpu(load, probe, listener, server->Core().GetSoundPort(), static_cast<double>(rate),
                           seconds, ReadServerCpu, 0, server.get(), sealed);
            // Per datagram relayed: the plain loop's delivered ones, the server's own count.
            const double plainDatagrams = std::max(sealed ? plainRound.relayed : plainRound.delivered, 1.0);
            const double serverDatagrams = std::max(serverRound.relayed, 1.0);
            plainCosts.push_back(plainRound.cpuPerSecond / plainDatagrams * 1e6);
            serverCosts.push_back(serverRound.cpuPerSecond / serverDatagrams * 1e6);
            std::printf(
                "  rate %ld, round %d: plain loop %.0f/s, %.2f us, %.2f wake-ups (%.0f/s), hop %.1f / %.1f; "
                "server %.0f/s (%.0f relayed), %.2f us, %.2f wake-ups (%.0f/s), hop %.1f / %.1f\n",
                rate, round + 1, plainRound.delivered, plainCosts.back(),
                plainRound.sleepsPerSecond / plainDatagrams, plainRound.sleepsPerSecond,
                Median(plainRound.hops), Percentile(plainRound.hops, 0.99), serverRound.delivered,
                serverRound.relayed, serverCosts.back(), serverRound.sleepsPerSecond / serverDatagrams,
                serverRound.sleepsPerSecond, Median(serverRound.hops), Percentile(serverRound.hops, 0.99));
            std::fflush(stdout);
        }
        std::printf("rate %ld: median CPU per datagram: plain loop %.2f us, server %.2f us\n", rate,
                    Median(plainCosts), Median(serverCosts));
    }
    CloseControls(everybody);
    server->Core().Stop();
}

int main(int argc, char** argv)
{
    CountAsBench();
    int userCount = 100;
    double seconds = 3.0;
    int rounds = 3;
    std::vector<long> threadCounts{1, 2, 4};
    std::vector<long> cpuRates;
    int cpuThreads = 0;
    bool sealedRows = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--users")
            userCount = std::max(2, std::atoi(argv[i + 1]));
        else if (option == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (option == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--threads" && !ParseList(argv[i + 1], 1, 64, threadCounts))
            return std::fprintf(stderr, "--threads: counts from 1 to 64, separated by commas\n"), 2;
        else if (option == "--cpu-rates" && !ParseList(argv[i + 1], 0, 10000000, cpuRates))
            return std::fprintf(stderr, "--cpu-rates: datagrams per second (0: full), separated by commas\n"),
                   2;
        else if (option == "--busy-receivers")
            g_busyReceivers = std::atoi(argv[i + 1]) != 0;
        else if (option == "--sealed")
            sealedRows = std::atoi(argv[i + 1]) != 0;
        else if (option == "--cpu-threads")
            cpuThreads = std::clamp(std::atoi(argv[i + 1]), 0, 64);
    }
    RaiseOpenFilesLimit();

    // The load's users and the latency probe's two, with ids 1 to N + 2 on every server.
    std::vector<User> everybody(static_cast<std::size_t>(userCount) + 2);
    std::vector<uint16_t> ports(everybody.size() + 1);
    for (std::size_t i = 0; i < everybody.size(); ++i) {
        if (!OpenSound(everybody[i]))
            return std::fprintf(stderr, "no sound socket\n"), 1;
        everybody[i].id = static_cast<uint16_t>(i + 1);
        ports[i + 1] = everybody[i].soundPort;
    }
    const CPlainLoopProcess plain(ports);
    if (!plain.Started())
        return std::fprintf(stderr, "cannot fork the plain loop\n"), 1;

    std::printf(
        "%d users in one channel; plain loop in process of its own; %d alternating rounds of %.1f s\n",
        userCount, rounds, seconds);
    if (!cpuRates.empty()) {
        if (sealedRows)
            std::printf(
                "--sealed: \"plain loop\" below is the server relaying plain forwards, \"server\" the "
                "same server relaying sealed ones\n");
        RunCpuRates(everybody, static_cast<std::size_t>(userCount), plain, cpuRates, cpuThreads, rounds,
                    seconds, sealedRows);
        return 0;
    }
    double oneThreadRate = 0;
    for (const long count : threadCounts) {
        const int threads = static_cast<int>(count);
        std::vector<User>& users = everybody;
        auto server = StartServer(threads, users);
        if (!server)
            return 1;
        std::vector<User> load(users.begin(), users.begin() + userCount);
        std::vector<double> plainRates;
        std::vector<double> serverRates;
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round) {
            const Rates plainRound = Measure(load, plain.Port(), seconds);
            const Rates serverRound = Measure(load, server->Core().GetSoundPort(), seconds, server.get());
            plainRates.push_back(plainRound.delivered);
            serverRates.push_back(serverRound.delivered);
            ratios.push_back(serverRound.delivered / plainRound.delivered);
            std::printf("  %d relay thread(s), round %d: plain loop %.0f/s of %.0f/s offered; server %.0f/s "
                        "(%.0f/s relayed) of %.0f/s offered; ratio %.2f\n",
                        threads, round + 1, plainRound.delivered, plainRound.offered, serverRound.delivered,
                        serverRound.relayed, serverRound.offered, ratios.back());
        }
        std::printf("%d relay thread(s): median plain loop %.0f/s, server %.0f/s; median ratio %.2f\n",
                    threads, Median(plainRates), Median(serverRates), Median(ratios));
        std::fflush(stdout);
        if (sealedRows) {
            std::vector<double> plainForwards;
            std::vector<double> sealedForwards;
            std::vector<double> sealedRatios;
            for (int round = 0; round < rounds; ++round) {
                const Rates plainRound = Measure(load, server->Core().GetSoundPort(), seconds, server.get());
                const Rates sealedRound =
                    Measure(load, server->Core().GetSoundPort(), seconds, server.get(), true);
                plainForwards.push_back(plainRound.delivered);
                sealedForwards.push_back(sealedRound.delivered);
                sealedRatios.push_back(sealedRound.delivered / plainRound.delivered);
                std::printf("  %d relay thread(s), round %d: plain forwards %.0f/s, sealed forwards %.0f/s "
                            "(%.0f/s offered); sealed/plain %.3f\n",
                            threads, round + 1, plainRound.delivered, sealedRound.delivered,
                            sealedRound.offered, sealedRatios.back());
            }
            std::printf(
                "%d relay thread(s): median plain forwards %.0f/s, sealed %.0f/s; median sealed/plain "
                "%.3f\n",
                threads, Median(plainForwards), Median(sealedForwards), Median(sealedRatios));
            std::fflush(stdout);
        }
        const bool first = oneThreadRate == 0;
        if (first)
            oneThreadRate = Median(serverRates);
        if (first) {
            // Latency at half the rate the first configuration (one thread by default) delivered.
            const User& probe = users[static_cast<std::size_t>(userCount)];
            const User& listener = users[static_cast<std::size_t>(userCount) + 1];
            const double rate = oneThreadRate / 2;
            for (int round = 0; round < rounds; ++round) {
                const auto plainHops = MeasureHops(load, probe, listener, plain.Port(), rate, seconds);
                const auto serverHops =
                    MeasureHops(load, probe, listener, server->Core().GetSoundPort(), rate, seconds);
                std::printf("  one hop at %.0f/s, round %d: plain loop median %.1f us p99 %.1f us (%zu, load "
                            "%.0f/s); server median %.1f us p99 %.1f us (%zu, load %.0f/s)\n",
                            rate, round + 1, Median(plainHops.microseconds),
                            Percentile(plainHops.microseconds, 0.99), plainHops.microseconds.size(),
                            plainHops.loadDelivered, Median(serverHops.microseconds),
                            Percentile(serverHops.microseconds, 0.99), serverHops.microseconds.size(),
                            serverHops.loadDelivered);
            }
        }
        CloseControls(users);
        server->Core().Stop();
    }
    return 0;
}
