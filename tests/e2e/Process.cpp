/*
 * Runs a child program over pipes and lets a test talk to it line by line. Start spawns the child
 * and a reader thread, which splits its output into m_lines and wakes waiters through m_changed.
 * WaitForLine and Lines read that list under m_lock, while the input pipe, process id and exit
 * status are touched only by the calling thread. Once m_status is set the child has been reaped,
 * and its id is no longer signalled or waited for.
 */
#include "e2e/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace parlavox::e2e {

// The order matters: the reader returns only when reading ends, so a child still running is killed
// and reaped before the join. The join is needed because destroying a joinable thread ends the
// test program.
CProcess::~CProcess()
{
    CloseInput();
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    if (m_reader.joinable()) {
        m_reader.join();
    }
}

bool CProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& errorFile, const std::vector<std::string>& environment)
{
    int input[2];
    int output[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. If the child inherited the
    // write end of its own input, CloseInput would never show it end of file. The dup2 copies
    // below don't carry the flag.
    if (::pipe2(input, O_CLOEXEC) != 0) {
        return false;
    }
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return false;
    }
    // If the file can't be opened the start goes on, and the child keeps the standard error it
    // inherits.
    const int error = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    if (error >= 0) {
        posix_spawn_file_actions_adddup2(&actions, error, STDERR_FILENO);
    }

    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of args, which must stay unchanged until the spawn
    // returns. The same holds for envp and env.
    std::vector<char*> argv;
    m_commandLine.clear();
    for (std::string& argument : args) {
        argv.push_back(argument.data());
        m_commandLine += argument + " ";
    }
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // A variable the caller gives replaces the inherited one.
        const std::string_view inherited(*entry);
        // The name keeps its "=", so a given "PATH=/x" replaces "PATH=..." but not "PATHS=...".
        const std::string_view name = inherited.substr(0, inherited.find('=') + 1);
        if (std::none_of(environment.begin(), environment.end(),
                         [&](const std::string& given) { return given.starts_with(name); })) {
            env.emplace_back(*entry);
        }
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    const int spawned = ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The child has its own copies by now. Keeping output[1] open here would stop the reader from
    // ever seeing end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    if (error >= 0) {
        ::close(error);
    }
    m_errorFile = errorFile;
    if (spawned != 0) {
        // Marks that there is no process, so Signal, WaitForExit and the destructor leave the id
        // alone.
        m_pid = -1;
        ::close(input[1]);
        ::close(output[0]);
        return false;
    }
    m_input = input[1];
    // The reader thread takes over this descriptor and closes it when reading ends.
    m_reader = std::thread([this, fd = output[0]] { ReadOutput(fd); });
    return true;
}

// A line may be split over several reads, so its unfinished part is carried in partial until the
// newline comes.
void CProcess::ReadOutput(int fd)
{
    std::string partial;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        std::lock_guard lock(m_lock);
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n') {
                m_lines.push_back(partial);
                partial.clear();
            } else {
                partial += buffer[i];
            }
        }
        m_changed.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(m_lock);
    // Keeps a last line that has no newline. It is added under the same lock as m_outputEnded, so
    // a waiter that sees the end also sees this line.
    if (!partial.empty()) {
        m_lines.push_back(partial);
    }
    m_outputEnded = true;
    m_changed.notify_all();
}

// A write may take only part of the text, so it repeats from where the last one stopped. After a
// failure part of the line may already have been sent.
bool CProcess::WriteLine(const std::string& line)
{
    if (m_input < 0) {
        return false;
    }
    const std::string text = line + "\n";
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t wrote = ::write(m_input, text.data() + sent, text.size() - sent);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(wrote);
    }
    return true;
}

// Gives the child end of file on its input. The reset to -1 makes a second call do nothing and
// later writes return false.
void CProcess::CloseInput()
{
    if (m_input >= 0) {
        ::close(m_input);
        m_input = -1;
    }
}

// The match function runs with m_lock held, so it must not call Lines or WaitForLine on this
// object.
std::optional<std::string> CProcess::WaitForLine(const std::function<bool(const std::string&)>& match,
                                                 std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(m_lock);
    // Each line is tested once per call, but a new call starts again from the first line and can
    // return the same one.
    std::size_t checked = 0;
    for (;;) {
        for (; checked < m_lines.size(); ++checked) {
            if (match(m_lines[checked])) {
                return m_lines[checked];
            }
        }
        if (m_outputEnded || m_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            // One more look at what came with the last wake-up.
            for (; checked < m_lines.size(); ++checked) {
                if (match(m_lines[checked])) {
                    return m_lines[checked];
                }
            }
            if (m_outputEnded || std::chrono::steady_clock::now() >= deadline) {
                return std::nullopt;
            }
        }
    }
}

std::vector<std::string> CProcess::Lines() const
{
    std::lock_guard lock(m_lock);
    return m_lines;
}

// Polls without blocking, every 10 ms, because waitpid itself takes no timeout. The status is
// kept, since a child can be reaped only once.
std::optional<int> CProcess::WaitForExit(std::chrono::milliseconds timeout)
{
    if (m_status) {
        return m_status;
    }
    if (m_pid <= 0) {
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            // A program killed by SIGKILL, signal 9, gives 137.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // Waits for the reader to finish, so that Lines is complete once an exit status is
            // returned.
            if (m_reader.joinable()) {
                m_reader.join();
            }
            return m_status;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// After reaping, the system may give the same id to another process, so nothing is sent then.
void CProcess::Signal(int signal)
{
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, signal);
    }
}

std::string CProcess::Describe() const
{
    std::ostringstream text;
    text << "$ " << m_commandLine << "\n--- output:\n";
    for (const std::string& line : Lines()) {
        text << line << "\n";
    }
    text << "--- standard error:\n";
    std::ifstream error(m_errorFile);
    text << error.rdbuf();
    return text.str();
}

} // namespace parlavox::e2e
