#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/JsonLine.h"
#include "e2e/Process.h"
#include "support/PollUntil.h"

namespace parlavox::e2e {

// Waits of the end-to-end tests: generous, they run with every other suite on a loaded machine.
inline constexpr std::chrono::milliseconds kWait{20000};

inline std::string ProgramPath(const std::string& name)
{
    const char* build = std::getenv("PARLAVOX_BUILD_DIR");
    return std::string(build != nullptr ? build : ".") + "/bin/" + name;
}

// What the file holds now (a program's error file, a log); empty when it cannot be read.
inline std::string ReadAll(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Waits (generously) until the file holds `text`.
inline bool WaitForText(const std::string& path, const std::string& text)
{
    return test::PollUntil([&] { return ReadAll(path).find(text) != std::string::npos; }, kWait);
}

// A folder of its own for each test, removed afterwards.
class CTempFolder {
public:
    CTempFolder()
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "." + test->name();
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        m_path = std::filesystem::temp_directory_path() /
                 ("parlavox-e2e-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~CTempFolder()
    {
        if (!::testing::Test::HasFailure()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// parlavox-server on ports the system chose, read back from its start line.
class CServerProcess {
public:
    // `hostPort`, `soundPort`: 0 lets the system choose.
    bool Start(const CTempFolder& folder, const std::vector<std::string>& extra = {},
               const std::vector<std::string>& environment = {}, int hostPort = 0, int soundPort = 0)
    {
        std::vector<std::string> arguments{"--host-port",  std::to_string(hostPort),
                                           "--sound-port", std::to_string(soundPort),
                                           "--name",       "E2E"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // The key the server makes for TLS goes into the test's folder, never the user's.
        std::vector<std::string> withState = environment;
        if (std::ranges::none_of(
                withState, [](const std::string& entry) { return entry.starts_with("STATE_DIRECTORY="); })) {
            withState.push_back("STATE_DIRECTORY=" + folder.File("state"));
        }
        if (!m_process.Start(ProgramPath("parlavox-server"), arguments, folder.File("server.err"),
                             withState)) {
            return false;
        }
        const auto line = m_process.WaitForLine(
            [](const std::string& text) { return text.find("listening on TCP port") != std::string::npos; },
            kWait);
        std::smatch ports;
        static const std::regex pattern("TCP port ([0-9]+) and UDP port ([0-9]+)");
        if (!line || !std::regex_search(*line, ports, pattern)) {
            return false;
        }
        m_hostPort = std::stoi(ports[1].str());
        m_soundPort = std::stoi(ports[2].str());
        return true;
    }
    int HostPort() const { return m_hostPort; }
    int SoundPort() const { return m_soundPort; }
    CProcess& Process() { return m_process; }

private:
    CProcess m_process;
    int m_hostPort = 0;
    int m_soundPort = 0;
};

// parlavox-cli with --json: the events it prints, read back as JSON.
class CCliProcess {
public:
    // Its data folder, where it pins the servers' keys, is the test's own folder unless
    // `environment` names one (PARLAVOX_HOME).
    bool Start(const CTempFolder& folder, const std::string& name, std::vector<std::string> arguments,
               std::vector<std::string> environment = {})
    {
        arguments.push_back("--json");
        if (std::none_of(environment.begin(), environment.end(),
                         [](const std::string& entry) { return entry.starts_with("PARLAVOX_HOME="); })) {
            environment.push_back("PARLAVOX_HOME=" + folder.File("cli-home"));
        }
        return m_process.Start(ProgramPath("parlavox-cli"), arguments, folder.File(name + ".err"),
                               environment);
    }

    // The `occurrence`-th event named `event` (counted from the start of the run) that `match`
    // accepts.
    std::optional<JsonValue> WaitForEvent(const std::string& event,
                                          const std::function<bool(const JsonValue&)>& match = nullptr,
                                          std::chrono::milliseconds timeout = kWait, int occurrence = 1)
    {
        std::optional<JsonValue> found;
        int seen = 0;
        m_process.WaitForLine(
            [&](const std::string& line) {
                auto value = ParseJson(line);
                if (value && value->String("event") == event && (!match || match(*value)) &&
                    ++seen == occurrence) {
                    found = std::move(value);
                    return true;
                }
                return false;
            },
            timeout);
        return found;
    }
    // Waits until the client plays someone's voice: a user-talking line, or a user-silent one
    // (packets that arrive just in time each drain the ring and are reported silent only).
    bool WaitForVoice(std::chrono::milliseconds timeout = kWait)
    {
        const auto line = m_process.WaitForLine(
            [](const std::string& text) {
                const auto value = ParseJson(text);
                return value &&
                       (value->String("event") == "user-talking" || value->String("event") == "user-silent");
            },
            timeout);
        return line.has_value();
    }
    // Every line printed so far must be one JSON object with an event name.
    bool AllLinesAreEvents() const
    {
        for (const std::string& line : m_process.Lines()) {
            const auto value = ParseJson(line);
            if (!value || value->String("event").empty()) {
                return false;
            }
        }
        return true;
    }
    bool Send(const std::string& command) { return m_process.WriteLine(command); }
    CProcess& Process() { return m_process; }

private:
    CProcess m_process;
};

} // namespace parlavox::e2e
