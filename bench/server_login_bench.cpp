// Login storms against the parlavox-server program.
//
// For each size asked (default 1000, 5000 and 10000 users) it starts parlavox-server (next to
// this program, or --server) on ports the system picks and lets that many clients connect at
// once; each registers its sound socket, logs in and joins one of the channels (20 users each
// while the server's 256 channels suffice, 250 channels beyond). The clients run in child
// processes of --per-process clients each, so that the descriptors suffice (two per client).
// Per storm it prints the time until every client is in its channel, the server's CPU time
// over the storm, its resident memory per user (VmRSS after minus before, over the users), the
// clients that never got in (no welcome, or not in their channel within the time limit), the
// lines, bytes and reads per client, and time and CPU against the first storm of the same round.
// With --all-users yes every client asks for everyone in view (the allusers extension) and is
// told where every other user is; with both, each size is stormed plain and then so, in the
// same round, for the cost of it.
//
// Usage: server_login_bench [--clients 1000,5000,10000] [--per-channel 20] [--rounds R]
//                           [--per-process 2500] [--threads T] [--limit SECONDS]
//                           [--all-users no|yes|both] [--tls no|yes|both] [--server PATH]
//                           [--server-log FILE]
// With --tls yes every client switches its control connection to TLS (starttls and a full
// TLS 1.3 handshake) before protocol; with both each size is stormed plain and then so, and the
// TLS line is followed by the server's CPU per user that the handshakes added. The server keeps
// its key in a temporary state folder.

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/Commands.h"
#include "protocol/Datagram.h"
#include "protocol/LineFields.h"
#include "security/TlsContext.h"

extern char** environ;

namespace {

using namespace parlavox;
using Clock = std::chrono::steady_clock;

// The server's bound on channels below the root, less a few.
constexpr int kMostChannels = 250;

void RaiseOpenFilesLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::string ServerBinaryBesideThis()
{
    char self[4096] = "";
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, length > 0 ? static_cast<std::size_t>(length) : 0);
    return path.substr(0, path.rfind('/') + 1) + "parlavox-server";
}

// CPU seconds the process has used (user + system, all its threads).
double CpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long user = 0, system = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            user = std::stoul(field);
        if (i == 15) {
            system = std::stoul(field);
            break;
        }
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds of the child processes waited for so far (the client processes).
double ChildrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long ResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

// The server as a child process; its log goes to `logPath`.
struct ServerProcess {
    pid_t pid = -1;
    uint16_t hostPort = 0;
    uint16_t soundPort = 0;

    bool Start(std::string binary, const std::string& logPath)
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string a1 = "--host-port", a2 = "0", a3 = "--sound-port", a4 = "0";
        char* argv[] = {binary.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
        const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            std::fprintf(stderr, "cannot run %s\n", binary.c_str());
            ::close(out[0]);
            return false;
        }
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        std::smatch match;
        if (!std::regex_search(line, match, std::regex("TCP port ([0-9]+) and UDP port ([0-9]+)")))
            return false;
        hostPort = static_cast<uint16_t>(std::stoi(match[1]));
        soundPort = static_cast<uint16_t>(std::stoi(match[2]));
        return true;
    }

    void Stop()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};

// What one client process counted; sent to the parent through a pipe.
struct ProcessReport {
    int done = 0;        // in their channels
    int failed = 0;      // the connection failed or was closed
    int noWelcome = 0;   // never got a welcome
    long lines = 0;      // lines received by all its clients
    long rootLines = 0;  // of them, adduser and removeuser of the root channel
    long rootMicros = 0; // from accepted to joined, all clients together
    long reads = 0;      // reads that returned bytes
    int retried = 0;     // sound registrations sent again after 500 ms without an answer
    long bytes = 0;      // received by all its clients
    long presence = 0;   // presence lines received
};

struct Counters {
    std::atomic<int> done{0};
    std::atomic<int> failed{0};
    std::atomic<long> lines{0};
    std::atomic<long> rootLines{0};
    std::atomic<long> rootMicros{0};
    std::atomic<long> reads{0};
    std::atomic<int> retried{0};
    std::atomic<long> bytes{0};
    std::atomic<long> presence{0};
};

// One client: connect, welcome, protocol, registration (retried), connect, join; then it keeps
// reading so that the server never has to queue for it.
class CStormClient : public std::enable_shared_from_this<CStormClient> {
public:
    CStormClient(asio::io_context& io, Counters& counters, uint16_t hostPort, uint16_t soundPort,
                 std::string channel, bool allUsers, asio::ssl::context* tls)
        : m_control(io), m_sound(io), m_timer(io), m_counters(counters), m_hostPort(hostPort),
          m_soundPort(soundPort), m_channel(std::move(channel)), m_allUsers(allUsers), m_tlsContext(tls)
    {
    }

