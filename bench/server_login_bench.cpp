// Login storm against the parlavox-server program.
//
// Starts parlavox-server (next to this program) on ports the system picks, then lets 1000
// clients connect at once; each registers its sound socket, logs in and joins one of 50
// channels (20 users each). Reports the time until every client is in its channel and the
// server's resident memory per connected user (VmRSS after minus before, over the users).
//
// Usage: server_login_bench [--clients N] [--channels C] [--threads T] [--server-log FILE]

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/Commands.h"
#include "protocol/Datagram.h"
#include "protocol/LineFields.h"

extern char** environ;

namespace {

using namespace parlavox;
using Clock = std::chrono::steady_clock;

void RaiseOpenFilesLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::string ServerBinary()
{
    char self[4096] = "";
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, length > 0 ? static_cast<std::size_t>(length) : 0);
    return path.substr(0, path.rfind('/') + 1) + "parlavox-server";
}

// CPU seconds the process has used (user + system).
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

    bool Start(const std::string& logPath)
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string binary = ServerBinary();
        std::string a1 = "--host-port", a2 = "0", a3 = "--sound-port", a4 = "0";
        char* argv[] = {binary.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
        const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            std::fprintf(stderr, "cannot run %s\n", binary.c_str());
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
        }
    }
};

std::atomic<int> g_done{0};
std::atomic<int> g_failed{0};

// One client: connect, welcome, protocol, registration (retried), connect, join; then it keeps
// reading so that the server never has to queue for it.
class CStormClient : public std::enable_shared_from_this<CStormClient> {
public:
    CStormClient(asio::io_context& io, uint16_t hostPort, uint16_t soundPort, std::string channel)
        : m_control(io), m_sound(io), m_timer(io), m_hostPort(hostPort), m_soundPort(soundPort),
          m_channel(std::move(channel))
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

private:
    enum class Stage { Welcome, Accepted, Joined, Done };

    void Fail()
    {
        if (m_stage != Stage::Done) {
            m_stage = Stage::Done;
            ++g_failed;
        }
    }

    void Send(std::string line)
    {
        auto text = std::make_shared<std::string>(std::move(line));
        asio::async_write(m_control, asio::buffer(*text), [text](const std::error_code&, std::size_t) {});
    }

    void ReadLine()
    {
        m_control.async_read_some(
            asio::buffer(m_chunk),
            [self = shared_from_this()](const std::error_code& error, std::size_t count) {
                if (error)
                    return self->Fail();
                self->m_pending.append(self->m_chunk.data(), count);
                self->OnLines();
            });
    }

    void OnLines()
    {
        std::size_t start = 0;
        std::size_t lf;
        while ((lf = m_pending.find('\n', start)) != std::string::npos) {
            OnLine(std::string_view(m_pending).substr(start, lf - start));
            start = lf + 1;
        }
        m_pending.erase(0, start);
        ReadLine();
    }

    void OnLine(std::string_view line)
    {
        if (m_stage == Stage::Welcome && line.starts_with("welcome")) {
            int32_t id = 0;
            GetIntField(line, "id", id);
            m_id = static_cast<uint16_t>(id);
            m_stage = Stage::Accepted;
            Send(BuildProtocol());
            Register();
        } else if (m_stage == Stage::Accepted && line.starts_with("accepted")) {
            m_stage = Stage::Joined;
            Send(BuildJoin(m_channel, "", ""));
        } else if (m_stage == Stage::Joined && line.starts_with("joined")) {
            m_stage = Stage::Done;
            ++g_done;
        } else if (line.starts_with("error")) {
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
            if (!error)
                self->Register(); // the datagram or its acknowledgement was lost
        });
    }

    asio::ip::tcp::socket m_control;
    asio::ip::udp::socket m_sound;
    asio::steady_timer m_timer;
    std::array<char, 16384> m_chunk{};
    std::string m_pending;
    SoundDatagram m_registration{};
    SoundDatagram m_ack{};
    uint16_t m_hostPort;
    uint16_t m_soundPort;
    uint16_t m_id = 0;
    std::string m_channel;
    Stage m_stage = Stage::Welcome;
};

} // namespace

int main(int argc, char** argv)
{
    int clients = 1000;
    int channels = 50;
    int threads = 4;
    std::string serverLog = "/dev/null";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--clients")
            clients = std::atoi(argv[i + 1]);
        else if (option == "--channels")
            channels = std::atoi(argv[i + 1]);
        else if (option == "--threads")
            threads = std::atoi(argv[i + 1]);
        else if (option == "--server-log")
            serverLog = argv[i + 1];
    }
    RaiseOpenFilesLimit();
    std::signal(SIGPIPE, SIG_IGN);

    ServerProcess server;
    if (!server.Start(serverLog))
        return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long before = ResidentKiB(server.pid);
    const double cpuBefore = CpuSeconds(server.pid);

    std::vector<std::unique_ptr<asio::io_context>> pools;
    for (int t = 0; t < threads; ++t)
        pools.push_back(std::make_unique<asio::io_context>(1));
    std::vector<std::shared_ptr<CStormClient>> all;
    for (int i = 0; i < clients; ++i) {
        const std::string channel = "/channel " + std::to_string(i % channels) + "/";
        all.push_back(std::make_shared<CStormClient>(*pools[static_cast<std::size_t>(i % threads)],
                                                     server.hostPort, server.soundPort, channel));
    }
    const auto start = Clock::now();
    for (auto& client : all)
        client->Start();
    std::vector<std::thread> runners;
    for (auto& pool : pools)
        runners.emplace_back([&pool] { pool->run(); });

    const auto deadline = start + std::chrono::seconds(120);
    while (g_done + g_failed < clients && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds(server.pid) - cpuBefore;
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the last lines settle
    const long after = ResidentKiB(server.pid);

    std::printf("%d clients, %d channels: %d in their channels, %d failed, in %.2f s (server CPU %.2f s)\n",
                clients, channels, g_done.load(), g_failed.load(), seconds, cpu);
    std::printf("server resident memory: %ld KiB before, %ld KiB after: %.1f KiB per user (target < 16)\n",
                before, after, static_cast<double>(after - before) / clients);

    server.Stop();
    for (auto& pool : pools)
        pool->stop();
    for (auto& runner : runners)
        runner.join();
    return g_done == clients ? 0 : 1;
}
