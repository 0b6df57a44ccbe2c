// The parlavox-server program, run as a child process.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/Commands.h"
#include "protocol/LineFields.h"
#include "support/PollUntil.h"
#include "support/RawClient.h"

// Starts the built server program as a child process and checks it from outside: its output, its
// exit status, its log and what connected clients see. CServerProcess owns the child and the read
// ends of its two pipes. A typical test writes its files through CTempConfig, starts the program
// on ports the system picks, learns them from the start line, and talks to it through CRawClient.
// It then sends a signal, waits for the exit and reads the log. Waits for output or for the exit
// are bounded by kWaitMs, so a program that hangs makes the test fail instead of blocking it.
extern char** environ;

namespace parlavox::test {
namespace {

std::string ServerBinary()
{
    // Without the variable the path is relative to the working directory: "./bin/parlavox-server".
    const char* build = std::getenv("PARLAVOX_BUILD_DIR");
    return std::string(build != nullptr ? build : ".") + "/bin/parlavox-server";
}

// One run of the program with its standard output and error read through pipes.
class CServerProcess {
public:
    // Spawns the program at once. A failed pipe or spawn leaves m_pid at -1, which callers see
    // through Started().
    CServerProcess(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment = {})
    {
        int out[2];
        int err[2];
        // Close-on-exec keeps these four descriptors out of the child. The copies that dup2 makes
        // as 1 and 2 do not carry the flag, so they are the child's only ends of the pipes.
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);

        const std::string binary = ServerBinary();
        // The strings are complete before their pointers are taken below: adding one later could
        // move them and leave dangling pointers in args. The same order holds for envStrings and
        // env.
        std::vector<std::string> argv{binary};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> args;
        for (auto& argument : argv)
            args.push_back(argument.data());
        // posix_spawn finds the end of both arrays by a null pointer, so each gets one after its
        // last entry.
        args.push_back(nullptr);
        std::vector<std::string> envStrings;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            // A password set in the environment of the test run is not passed on, since it would
            // change what the tests see. A test that wants one gives it in `environment`, which is
            // added after this loop.
            if (std::string_view(*entry).rfind("PARLAVOX_SERVER_PASSWORD=", 0) != 0)
                envStrings.emplace_back(*entry);
        }
        envStrings.insert(envStrings.end(), environment.begin(), environment.end());
        std::vector<char*> env;
        for (auto& entry : envStrings)
            env.push_back(entry.data());
        env.push_back(nullptr);

        // posix_spawn returns an error number instead of setting errno, and the pid is not to be
        // relied on after a failure, so it is put back to -1.
        if (posix_spawn(&m_pid, binary.c_str(), &actions, nullptr, args.data(), env.data()) != 0)
            m_pid = -1;
        // After the spawn the parent gives up its own write ends too. While it held one, a read
        // would not report the end of the output even after the program had ended.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        m_stdout = out[0];
        m_stderr = err[0];
    }