    void Start()
    {
        m_control.async_connect({asio::ip::address_v4::loopback(), m_hostPort},
                                [self = shared_from_this()](const std::error_code& error) {
                                    if (error)
                                        return self->Fail();
                                    self->ReadLine();
                                });
    }

    bool GotWelcome() const { return m_welcomed; }

private:
    enum class Stage { Welcome, StartTls, Accepted, Joined, Done, Failed };

    void Fail()
    {
        if (m_stage != Stage::Done && m_stage != Stage::Failed) {
            m_stage = Stage::Failed;
            ++m_counters.failed;
        }
    }

    // One write at a time: a TLS stream takes no second write while one is under way.
    void Send(std::string line)
    {
        m_outbox.push_back(std::move(line));
        if (!m_writing)
            WriteNext();
    }

    void WriteNext()
    {
        m_writing = !m_outbox.empty();
        if (!m_writing)
            return;
        m_written = std::move(m_outbox.front());
        m_outbox.pop_front();
        auto next = [self = shared_from_this()](const std::error_code& error, std::size_t) {
            if (!error)
                self->WriteNext();
        };
        if (m_tls)
            asio::async_write(*m_tls, asio::buffer(m_written), std::move(next));
        else
            asio::async_write(m_control, asio::buffer(m_written), std::move(next));
    }

    void ReadLine()
    {
        auto onRead = [self = shared_from_this()](const std::error_code& error, std::size_t count) {
            if (error)
                return self->Fail();
            ++self->m_counters.reads;
            self->m_counters.bytes += static_cast<long>(count);
            self->m_pending.append(self->m_chunk.data(), count);
            self->OnLines();
        };
        if (m_tls)
            m_tls->async_read_some(asio::buffer(m_chunk), std::move(onRead));
        else
            m_control.async_read_some(asio::buffer(m_chunk), std::move(onRead));
    }

    // After the server's starttls answer: the handshake, then the login inside TLS.
    void Handshake()
    {
        m_tls = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket&>>(m_control, *m_tlsContext);
        if (!PrepareClientHandshake(m_tls->native_handle(), "127.0.0.1"))
            return Fail();
        m_tls->async_handshake(asio::ssl::stream_base::client,
                               [self = shared_from_this()](const std::error_code& error) {
                                   if (error)
                                       return self->Fail();
                                   self->LogIn();
                                   self->ReadLine();
                               });
    }

    void LogIn()
    {
        m_stage = Stage::Accepted;
        Send(BuildProtocol());
        if (m_allUsers && HasExtensionName(m_offered, ext::AllUsers))
            Send(BuildExtensions(ext::AllUsers));
        Register();
    }

    void OnLines()
    {
        std::size_t start = 0;
        std::size_t lf;
        while ((lf = m_pending.find('\n', start)) != std::string::npos) {
            ++m_counters.lines;
            OnLine(std::string_view(m_pending).substr(start, lf - start));
            start = lf + 1;
        }
        m_pending.erase(0, start);
        if (m_stage == Stage::StartTls && m_answered) {
            if (!m_pending.empty())
                return Fail(); // nothing may follow the answer outside TLS
            return Handshake();
        }
        ReadLine();
    }

