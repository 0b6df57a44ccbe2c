// Dropping a server: its owner never waits for good, and a thread that does not end in time is
// left to end alone without anything it uses being freed under it.

#include <atomic>
#include <condition_variable>

#include "ServerFixture.h"

namespace parlavox::test {
namespace {

// A tick clock that holds whoever reads it while it is closed: it stands in for a server thread
// that hangs in a handler.
class CGateClock final : public IClock {
public:
    uint32_t GetTickCount() const override
    {
        std::unique_lock lock(m_lock);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
        --m_waiting;
        return 1000;
    }
    void Close()
    {
        std::lock_guard lock(m_lock);
        m_open = false;
    }
    void Open()
    {
        {
            std::lock_guard lock(m_lock);
            m_open = true;
        }
        m_changed.notify_all();
    }
    bool WaitForWaiter()
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return m_waiting > 0; });
    }

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    mutable int m_waiting = 0;
    bool m_open = true;
};

TEST(ServerEndTest, AHungThreadIsLeftToEndAloneAndFreesTheServerWhenItDoes)
{
    // They outlive the test: the thread left alone may still use them when it ends.
    static CGateClock clock;
    static CRecordingLog log;
    ServerOptions options;
    options.clock = &clock;
    options.log = &log;
    options.timing = FastTiming();
    options.endWait = std::chrono::milliseconds(50);
    auto server = std::make_unique<CServerThread>(options);
    ASSERT_TRUE(server->Core().Start("Test server", "", 0, 0));

    CRawClient client;
    ASSERT_TRUE(client.Connect(server->Core().GetHostPort()));
    ASSERT_NE(client.ReadWelcome(), 0);
    clock.Close();
    ASSERT_TRUE(client.Send(BuildPing())); // the server thread reads the clock and hangs there
    ASSERT_TRUE(clock.WaitForWaiter());

    EXPECT_FALSE(server->Core().EndThread());
    server.reset(); // returns although the thread still runs
    EXPECT_TRUE(log.WaitFor("the server thread did not stop within 50 ms"));
    EXPECT_FALSE(log.Contains("server thread ended"));

    clock.Open();
    // The thread finishes its work, closes everything, and frees the server as it ends.
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_TRUE(log.WaitFor("server thread ended after its owner had stopped waiting"));
}

TEST(ServerEndTest, EndingTwiceAndDroppingAfterEndingAreHarmless)
{
    CRecordingLog log;
    ServerOptions options;
    options.log = &log;
    options.timing = FastTiming();
    CServerThread server(options);
    ASSERT_TRUE(server.Core().Start("Test server", "", 0, 0));
    EXPECT_TRUE(server.Core().EndThread());
    EXPECT_TRUE(server.Core().EndThread());
    EXPECT_TRUE(server.Core().Stop());
    EXPECT_TRUE(log.WaitFor("stopped"));
}

} // namespace
} // namespace parlavox::test