    // A test that stops early at a failed ASSERT leaves no server running. Once m_status is set
    // the child has been reaped and its pid may belong to another process, so it is not signalled
    // again.
    ~CServerProcess()
    {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            // SIGKILL cannot be caught, so this wait is short; without it the child would stay a
            // zombie until the test program ends.
            waitpid(m_pid, nullptr, 0);
        }
        if (m_stdout >= 0)
            ::close(m_stdout);
        if (m_stderr >= 0)
            ::close(m_stderr);
    }

    bool Started() const { return m_pid > 0; }

    // Returns the next line without its line feed, or nothing at the deadline or at the end of the
    // output; a line begun but not finished by then is dropped. Polling in steps of 100 ms means
    // that the deadline can be passed by about that much.
    std::optional<std::string> ReadOutputLine()
    {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd entry{m_stdout, POLLIN, 0};
            if (poll(&entry, 1, 100) <= 0)
                continue;
            // Reading a single byte at a time leaves whatever follows the line feed in the pipe
            // for the next call.
            char c = 0;
            if (::read(m_stdout, &c, 1) != 1)
                return std::nullopt;
            if (c == '\n')
                return line;
            line += c;
        }
        return std::nullopt;
    }

    // Standard error up to the end of the program.
    std::string ReadErrorOutput()
    {
        std::string text;
        char chunk[4096];
        for (;;) {
            pollfd entry{m_stderr, POLLIN, 0};
            // The limit applies to each wait and not to the whole: output that keeps coming is
            // read on, and kWaitMs of silence ends the reading with the text so far.
            if (poll(&entry, 1, kWaitMs) <= 0)
                return text;
            // poll also returns when the write end is closed; read then gives 0, which is the
            // normal way out of this loop.
            const ssize_t count = ::read(m_stderr, chunk, sizeof chunk);
            if (count <= 0)
                return text;
            text.append(chunk, static_cast<std::size_t>(count));
        }
    }

    // Needs a program that was started and not yet waited for: kill with a pid of -1 would address
    // every process the test may signal.
    void Signal(int signal) { ::kill(m_pid, signal); }

    // The exit status, or nothing when the program did not end in time or ended by a signal.
    std::optional<int> WaitForExit()
    {
        // Asks every 5 ms without blocking. The raw status is kept in m_status, so a later call
        // answers from it, and the destructor knows that the child is already reaped.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (!m_status && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_status = status;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A crash and a timeout both give nothing, so a comparison with an expected exit status
        // fails for either.
        if (!m_status || !WIFEXITED(*m_status))
            return std::nullopt;
        return WEXITSTATUS(*m_status);
    }

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    int m_stderr = -1;
    // The status as waitpid gave it, not the exit code; set exactly when WaitForExit has reaped
    // the child.
    std::optional<int> m_status;
};

struct Ports {
    uint16_t host = 0;
    uint16_t sound = 0;
};

std::optional<Ports> ParseStartLine(const std::string& line, const std::string& name)
{
    // The name goes into the pattern unescaped, so it must not hold characters with a meaning in
    // regular expressions. The whole line has to match: for the name P, `Parlavox server "P"
    // listening on TCP port 40001 and UDP port 40002` gives {40001, 40002}.
    const std::regex pattern("Parlavox server \"" + name +
                             "\" listening on TCP port ([0-9]+) and UDP port ([0-9]+)");
    std::smatch match;
    if (!std::regex_match(line, match, pattern))
        return std::nullopt;
    return Ports{static_cast<uint16_t>(std::stoi(match[1])), static_cast<uint16_t>(std::stoi(match[2]))};
}

// The ports of the start line the server prints once it serves; nothing when it printed none.
std::optional<Ports> WaitForStartLine(CServerProcess& process, const std::string& name)
{
    const auto line = process.ReadOutputLine();
    // A line of another form also gives nothing; a test that wants to show that line on failure
    // calls the two steps itself.
    return line ? ParseStartLine(*line, name) : std::nullopt;
}