    void OnLine(std::string_view line)
    {
        if (m_stage == Stage::Welcome && line.starts_with("welcome")) {
            int32_t id = 0;
            GetIntField(line, "id", id);
            m_id = static_cast<uint16_t>(id);
            m_welcomed = true;
            GetStringField(line, "extensions", m_offered);
            if (m_tlsContext != nullptr) {
                m_stage = Stage::StartTls;
                Send(BuildStartTls(kVoiceCipherChaCha20));
            } else {
                LogIn();
            }
        } else if (m_stage == Stage::StartTls && line.starts_with("starttls")) {
            m_answered = true;
        } else if (m_stage == Stage::Accepted && line.starts_with("accepted")) {
            m_stage = Stage::Joined;
            m_acceptedAt = Clock::now();
            Send(BuildJoin(m_channel, "", ""));
        } else if (m_stage == Stage::Joined && line.starts_with("joined")) {
            m_stage = Stage::Done;
            m_counters.rootMicros +=
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_acceptedAt).count();
            ++m_counters.done;
        }
        if ((line.starts_with("adduser") || line.starts_with("removeuser")) &&
            line.find(" channel=\"/\"") != std::string_view::npos)
            ++m_counters.rootLines;
        if (line.starts_with("presence "))
            ++m_counters.presence;
        if (line.starts_with("error")) {
            std::fprintf(stderr, "client %u: %s\n", m_id, std::string(line).c_str());
        }
    }

    void Register()
    {
        if (!m_sound.is_open()) {
            m_sound.open(asio::ip::udp::v4());
            m_sound.bind({asio::ip::address_v4::loopback(), 0});
            m_sound.async_receive(asio::buffer(m_ack), [self = shared_from_this()](
                                                           const std::error_code& error, std::size_t size) {
                if (!error && size == DATAGRAM_SIZE && self->m_ack[0] == SOUND_REGISTER_ACK) {
                    self->m_timer.cancel();
                    self->Send(BuildConnect("storm", "", 1, 320, 20, 6));
                }
            });
        }
        m_registration = BuildRegisterDatagram(m_id);
        m_sound.async_send_to(asio::buffer(m_registration), {asio::ip::address_v4::loopback(), m_soundPort},
                              [](const std::error_code&, std::size_t) {});
        m_timer.expires_after(std::chrono::milliseconds(500));
        m_timer.async_wait([self = shared_from_this()](const std::error_code& error) {
            if (error)
                return;
            ++self->m_counters.retried;
            self->Register(); // the datagram or its acknowledgement was lost, or is late
        });
    }

    asio::ip::tcp::socket m_control;
    std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> m_tls; // over m_control, after starttls
    asio::ip::udp::socket m_sound;
    asio::steady_timer m_timer;
    Counters& m_counters;
    std::array<char, 16384> m_chunk{};
    std::string m_pending;
    SoundDatagram m_registration{};
    SoundDatagram m_ack{};
    uint16_t m_hostPort;
    uint16_t m_soundPort;
    uint16_t m_id = 0;
    std::string m_channel;
    bool m_allUsers;
    asio::ssl::context* m_tlsContext; // null: a plain client
    std::string m_offered;            // the welcome's extensions
    std::deque<std::string> m_outbox;
    std::string m_written; // under way
    bool m_writing = false;
    bool m_answered = false; // the starttls answer came
    Stage m_stage = Stage::Welcome;
    bool m_welcomed = false;
    Clock::time_point m_acceptedAt;
};

struct StormShape {
    int clients = 0;
    int channels = 0;
    int perProcess = 2500;
    int threads = 2;
    int limitSeconds = 60;
    bool allUsers = false; // every client asks for everyone in view
    bool tls = false;      // every client switches to TLS
};

