#pragma once

#include "e2e/Process.h"


#include <chrono>
#include <filesystem>
#include <string>

namespace parlavox::test {

// A private X server for one test: Xvfb on a display number it chooses itself, gone with this
// object. Empty name when Xvfb is not installed or did not start.
class CXvfbDisplay {
public:
    CXvfbDisplay()
    {
        const char* candidates[] = {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"};
        for (const char* program : candidates) {
            if (std::filesystem::exists(program)) {
                m_program = program;
                break;
            }
        }
        if (m_program.empty())
            return;
        const std::string errorFile =
            (std::filesystem::temp_directory_path() / ("parlavox-xvfb-" + std::to_string(::getpid()) + ".err"))
                .string();
        if (!m_server.Start(m_program, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"},
                            errorFile))
            return;
        const auto line = m_server.WaitForLine([](const std::string& text) { return !text.empty(); },
                                               std::chrono::seconds(20));
        if (line)
            m_name = ":" + *line;
    }

    bool IsInstalled() const { return !m_program.empty(); }
    // Ends the X server at once, as a crash would.
    void Kill() { m_server.Signal(9); }
    const std::string& GetName() const { return m_name; }
    std::string Describe() const { return m_server.Describe(); }

private:
    std::string m_program;
    e2e::CProcess m_server;
    std::string m_name;
};

// Skips the test when there is no X server to run it on, and says why.
#define PARLAVOX_REQUIRE_XVFB(display)                                                                     \
    do {                                                                                                   \
        if (!(display).IsInstalled())                                                                      \
            GTEST_SKIP() << "Xvfb is not installed: the X key tests need a private X server";              \
        ASSERT_FALSE((display).GetName().empty()) << "Xvfb did not start: " << (display).Describe();      \
    } while (false)

} // namespace parlavox::test