// A socket on 127.0.0.1 that holds a port, so that the server cannot have it.
class CPortHolder {
public:
    // `type` is SOCK_STREAM or SOCK_DGRAM. The port in the address stays 0, so the system picks a
    // free one, and getsockname tells which.
    explicit CPortHolder(int type)
    {
        m_fd = ::socket(AF_INET, type, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Linux lets two TCP sockets with SO_REUSEADDR share a port as long as neither listens.
        // Listening makes the port taken whatever options the server sets.
        if (type == SOCK_STREAM)
            ::listen(m_fd, 1);
        // getsockname reads the size of the buffer from `length` before it writes the address, so
        // it must be set beforehand.
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~CPortHolder() { ::close(m_fd); }
    uint16_t Port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

TEST(ServerProgramTest, PrintsItsStartLineServesAndStopsOnSigterm)
{
    // Port 0 lets the system choose, so runs side by side do not collide; the start line then has
    // to name the real ports, which the login below uses.
    CServerProcess process({"--name", "Test Host", "--host-port", "0", "--sound-port", "0"});
    ASSERT_TRUE(process.Started()) << ServerBinary();
    const auto line = process.ReadOutputLine();
    ASSERT_TRUE(line);
    const auto ports = ParseStartLine(*line, "Test Host");
    ASSERT_TRUE(ports) << *line;

    CRawClient client;
    ASSERT_TRUE(client.Login(ports->host, ports->sound, "Visitor"));
    ASSERT_TRUE(client.Sync());

    // The stop is orderly: the client gets a "quit" as its last line before its connection closes,
    // and the program ends with status 0.
    process.Signal(SIGTERM);
    std::vector<std::string> last;
    EXPECT_TRUE(client.WaitForClose(&last));
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back(), "quit");
    EXPECT_EQ(process.WaitForExit(), 0);
    // What the program wrote stays in the pipe after its end, so the log can still be read here.
    const std::string log = process.ReadErrorOutput();
    EXPECT_NE(log.find("accept id=1 from 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("login id=1 nick=\"Visitor\""), std::string::npos) << log;
}

TEST(ServerProgramTest, TakenPortFailsWithStatusOne)
{
    struct Case {
        const char* name;
        int type;
        const char* option;
        const char* text;
    };
    for (const Case& test :
         {Case{"host port", SOCK_STREAM, "--host-port", "Error creating socket on port "},
          Case{"sound port", SOCK_DGRAM, "--sound-port", "Error creating socket for audio on port "}}) {
        SCOPED_TRACE(test.name);
        const CPortHolder holder(test.type);
        const std::string port = std::to_string(holder.Port());
        // The other port is left to the system, so only the option under test can fail. The
        // std::string makes this a comparison of text instead of pointers.
        const std::string other = std::string(test.option) == "--host-port" ? "--sound-port" : "--host-port";
        const std::vector<std::string> arguments{other, "0", test.option, port};
        CServerProcess process(arguments);
        ASSERT_TRUE(process.Started());
        EXPECT_EQ(process.WaitForExit(), 1);
        const std::string errors = process.ReadErrorOutput();
        EXPECT_NE(errors.find(std::string(" error ") + test.text + port + ": Address already in use (" +
                              (test.type == SOCK_STREAM ? "TCP" : "UDP") + " 0.0.0.0:" + port + ")\n"),
                  std::string::npos)
            << errors;
        // No start line may appear when a port is missing. The program has ended, so this reads
        // the end of the pipe at once.
        EXPECT_FALSE(process.ReadOutputLine());
    }
}

TEST(ServerProgramTest, PasswordComesFromTheFileOrElseTheEnvironment)
{
    const auto file = std::filesystem::temp_directory_path() /
                      ("parlavox-server-password-" + std::to_string(getpid()) + ".txt");
    {
        // Binary mode writes the CR LF as it stands. The password is expected to be the first line
        // without its line end, and the second line is to be ignored. The inner block closes the
        // file before a server reads it.
        std::ofstream out(file, std::ios::binary);
        out << "from file\r\nsecond line\n";
    }
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        std::string right;
        std::string wrong;
    };
    // The "file" case gives both sources and uses the one from the environment as the wrong
    // password, so its refusal shows that the file wins.
    const std::vector<Case> cases = {
        {"file",
         {"--password-file", file.string()},
         {"PARLAVOX_SERVER_PASSWORD=from env"},
         "from file",
         "from env"},
        {"environment", {}, {"PARLAVOX_SERVER_PASSWORD=from env"}, "from env", ""},
        {"none", {}, {}, "", "x"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> arguments{"--host-port", "0", "--sound-port", "0", "--name", "P"};
        arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
        CServerProcess process(arguments, test.environment);
        const auto line = process.ReadOutputLine();
        ASSERT_TRUE(line);
        const auto ports = ParseStartLine(*line, "P");
        ASSERT_TRUE(ports);

        CRawClient client;
        ASSERT_TRUE(client.Prepare(ports->host, ports->sound));
        ASSERT_TRUE(client.Send(BuildConnect("n", test.wrong, 1, 320, 20, 6)));
        EXPECT_EQ(client.ReadLine(), "error number=300");
        // The refusal leaves the connection open: the right password is sent on the same one.
        ASSERT_TRUE(client.Send(BuildConnect("n", test.right, 1, 320, 20, 6)));
        EXPECT_TRUE(client.ReadUntil(cmd::Accepted));
        client.Close();

        // SIGINT must end the program with status 0 just as SIGTERM does.
        process.Signal(SIGINT);
        EXPECT_EQ(process.WaitForExit(), 0);
        const std::string log = process.ReadErrorOutput();
        // An empty text is found at position 0 of any log, so the check that the password is not
        // logged makes sense only for a password that has characters.
        if (!test.right.empty()) {
            EXPECT_EQ(log.find(test.right), std::string::npos) << log;
        }
    }
    std::filesystem::remove(file);
}

std::string StringField(std::string_view line, std::string_view key)
{
    std::string value;
    GetStringField(line, key, value);
    return value;
}

// A file in a folder of its own that the test can rewrite; removed with the object.
class CTempConfig {
public:
    // The pid separates test programs that run at once and the counter separates objects within
    // one: the second object of process 4242 gets "parlavox-server-config-4242-2".
    CTempConfig()
        : m_folder(std::filesystem::temp_directory_path() /
                   ("parlavox-server-config-" + std::to_string(getpid()) + "-" + std::to_string(++s_count)))
    {
        std::filesystem::create_directories(m_folder);
    }
    // Tests declare this object before the CServerProcess that uses it. Destruction runs in
    // reverse, so the program is gone before its files are.
    ~CTempConfig() { std::filesystem::remove_all(m_folder); }
    // Replaces the content of a file that is already there. The temporary stream is closed at the
    // end of its statement, so the text is in place before the path is returned and a signal can
    // follow at once.
    std::string Write(const std::string& name, const std::string& text) const
    {
        const auto path = m_folder / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    std::string Path(const std::string& name) const { return (m_folder / name).string(); }

private:
    static inline int s_count = 0;
    std::filesystem::path m_folder;
};

TEST(ServerProgramTest, VersionAndArgumentErrors)
{
    {
        CServerProcess process({"--version"});
        EXPECT_EQ(process.ReadOutputLine(), "parlavox-server 2.1");
        EXPECT_EQ(process.WaitForExit(), 0);
    }
    struct Case {
        std::vector<std::string> arguments;
        const char* text;
    };
    // Texts that end in a colon and a space check only which option is named, not the reason.
    // 65536 is the first number above the port range.
    const std::vector<Case> cases = {
        {{"--host-port", "abc"},
         "parlavox-server: --host-port: must be a port number from 0 to 65535, not abc"},
        {{"--sound-port", "65536"},
         "parlavox-server: --sound-port: must be a port number from 0 to 65535, not 65536"},
        {{"--max-users", "0"}, "parlavox-server: --max-users: "},
        {{"--relay-threads", "0"}, "parlavox-server: --relay-threads: "},
        {{"--bind-address", "example.org"}, "parlavox-server: --bind-address: "},
        {{"--colour"}, "parlavox-server: The following argument was not expected: --colour"},
        {{"--name"}, "parlavox-server: --name: "},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        CServerProcess process(test.arguments);
        // Bad arguments give 2, while a port that is taken gives 1.
        EXPECT_EQ(process.WaitForExit(), 2);
        const std::string errors = process.ReadErrorOutput();
        // rfind with position 0 tries only the start of the text, so this asks whether the output
        // begins with the message.
        EXPECT_EQ(errors.rfind(test.text, 0), 0u) << errors;
    }
}

TEST(ServerProgramTest, ABadConfigurationFileExitsWithTwoNamingTheLine)
{
    const CTempConfig folder;
    struct Case {
        std::string text;
        std::string error;
    };
    // The number after the file name is the line at fault: host-port stands on the second line of
    // its text, so its error says 2.
    const std::vector<Case> cases = {
        {"name = \"ok\"\nhost-port = -1\n",
         "server.conf:2: host-port must be a whole number from 0 to 65535"},
        {"[[channel]]\ntopic = \"no path\"\n", "server.conf:1: [[channel]] has no path"},
        {"name = \"unclosed\n", "server.conf:1: "},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        const std::string file = folder.Write("server.conf", test.text);
        CServerProcess process({"--config", file});
        EXPECT_EQ(process.WaitForExit(), 2);
        const std::string errors = process.ReadErrorOutput();
        // "server.conf" has 11 characters; cutting them off leaves the folder with its slash, to
        // which the expected text adds the file name again.
        EXPECT_EQ(errors.rfind("parlavox-server: " + file.substr(0, file.size() - 11) + test.error, 0), 0u)
            << errors;
    }
    CServerProcess missing({"--config", folder.Path("absent.conf")});
    EXPECT_EQ(missing.WaitForExit(), 2);
    EXPECT_NE(missing.ReadErrorOutput().find("absent.conf: No such file or directory"), std::string::npos);
}

TEST(ServerProgramTest, OptionsOverrideTheFileAndLogLinesCarryTimeAndLevel)
{
    const CTempConfig folder;
    // All four settings are given again as options with other values. The name in the start line
    // and the 3 relay threads in the log show which side won.
    const std::string file = folder.Write(
        "server.conf", "name = \"From the file\"\nhost-port = 1\nsound-port = 1\nrelay-threads = 2\n");
    CServerProcess process({"--config", file, "--host-port", "0", "--sound-port", "0", "--name",
                            "From options", "--relay-threads", "3"});
    const auto line = process.ReadOutputLine();
    ASSERT_TRUE(line);
    EXPECT_TRUE(ParseStartLine(*line, "From options")) << *line;
    process.Signal(SIGTERM);
    EXPECT_EQ(process.WaitForExit(), 0);
    const std::string log = process.ReadErrorOutput();
    // A log line starts with date and time, milliseconds and the offset from UTC, then the level.
    // The search finds it anywhere in the log, and the ports are left open because the system
    // picks them.
    const std::regex stamped(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d info listening on 0\.0\.0\.0 TCP port \d+ and UDP port \d+, 3 relay threads\n)");
    EXPECT_TRUE(std::regex_search(log, stamped)) << log;
}

TEST(ServerProgramTest, SighupReadsTheConfigurationAgainAndKeepsEveryone)
{
    const CTempConfig folder;
    const std::string file = folder.Write("server.conf", "name = \"Before\"\nwelcome = \"Hello\"\n");
    const std::string logFile = folder.Path("server.log");
    CServerProcess process(
        {"--config", file, "--host-port", "0", "--sound-port", "0", "--log-file", logFile});
    const auto ports = WaitForStartLine(process, "Before");
    ASSERT_TRUE(ports);
    CRawClient first;
    ASSERT_TRUE(first.Login(ports->host, ports->sound, "first"));
    // Reading the first welcome here shows that the login is complete before the configuration
    // changes.
    ASSERT_TRUE(first.ReadUntil(cmd::MessageDeliver));

    // The log file is moved away, as log rotation does, before the signal.
    std::filesystem::rename(logFile, logFile + ".1");
    // The name, the welcome and the channel take effect while the server runs; the new
    // bind-address only brings the warning checked at the end.
    folder.Write("server.conf", "name = \"After\"\nwelcome = \"Hello again\"\nbind-address = "
                                "\"127.0.0.1\"\n[[channel]]\npath = \"/Lobby/\"\n");
    process.Signal(SIGHUP);
    std::vector<std::string> lines;
    const auto update = first.ReadUntil(cmd::ServerUpdate, &lines);
    ASSERT_TRUE(update);
    EXPECT_EQ(StringField(*update, "servername"), "After");
    const auto added = first.ReadUntil(cmd::AddChannel);
    ASSERT_TRUE(added);
    EXPECT_EQ(StringField(*added, "channel"), "/Lobby/");
    EXPECT_TRUE(first.Sync()); // still connected

    // A newcomer on the same ports gets the new welcome, so the sockets were kept and the new text
    // is in use.
    CRawClient second;
    ASSERT_TRUE(second.Login(ports->host, ports->sound, "second"));
    const auto welcome = second.ReadUntil(cmd::MessageDeliver);
    ASSERT_TRUE(welcome);
    EXPECT_EQ(StringField(*welcome, "message"), "Hello again");

    // A broken file changes nothing and says why.
    folder.Write("server.conf", "name = 3\n");
    process.Signal(SIGHUP);
    EXPECT_TRUE(first.Sync());
    first.Close();
    second.Close();
    process.Signal(SIGTERM);
    EXPECT_EQ(process.WaitForExit(), 0);
    // The old log was renamed, so a file at this path exists only because SIGHUP made the program
    // open its log again. The lines sought below must all be in that new file.
    std::ifstream in(logFile);
    // The extra parentheses around the first iterator keep this from being read as the declaration
    // of a function.
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("info SIGHUP: configuration read again from " + file), std::string::npos) << log;
    EXPECT_NE(log.find("warning SIGHUP: bind-address changed; it takes effect only with a restart"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("error SIGHUP: the configuration was not changed: " + file +
                       ":1: name must be a text in double quotes"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("info stopping on SIGTERM"), std::string::npos) << log;
}

// The first line a newcomer from the loop-back address `source` gets.
std::string FirstLineFrom(uint16_t port, const char* source)
{
    // Each call is a new connection that closes on return. The two texts in brackets tell a failed
    // connect from a server that sent nothing.
    CRawClient client;
    if (!client.Connect(port, "127.0.0.1", source))
        return "(no connection)";
    return client.ReadLine().value_or("(nothing)");
}

// Bans of the configuration and of an admin's kick, before and after SIGHUP reads the file again.
TEST(ServerProgramTest, BansHoldAcrossSighupAsTheFileAndTheAdminSay)
{
    const CTempConfig folder;
    // The configuration names this file without a folder. The program runs in the working
    // directory of the test, so the name has to be looked up beside server.conf.
    folder.Write("admin", "moderate\n");
    const std::string withBan = "name = \"Bans\"\nadmin-password-file = \"admin\"\n"
                                "[[ban]]\naddress = \"127.0.0.5\"\nreason = \"spam\"\n";
    const std::string file = folder.Write("server.conf", withBan);
    CServerProcess process({"--config", file, "--host-port", "0", "--sound-port", "0"});
    const auto ports = WaitForStartLine(process, "Bans");
    ASSERT_TRUE(ports);
    EXPECT_EQ(FirstLineFrom(ports->host, "127.0.0.5"), "error number=303");

    CRawClient admin;
    ASSERT_TRUE(admin.Login(ports->host, ports->sound, "admin"));
    ASSERT_TRUE(admin.Send(BuildAdminLogin("moderate")));
    ASSERT_TRUE(admin.ReadUntil(cmd::AdminAccepted));
    CRawClient troublemaker;
    // The troublemaker comes from an address of its own, so the ban that follows the kick does not
    // hit the admin on 127.0.0.1. The login is done step by step because the sound socket needs
    // that address too.
    ASSERT_TRUE(troublemaker.Connect(ports->host, "127.0.0.1", "127.0.0.6"));
    ASSERT_NE(troublemaker.ReadWelcome(), 0);
    ASSERT_TRUE(troublemaker.Send(BuildProtocol()));
    ASSERT_TRUE(troublemaker.OpenSound("127.0.0.6"));
    ASSERT_TRUE(troublemaker.Register(ports->sound));
    ASSERT_TRUE(troublemaker.Send(BuildConnect("troublemaker", "", 1, 320, 20, 6)));
    ASSERT_TRUE(troublemaker.ReadUntil(cmd::Accepted));
    // The last value is the length of the ban in minutes, as the log line checked below shows.
    ASSERT_TRUE(admin.Send(BuildKick("/", troublemaker.Id(), 30)));
    EXPECT_TRUE(troublemaker.ReadUntil(cmd::Kicked));

    // Without the [[ban]] the next reading lets 127.0.0.5 in; the kick's ban stays.
    folder.Write("server.conf", "name = \"Bans\"\nadmin-password-file = \"admin\"\n");
    process.Signal(SIGHUP);
    // The signal is handled at some moment after it is sent, so the address tries again every 20
    // ms until it is welcomed or the deadline passes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    std::string line;
    while ((line = FirstLineFrom(ports->host, "127.0.0.5")).rfind("welcome", 0) != 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(line.rfind("welcome", 0), 0u) << line;
    // This comes after the loop has seen the new configuration at work; earlier, the ban might
    // have held only because the file had not been read yet.
    EXPECT_EQ(FirstLineFrom(ports->host, "127.0.0.6"), "error number=303");
    EXPECT_TRUE(admin.Sync());

    admin.Close();
    process.Signal(SIGTERM);
    EXPECT_EQ(process.WaitForExit(), 0);
    const std::string log = process.ReadErrorOutput();
    EXPECT_NE(log.find("refused connection from 127.0.0.5:"), std::string::npos) << log;
    EXPECT_NE(log.find("banned (127.0.0.5: spam)"), std::string::npos) << log;
    EXPECT_NE(log.find("ban 127.0.0.6 for 30 minutes by admin id=1"), std::string::npos) << log;
    EXPECT_EQ(log.find("moderate"), std::string::npos) << log; // the admin password is never logged
}

TEST(ServerProgramTest, UnreadablePasswordFileFails)
{
    CServerProcess process(
        {"--host-port", "0", "--sound-port", "0", "--password-file", "/nonexistent/parlavox"});
    EXPECT_EQ(process.WaitForExit(), 2);
    EXPECT_NE(process.ReadErrorOutput().find(
                  "Cannot read the password file /nonexistent/parlavox: No such file or directory"),
              std::string::npos);
}

// Files a configuration may name that are refused unread: a FIFO would block the open until
// something writes to it, /dev/zero and a huge file would be read without end.
struct DamagedFile {
    const char* name;
    // Creates the file in the folder where needed and returns its path.
    std::string (*make)(const CTempConfig& folder);
    const char* what;         // as a password or the configuration
    const char* passwordWhat; // where it differs for a password
    const char* logWhat;      // as the log; null: taken
};

std::string MakeFifo(const CTempConfig& folder)
{
    const std::string path = folder.Path("fifo");
    // mkfifo fails on a name that exists, so a second call with the same folder reuses the FIFO.
    if (::access(path.c_str(), F_OK) != 0) {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    return path;
}

std::string DevZero(const CTempConfig&)
{
    return "/dev/zero";
}

// 64 MiB of zeros without a line end, taking no room on the disk.
std::string MakeHuge(const CTempConfig& folder)
{
    const std::string path = folder.Write("huge", "");
    // 64 << 20 is 67,108,864 bytes, far above the 1 MiB limit for a configuration. Growing the
    // file leaves a hole instead of written blocks.
    std::filesystem::resize_file(path, std::uintmax_t{64} << 20);
    return path;
}

std::string MakeFolder(const CTempConfig& folder)
{
    const std::string path = folder.Path("folder");
    std::filesystem::create_directories(path);
    return path;
}

// The same file can be refused for different reasons: the huge one is too large as a configuration
// but has too long a first line as a password. As a log, /dev/zero and the huge file are accepted.
const DamagedFile kDamagedFiles[] = {
    {"FIFO", MakeFifo, "not a regular file (a FIFO)", nullptr,
     "not a regular file or a character device (a FIFO)"},
    {"/dev/zero", DevZero, "not a regular file (a character device)", nullptr, nullptr},
    {"huge file", MakeHuge, "larger than 1 MiB", "first line longer than 1 KiB", nullptr},
    {"directory", MakeFolder, "not a regular file (a directory)", nullptr,
     "not a regular file or a character device (a directory)"},
};

std::string PasswordWhat(const DamagedFile& damaged)
{
    return damaged.passwordWhat != nullptr ? damaged.passwordWhat : damaged.what;
}

// Waits until the file holds `text`; false after the deadline.
bool WaitForFileText(const std::string& path, const std::string& text)
{
    return PollUntil(
        [&] {
            // The file is opened anew on each try, so lines added since are seen. One that cannot
            // be opened reads as empty, and the waiting goes on.
            std::ifstream in(path);
            const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return content.find(text) != std::string::npos;
        },
        std::chrono::milliseconds(kWaitMs));
}

TEST(ServerProgramTest, ADamagedFileIsRefusedAtTheStartWithStatusTwo)
{
    const CTempConfig folder;
    const std::string good = folder.Write("good.conf", "name = \"Good\"\n");
    for (const DamagedFile& damaged : kDamagedFiles) {
        SCOPED_TRACE(damaged.name);
        const std::string path = damaged.make(folder);
        const std::string quoted = "\"" + path + "\"";
        struct Use {
            std::vector<std::string> arguments;
            std::string message; // empty: the server starts
        };
        // Each way to name a file is tried: configuration, password option, password in the
        // configuration, password of a channel, and log. A channel's error also names the channel.
        const std::vector<Use> uses = {
            {{"--config", path}, "cannot read the configuration file " + path + ": " + damaged.what},
            {{"--config", good, "--password-file", path},
             "Cannot read the password file " + path + ": " + PasswordWhat(damaged)},
            {{"--config", folder.Write("server.conf", "password-file = " + quoted + "\n")},
             "Cannot read the password file " + path + ": " + PasswordWhat(damaged)},
            {{"--config", folder.Write("channel.conf",
                                       "[[channel]]\npath = \"/Lobby/\"\npassword-file = " + quoted + "\n")},
             "Cannot read the password file " + path + ": " + PasswordWhat(damaged) + " (channel /Lobby/)"},
            {{"--config", good, "--log-file", path},
             damaged.logWhat != nullptr ? "cannot open the log file " + path + ": " + damaged.logWhat : ""},
        };
        for (const Use& use : uses) {
            SCOPED_TRACE(use.arguments.back());
            std::vector<std::string> arguments{"--host-port", "0", "--sound-port", "0"};
            arguments.insert(arguments.end(), use.arguments.begin(), use.arguments.end());
            CServerProcess process(arguments);
            if (use.message.empty()) {
                const auto line = process.ReadOutputLine();
                ASSERT_TRUE(line);
                EXPECT_TRUE(ParseStartLine(*line, "Good")) << *line;
                process.Signal(SIGTERM);
                EXPECT_EQ(process.WaitForExit(), 0);
                continue;
            }
            // A program that blocked on the FIFO or read /dev/zero without end would give nothing
            // here after the deadline, and the destructor would then kill it.
            EXPECT_EQ(process.WaitForExit(), 2);
            // The comparison is exact: the message is the whole error output, without a time or
            // level in front.
            EXPECT_EQ(process.ReadErrorOutput(), "parlavox-server: " + use.message + "\n");
        }
    }
}

TEST(ServerProgramTest, ADamagedFileOnSighupKeepsTheRunningConfiguration)
{
    const CTempConfig folder;
    folder.Write("password", "old secret\n");
    const std::string file = folder.Write("server.conf", "name = \"Before\"\npassword-file = \"password\"\n");
    const std::string logFile = folder.Path("server.log");
    CServerProcess process(
        {"--config", file, "--host-port", "0", "--sound-port", "0", "--log-file", logFile});
    const auto ports = WaitForStartLine(process, "Before");
    ASSERT_TRUE(ports);
    CRawClient first;
    ASSERT_TRUE(first.Login(ports->host, ports->sound, "first", "old secret"));

    const std::string refused = "error SIGHUP: the configuration was not changed: ";
    for (const DamagedFile& damaged : kDamagedFiles) {
        SCOPED_TRACE(damaged.name);
        const std::string path = damaged.make(folder);
        // The password file named by the configuration, then the configuration itself.
        folder.Write("server.conf", "name = \"After\"\npassword-file = \"" + path + "\"\n");
        process.Signal(SIGHUP);
        // The wait also keeps the two signals apart: a second SIGHUP sent while the first is still
        // pending would be merged with it, and one of the two refusals would not be logged.
        EXPECT_TRUE(WaitForFileText(logFile, refused + "Cannot read the password file " + path + ": " +
                                                 PasswordWhat(damaged)));
        // The program reads the path it was started with, so the damaged file has to appear under
        // that name. The old file goes first because a symlink cannot be made over it.
        std::filesystem::remove(file);
        std::filesystem::create_symlink(path, file);
        process.Signal(SIGHUP);
        // The whole log is searched, so a text from an earlier round must not match. The path here
        // is the same each time, but the reason differs for all four kinds.
        EXPECT_TRUE(WaitForFileText(logFile, refused + "cannot read the configuration file " + file + ": " +
                                                 damaged.what));
        // Removes the link and not its target. If it stayed, the Write of the next round would go
        // through it into the FIFO, the device or the folder.
        std::filesystem::remove(file);
        EXPECT_TRUE(first.Sync());
    }

    // A log moved away and replaced by a FIFO is refused at the reopen instead of blocking it.
    std::filesystem::rename(logFile, logFile + ".1");
    ASSERT_EQ(::mkfifo(logFile.c_str(), 0600), 0);
    // server.conf is gone by now, so the configuration cannot be read this time either; the log is
    // to be reopened all the same.
    process.Signal(SIGHUP);
    EXPECT_TRUE(first.Sync());
    CRawClient second;
    // The login shows that the program does not hang on the FIFO and that the first password is
    // still in force after all the refused readings.
    EXPECT_TRUE(second.Login(ports->host, ports->sound, "second", "old secret"));
    first.Close();
    second.Close();
    process.Signal(SIGTERM);
    EXPECT_EQ(process.WaitForExit(), 0);
    const std::string errors = process.ReadErrorOutput();
    // With its log file refused the program falls back to standard error, so this line comes
    // through the pipe and not from logFile.
    EXPECT_NE(errors.find("error cannot open the log file " + logFile +
                          ": not a regular file or a character device (a FIFO); logging to standard error"),
              std::string::npos)
        << errors;
}

} // namespace
} // namespace parlavox::test
