#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/Clock.h"
#include "common/Notice.h"
#include "common/Timing.h"
#include "protocol/Commands.h"
#include "protocol/LineFields.h"
#include "server/PasswordGuard.h"
#include "server/ServerLog.h"
#include "server/ServerThread.h"
#include "support/FailureText.h"
#include "support/FlatNotice.h"
#include "support/LineValues.h"
#include "support/PollUntil.h"
#include "support/RawClient.h"

namespace parlavox::test {

// Keeps every log line of the server; read from the test thread.
class CRecordingLog final : public IServerLog {
public:
    void Write(LogLevel, const std::string& line) override
    {
        std::lock_guard lock(m_lock);
        m_lines.push_back(line);
    }
    std::vector<std::string> Lines() const
    {
        std::lock_guard lock(m_lock);
        return m_lines;
    }
    bool Contains(std::string_view text) const
    {
        for (const auto& line : Lines()) {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    // Whether a line holding `text` is logged within the deadline.
    bool WaitFor(std::string_view text, int timeoutMs = kWaitMs) const
    {
        return PollUntil([&] { return Contains(text); }, std::chrono::milliseconds(timeoutMs));
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

class CRecordingNotices final : public INoticeSink {
public:
    void PostNotice(Notice notice) override
    {
        std::lock_guard lock(m_lock);
        m_notices.push_back(notice.event.index());
    }
    // The kind of each notice (test::Kind<E>).
    std::vector<std::size_t> Notices() const
    {
        std::lock_guard lock(m_lock);
        return m_notices;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::size_t> m_notices;
};

// A check runs every few milliseconds; keep-alives stay off unless a test asks for them.
inline Timing FastTiming()
{
    Timing timing;
    timing.serverTickPeriod = 10;
    timing.serverLoginCheckPeriod = 10;
    timing.serverKeepAlivePeriod = 3600000;
    return timing;
}

// The line the server sends, as a client reads it (without CR LF).
inline std::string Wire(const std::string& built)
{
    return built.substr(0, built.size() - 2);
}

// A built line with one field taken out, for the requests that lack it.
inline std::string WithoutField(std::string line, std::string_view key)
{
    // Appended piece by piece: g++ 12 at -O2 reports a false -Wrestrict for " " + std::string
    // (GCC bug 105329).
    std::string start(1, ' ');
    start.append(key).append(1, '=');
    const auto at = line.find(start);
    if (at == std::string::npos)
        return line;
    std::size_t end = at + start.size();
    if (end < line.size() && line[end] == '"') {
        ++end;
        while (end < line.size() && !(line[end] == '"' && line[end - 1] != '\\'))
            ++end;
        ++end;
    } else {
        while (end < line.size() && line[end] != ' ' && line[end] != '\r')
            ++end;
    }
    return line.erase(at, end - at);
}

// A running server on 127.0.0.1 with ports the system picked, a manual tick clock and a log
// that the tests read.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override { StartServer(FastTiming()); }
    void TearDown() override { server.reset(); }

    void StartServer(const Timing& timing, const std::string& password = "")
    {
        StartServerWith({}, timing, password);
    }

    // A server that starts with these settings (permanent channels, welcome, bound on users).
    void StartServerWith(const ServerSettings& settings, const Timing& timing = FastTiming(),
                         const std::string& password = "")
    {
        server.reset();
        ServerOptions options = limits;
        options.log = &log;
        options.window = &notices;
        options.clock = &clock;
        options.timing = timing;
        server = std::make_unique<CServerThread>(options);
        server->Core().SetSettings(settings);
        const Result<void> started = server->Core().Start("Test server", password, 0, 0);
        ASSERT_TRUE(started) << MessageOf(started);
        hostPort = server->Core().GetHostPort();
        soundPort = server->Core().GetSoundPort();
    }

    // A user that has logged in and read everything up to its own adduser lines of the root.
    std::unique_ptr<CRawClient> LoggedIn(std::string_view nick, std::string_view password = "")
    {
        auto client = std::make_unique<CRawClient>();
        EXPECT_TRUE(client->Login(hostPort, soundPort, nick, password)) << nick;
        EXPECT_TRUE(client->Sync().has_value());
        return client;
    }

    // A connection that has read its welcome and nothing else.
    std::unique_ptr<CRawClient> Welcomed()
    {
        auto client = std::make_unique<CRawClient>();
        EXPECT_TRUE(client->Connect(hostPort));
        EXPECT_NE(client->ReadWelcome(), 0);
        return client;
    }

    // Moves the clock past the wait that follows the `failures`-th wrong password of an address
    // in a row (the attempt held meanwhile is checked within a check period).
    void PassPasswordWait(int failures)
    {
        clock.Advance(std::min(CPasswordGuard::kFirstDelayMs << std::min(failures - 1, 5),
                               CPasswordGuard::kMaxDelayMs));
    }

    // Sends the join and reads up to its `joined` (other lines before it are dropped).
    static void Join(CRawClient& client, std::string_view path, std::string_view password = "",
                     std::string_view topic = "")
    {
        ASSERT_TRUE(client.Send(BuildJoin(path, password, topic)));
        ASSERT_TRUE(client.ReadUntil(cmd::Joined).has_value()) << path;
    }

    // Everything that reached the client since its last read, up to a barrier.
    static std::vector<std::string> Pending(CRawClient& client)
    {
        auto lines = client.Sync();
        EXPECT_TRUE(lines.has_value());
        return lines.value_or(std::vector<std::string>{});
    }

    CRecordingLog log;
    CRecordingNotices notices;
    CManualClock clock{1000};
    ServerOptions limits; // the bounds of the next StartServer; the rest is the fixture's
    std::unique_ptr<CServerThread> server;
    uint16_t hostPort = 0;
    uint16_t soundPort = 0;
};

} // namespace parlavox::test