bool ReadAll(int fd, void* data, std::size_t size)
{
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::read(fd, bytes, size);
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// The clients [first, first + count) in this (child) process: ready is signalled on `report`,
// the storm starts when `go` delivers a byte, the report follows when every client is in or
// the time limit has passed, and the connections stay until `go` delivers another byte.
[[noreturn]] void RunClientProcess(const StormShape& shape, const ServerProcess& server, int first, int count,
                                   int go, int report)
{
    Counters counters;
    std::optional<asio::ssl::context> tls;
    if (shape.tls) {
        auto made = MakeClientTlsContext();
        if (!made)
            _exit(1);
        tls.emplace(std::move(*made));
    }
    std::vector<std::unique_ptr<asio::io_context>> pools;
    for (int t = 0; t < shape.threads; ++t)
        pools.push_back(std::make_unique<asio::io_context>(1));
    std::vector<std::shared_ptr<CStormClient>> clients;
    for (int i = 0; i < count; ++i) {
        const std::string channel = "/channel " + std::to_string((first + i) % shape.channels) + "/";
        clients.push_back(std::make_shared<CStormClient>(*pools[static_cast<std::size_t>(i % shape.threads)],
                                                         counters, server.hostPort, server.soundPort, channel,
                                                         shape.allUsers, tls ? &*tls : nullptr));
    }
    char byte = 0;
    [[maybe_unused]] ssize_t io = ::write(report, &byte, 1);
    if (!ReadAll(go, &byte, 1))
        _exit(1);
    for (auto& client : clients)
        client->Start();
    std::vector<std::thread> runners;
    for (auto& pool : pools)
        runners.emplace_back([&pool] { pool->run(); });
    const auto deadline = Clock::now() + std::chrono::seconds(shape.limitSeconds);
    while (counters.done + counters.failed < count && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ProcessReport result;
    result.done = counters.done;
    result.failed = counters.failed;
    result.noWelcome = static_cast<int>(std::count_if(
        clients.begin(), clients.end(), [](const auto& client) { return !client->GotWelcome(); }));
    result.lines = counters.lines;
    result.rootLines = counters.rootLines;
    result.rootMicros = counters.rootMicros;
    result.reads = counters.reads;
    result.retried = counters.retried;
    result.bytes = counters.bytes;
    result.presence = counters.presence;
    io = ::write(report, &result, sizeof result);
    ReadAll(go, &byte, 1); // the parent has measured the server
    _exit(0);              // the connections close with the process
}

struct StormResult {
    int clients = 0;
    int channels = 0;
    int in = 0;
    int neverIn = 0;
    int noWelcome = 0;
    double seconds = 0;
    double cpu = 0;
    double clientCpu = 0; // the client processes'
    double kibPerUser = 0;
    double linesPerUser = 0;
    double rootLinesPerUser = 0;
    double rootMs = 0; // from accepted to joined, the mean
    double readsPerUser = 0;
    int retried = 0; // sound registrations
    double kibReceivedPerUser = 0;
    double presencePerUser = 0;
};

bool RunStorm(const StormShape& shape, const std::string& serverBinary, const std::string& serverLog,
              StormResult& result)
{
    ServerProcess server;
    if (!server.Start(serverBinary, serverLog))
        return false;
    const double clientCpuBefore = ChildrenCpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long before = ResidentKiB(server.pid);

    struct Child {
        pid_t pid = -1;
        int go = -1;
        int report = -1;
    };
    std::vector<Child> children;
    for (int first = 0; first < shape.clients; first += shape.perProcess) {
        const int count = std::min(shape.perProcess, shape.clients - first);
        int go[2], report[2];
        if (pipe(go) != 0 || pipe(report) != 0)
            return false;
        const pid_t pid = fork();
        if (pid == 0) {
            ::close(go[1]);
            ::close(report[0]);
            for (const Child& other : children) {
                ::close(other.go);
                ::close(other.report);
            }
            RunClientProcess(shape, server, first, count, go[0], report[1]);
        }
        ::close(go[0]);
        ::close(report[1]);
        children.push_back({pid, go[1], report[0]});
    }
    char byte = 0;
    for (const Child& child : children)
        ReadAll(child.report, &byte, 1); // ready

    const double cpuBefore = CpuSeconds(server.pid);
    const auto start = Clock::now();
    for (const Child& child : children)
        [[maybe_unused]] ssize_t io = ::write(child.go, &byte, 1);
    ProcessReport total;
    for (const Child& child : children) {
        ProcessReport part;
        if (!ReadAll(child.report, &part, sizeof part))
            part.failed = shape.perProcess;
        total.done += part.done;
        total.failed += part.failed;
        total.noWelcome += part.noWelcome;
        total.lines += part.lines;
        total.rootLines += part.rootLines;
        total.rootMicros += part.rootMicros;
        total.reads += part.reads;
        total.retried += part.retried;
        total.bytes += part.bytes;
        total.presence += part.presence;
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.cpu = CpuSeconds(server.pid) - cpuBefore;
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the last lines settle
    const long after = ResidentKiB(server.pid);
    for (const Child& child : children) {
        [[maybe_unused]] ssize_t io = ::write(child.go, &byte, 1);
        ::close(child.go);
        ::close(child.report);
        waitpid(child.pid, nullptr, 0);
    }
    result.clientCpu = ChildrenCpuSeconds() - clientCpuBefore;
    server.Stop();

    result.clients = shape.clients;
    result.channels = shape.channels;
    result.in = total.done;
    result.neverIn = shape.clients - total.done;
    result.noWelcome = total.noWelcome;
    result.kibPerUser = static_cast<double>(after - before) / shape.clients;
    result.linesPerUser = static_cast<double>(total.lines) / shape.clients;
    result.rootLinesPerUser = static_cast<double>(total.rootLines) / shape.clients;
    result.rootMs = total.done > 0 ? static_cast<double>(total.rootMicros) / 1000.0 / total.done : 0;
    result.readsPerUser = static_cast<double>(total.reads) / shape.clients;
    result.retried = total.retried;
    result.kibReceivedPerUser = static_cast<double>(total.bytes) / 1024.0 / shape.clients;
    result.presencePerUser = static_cast<double>(total.presence) / shape.clients;
    return true;
}

std::vector<int> ParseSizes(const std::string& text)
{
    std::vector<int> sizes;
    std::istringstream parts(text);
    std::string part;
    while (std::getline(parts, part, ','))
        sizes.push_back(std::atoi(part.c_str()));
    return sizes;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes{1000, 5000, 10000};
    int perChannel = 20;
    int rounds = 1;
    StormShape shape;
    std::string serverBinary = ServerBinaryBesideThis();
    std::string serverLog = "/dev/null";
    std::vector<bool> allUsersModes{false};
    std::vector<bool> tlsModes{false};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--clients")
            sizes = ParseSizes(value);
        else if (option == "--per-channel")
            perChannel = std::max(1, std::atoi(value.c_str()));
        else if (option == "--rounds")
            rounds = std::max(1, std::atoi(value.c_str()));
        else if (option == "--per-process")
            shape.perProcess = std::max(1, std::atoi(value.c_str()));
        else if (option == "--threads")
            shape.threads = std::max(1, std::atoi(value.c_str()));
        else if (option == "--limit")
            shape.limitSeconds = std::max(1, std::atoi(value.c_str()));
        else if (option == "--server")
            serverBinary = value;
        else if (option == "--server-log")
            serverLog = value;
        else if (option == "--tls")
            tlsModes = value == "both" ? std::vector<bool>{false, true} : std::vector<bool>{value == "yes"};
        else if (option == "--all-users")
            allUsersModes =
                value == "both" ? std::vector<bool>{false, true} : std::vector<bool>{value == "yes"};
    }
    RaiseOpenFilesLimit();
    std::signal(SIGPIPE, SIG_IGN);
    // The key the server makes for TLS goes into a folder of this run, never the user's.
    std::string stateFolder = (std::filesystem::temp_directory_path() / "parlavox-storm-XXXXXX").string();
    if (::mkdtemp(stateFolder.data()) == nullptr || ::setenv("STATE_DIRECTORY", stateFolder.c_str(), 1) != 0) {
        std::fprintf(stderr, "no state folder for the server\n");
        return 1;
    }

    bool allIn = true;
    for (int round = 1; round <= rounds; ++round) {
        std::printf("round %d of %d (load average %s)\n", round, rounds,
                    [] {
                        std::ifstream load("/proc/loadavg");
                        std::string first;
                        load >> first;
                        return first;
                    }()
                        .c_str());
        std::printf("%7s %4s %4s %8s %6s %10s %8s %9s %10s %8s %9s %9s %8s %11s %10s %8s %8s %9s %9s\n", "users",
                    "all", "tls", "channels", "in", "never in", "wall s", "server s", "clients s", "KiB/user",
                    "lines/user", "root/user", "root ms", "reads/user", "wall x", "CPU x", "retried",
                    "rx KiB/u", "presence/u");
        StormResult first;
        std::size_t run = 0;
        StormResult plain;
        const std::size_t modes = allUsersModes.size() * tlsModes.size();
        for (std::size_t i = 0; i < sizes.size() * modes; ++i) {
            shape.clients = sizes[i / modes];
            shape.allUsers = allUsersModes[i % modes / tlsModes.size()];
            shape.tls = tlsModes[i % tlsModes.size()];
            shape.channels = std::clamp(shape.clients / perChannel, 1, kMostChannels);
            StormResult result;
            if (!RunStorm(shape, serverBinary, serverLog, result)) {
                std::fprintf(stderr, "the storm of %d could not be run\n", shape.clients);
                return 1;
            }
            if (run++ == 0)
                first = result;
            allIn = allIn && result.neverIn == 0;
            std::printf("%7d %4s %4s %8d %6d %5d (%3d) %8.2f %9.2f %10.2f %8.1f %10.1f %9.1f %8.1f %11.1f "
                        "%9.1fx %7.1fx %8d %9.1f %9.1f\n",
                        result.clients, shape.allUsers ? "yes" : "no", shape.tls ? "yes" : "no",
                        result.channels, result.in,
                        result.neverIn, result.noWelcome, result.seconds, result.cpu, result.clientCpu,
                        result.kibPerUser, result.linesPerUser, result.rootLinesPerUser, result.rootMs,
                        result.readsPerUser, result.seconds / first.seconds,
                        result.cpu / std::max(first.cpu, 0.001), result.retried, result.kibReceivedPerUser,
                        result.presencePerUser);
            if (shape.tls && tlsModes.size() == 2) {
                std::printf("TLS against plain: wall %.2fx, server CPU %.2fx, +%.3f ms server CPU per user\n",
                            result.seconds / plain.seconds, result.cpu / std::max(plain.cpu, 0.001),
                            (result.cpu - plain.cpu) * 1000.0 / result.clients);
            }
            if (!shape.tls)
                plain = result;
            std::fflush(stdout);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(stateFolder, ignored);
    std::printf("never in: not in the channel within the limit (in brackets: of them, never welcomed); "
                "retried: sound registrations sent again after 500 ms without an answer\n");
    return allIn ? 0 : 1;
}
