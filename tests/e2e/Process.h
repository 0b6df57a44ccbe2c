#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace parlavox::e2e {

// A program started by a test, with its standard input and output on pipes and its standard
// error in a file. Every wait has a deadline; the destructor kills a program still running.
// Thread contract: one test thread uses it; a reader thread of its own collects the output.
class CProcess {
public:
    CProcess() = default;
    ~CProcess();
    CProcess(const CProcess&) = delete;
    CProcess& operator=(const CProcess&) = delete;

    // Starts `program` with `arguments`; `environment` entries (NAME=value) are added to the
    // test's own. Standard error goes to `errorFile`. False when the program cannot be started.
    bool Start(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& errorFile, const std::vector<std::string>& environment = {});

    bool WriteLine(const std::string& line);
    void CloseInput();

    // The first output line (from the start) that `match` accepts, waiting up to the deadline;
    // nothing when none came in time or the output ended first.
    std::optional<std::string> WaitForLine(const std::function<bool(const std::string&)>& match,
                                           std::chrono::milliseconds timeout);
    // Every output line so far.
    std::vector<std::string> Lines() const;
    // The exit status (128 + the signal for a program killed by one), waiting up to the
    // deadline; nothing when it still runs.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
    void Signal(int signal);
    std::string Describe() const; // the command line, its output and its error file, for failures

private:
    void ReadOutput(int fd);

    pid_t m_pid = -1;
    int m_input = -1;
    std::optional<int> m_status;
    std::string m_commandLine;
    std::string m_errorFile;
    std::thread m_reader;
    mutable std::mutex m_lock; // guards m_lines and m_outputEnded
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    bool m_outputEnded = false;
};

} // namespace parlavox::e2e
