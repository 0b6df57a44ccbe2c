// parlavox-server as systemd runs it: the notifications on $NOTIFY_SOCKET, --check-config for
// the unit's ExecReload, and the journal's priority prefixes when $JOURNAL_STREAM names its
// standard error.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/E2eFixture.h"
#include "support/RawClient.h"

namespace parlavox::test {
namespace {

using e2e::ReadAll;
using e2e::WaitForText;

// The service manager's end of the notification protocol: a unix datagram socket the program
// is given as $NOTIFY_SOCKET.
class CNotifySocket {
public:
    // A constructor cannot return an error, so a failure leaves m_fd at -1 and Open() reports it.
    // Check Open() before starting a server with Environment().
    explicit CNotifySocket(const std::string& path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path has to be shorter than sun_path, not equal to it, because a byte must remain
        // for the terminating zero. With Linux's 108 bytes the longest path accepted has 107
        // characters.
        if (path.size() >= sizeof address.sun_path) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        // copy() writes no terminating zero; the one the path needs comes from the
        // zero-initialised address. The unlink that follows clears a socket file left at the path,
        // on which bind would fail with "address in use".
        path.copy(address.sun_path, path.size());
        ::unlink(path.c_str());
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    // Closing a unix socket does not delete its file, so the path is unlinked as well.
    ~CNotifySocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    bool Open() const { return m_fd >= 0; }
    std::string Environment() const { return "NOTIFY_SOCKET=" + m_path; }

    // The next notification that holds `line` as one of its lines; the ones before it are
    // added to `skipped`. Nothing when none came in time.
    std::optional<std::string> WaitFor(const std::string& line, std::vector<std::string>* skipped = nullptr)
    {
        // The steady clock keeps the limit right even if the system's time is set during the wait.
        const auto deadline = std::chrono::steady_clock::now() + e2e::kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd entry{m_fd, POLLIN, 0};
            // Waiting in slices of 100 ms brings the loop back to the deadline check. A timeout
            // and an interrupted poll are handled alike, so the wait can overrun the deadline by
            // about one slice.
            if (::poll(&entry, 1, 100) <= 0)
                continue;
            char buffer[4096];
            // On a datagram socket one recv takes one whole notification, so messages are never
            // joined together. One longer than the buffer would lose its end.
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                continue;
            const std::string message(buffer, static_cast<std::size_t>(got));
            // A line that starts with `line` (the status goes on with the relay's figures).
            if (("\n" + message).find("\n" + line) != std::string::npos)
                return message;
            // A notification that does not match is consumed here. Without `skipped` it is lost,
            // so a test must wait for notifications in the order the server sends them.
            if (skipped != nullptr)
                skipped->push_back(message);
        }
        return std::nullopt;
    }

private:
    std::string m_path;
    int m_fd = -1;
};

// Builds the beginning of the status line, for WaitFor to match as a prefix. Just the count 1
// takes the singular: "0 users", "1 user", "2 users".
std::string Status(int users, const e2e::CServerProcess& server)
{
    return "STATUS=" + std::to_string(users) + (users == 1 ? " user" : " users") + " logged in (TCP port " +
           std::to_string(server.HostPort()) + ", UDP port " + std::to_string(server.SoundPort()) + ")";
}

TEST(ServiceProgramTest, TellsTheServiceManagerWhenItServesReloadsAndHowManyUsersItHas)
{
    e2e::CTempFolder folder;
    // A socket's path is short (sun_path); the test folder's name is not.
    CNotifySocket manager(std::filesystem::temp_directory_path() /
                          ("parlavox-notify-" + std::to_string(::getpid())));
    ASSERT_TRUE(manager.Open());
    const std::string config = folder.File("server.conf");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the server reads it.
    std::ofstream(config) << "name = \"Service\"\n";
    e2e::CServerProcess server;
    ASSERT_TRUE(server.Start(folder, {"--config", config}, {manager.Environment()}));
    const auto ready = manager.WaitFor("READY=1");
    ASSERT_TRUE(ready);
    // The status is looked for in the same datagram as READY=1, so a status sent separately
    // afterwards would not satisfy this.
    EXPECT_NE(ready->find(Status(0, server)), std::string::npos) << *ready;

    CRawClient user;
    ASSERT_TRUE(user.Login(static_cast<uint16_t>(server.HostPort()),
                           static_cast<uint16_t>(server.SoundPort()), "ann"));
    EXPECT_TRUE(manager.WaitFor(Status(1, server)));

    server.Process().Signal(SIGHUP);
    // The READY=1 of the start was consumed above, so the one awaited next belongs to the reload.
    // If it came before RELOADING=1, this wait would swallow it and the next would time out.
    EXPECT_TRUE(manager.WaitFor("RELOADING=1"));
    EXPECT_TRUE(manager.WaitFor("READY=1"));
    server.Process().Signal(SIGTERM);
    EXPECT_TRUE(manager.WaitFor("STOPPING=1"));
    EXPECT_EQ(server.Process().WaitForExit(e2e::kWait), 0);
}

TEST(ServiceProgramTest, CheckConfigSaysWhetherAServerCouldStartWithTheFile)
{
    e2e::CTempFolder folder;
    struct Case {
        const char* name;
        std::string text;
        int status;
        std::string output; // on standard output or, when it fails, standard error
    };
    const std::string file = folder.File("server.conf");
    // The outputs are beginnings, not whole texts: "not TOML" stops after the line number and
    // leaves the parser's wording open. The bad host-port stands on the second line of its text,
    // hence ":2:".
    const std::vector<Case> cases = {
        {"good", "name = \"Fine\"\n[[channel]]\npath = \"/Lobby/\"\n", 0,
         file + ": the configuration is good"},
        {"bad value", "name = \"Fine\"\nhost-port = 70000\n", 2,
         "parlavox-server: " + file + ":2: host-port must be a whole number from 0 to 65535"},
        {"not TOML", "name = \"unclosed\n", 2, "parlavox-server: " + file + ":1: "},
        {"missing password file", "password-file = \"absent\"\n", 2,
         "parlavox-server: Cannot read the password file " + folder.File("absent")},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::ofstream(file, std::ios::trunc) << test.text;
        e2e::CProcess check;
        ASSERT_TRUE(check.Start(e2e::ProgramPath("parlavox-server"), {"--check-config", file},
                                folder.File("check.err")));
        // Waiting for the exit first means that the output read below is complete.
        EXPECT_EQ(check.WaitForExit(e2e::kWait), test.status);
        const std::vector<std::string> lines = check.Lines();
        // A successful check that printed nothing gives an empty string here, which fails the
        // comparison below instead of reading a line that does not exist.
        const std::string shown =
            test.status == 0 ? (lines.empty() ? "" : lines.front()) : ReadAll(folder.File("check.err"));
        // rfind with position 0 can match at the very start alone, so this tests for a prefix.
        EXPECT_EQ(shown.rfind(test.output, 0), 0u) << shown;
    }
}

// The journal reads the stream it gave the service; JOURNAL_STREAM names its device and inode.
std::string DeviceAndInode(const std::string& path)
{
    // The word struct is needed because the function stat has the same name as the type.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return "0:0";
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

TEST(ServiceProgramTest, LogLinesCarryTheJournalsPriorityOnlyWhenTheJournalReadsStandardError)
{
    struct Case {
        const char* name;
        bool journal;     // JOURNAL_STREAM names the server's standard error
        bool otherStream; // JOURNAL_STREAM names some other file
        bool prefixed;
    };
    // No case sets both journal and otherStream, so the environment gets at most one
    // JOURNAL_STREAM.
    for (const Case& test : {Case{"journal", true, false, true}, Case{"no journal", false, false, false},
                             Case{"standard error redirected", false, true, false}}) {
        SCOPED_TRACE(test.name);
        e2e::CTempFolder folder;
        const std::string errors = folder.File("server.err");
        const std::string other = folder.File("other");
        // Both files must exist before DeviceAndInode looks at them, or it would return "0:0" and
        // the journal case would name no real file.
        std::ofstream(errors).flush();
        std::ofstream(other).flush();
        std::vector<std::string> environment;
        if (test.journal)
            environment.push_back("JOURNAL_STREAM=" + DeviceAndInode(errors));
        if (test.otherStream)
            environment.push_back("JOURNAL_STREAM=" + DeviceAndInode(other));
        const std::string config = folder.File("server.conf");
        std::ofstream(config) << "name = \"Journal\"\n";
        e2e::CServerProcess server;
        ASSERT_TRUE(server.Start(folder, {"--config", config}, environment));

        // A reload that needs a restart (a warning), then a broken file (an error).
        std::ofstream(config, std::ios::trunc)
            << "name = \"Journal\"\nbind-address = \"127.0.0.1\"\nrelay-threads = 2\n";
        server.Process().Signal(SIGHUP);
        // The first reload has to be finished before the file is rewritten. Otherwise it could
        // read the broken text, or the two SIGHUPs could merge into one, since a pending signal of
        // this kind is not queued twice.
        ASSERT_TRUE(WaitForText(errors, "take effect only with a restart\n")) << ReadAll(errors);
        // This is valid TOML, but the name is a number where the server wants text.
        std::ofstream(config, std::ios::trunc) << "name = 3\n";
        server.Process().Signal(SIGHUP);
        ASSERT_TRUE(WaitForText(errors, "the configuration was not changed")) << ReadAll(errors);
        server.Process().Signal(SIGTERM);
        EXPECT_EQ(server.Process().WaitForExit(e2e::kWait), 0);

        const std::string log = ReadAll(errors);
        // The numbers are syslog's priorities: 6 info, 4 warning, 3 error. An empty prefix is a
        // check too: the patterns want the year directly at the start of a line, so "<6>" before
        // it would make the unprefixed cases fail.
        const std::string info = test.prefixed ? "<6>" : "";
        const std::string warning = test.prefixed ? "<4>" : "";
        const std::string error = test.prefixed ? "<3>" : "";
        // The time is matched loosely, as four digits, a hyphen and whatever follows up to the
        // next space.
        const std::regex listening("(^|\n)" + info + R"(\d{4}-[^ ]+ info listening on )");
        EXPECT_TRUE(std::regex_search(log, listening)) << log;
        const std::regex restart(
            "(^|\n)" + warning +
            R"(\d{4}-[^ ]+ warning SIGHUP: bind-address and relay-threads changed; they take effect only with a restart\n)");
        EXPECT_TRUE(std::regex_search(log, restart)) << log;
        const std::regex refused("(^|\n)" + error +
                                 R"(\d{4}-[^ ]+ error SIGHUP: the configuration was not changed: )");
        EXPECT_TRUE(std::regex_search(log, refused)) << log;
    }
}

} // namespace
} // namespace parlavox::test
