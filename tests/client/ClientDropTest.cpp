// Dropping a client as the window does: at once when its thread ends in time, and, when its
// thread hangs, without waiting for good and without freeing the client under its thread.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "audio/soundlib/VirtualDevice.h"
#include "client/FakeServer.h"
#include "client/TestClient.h"
#include "protocol/Commands.h"

namespace parlavox::test {
namespace {

// Makes playbacks like the recording factory, but holds the client thread in CreatePlayback
// until released: a thread that does not end when asked.
class CHangingPlaybackFactory final : public IPlaybackFactory {
public:
    std::unique_ptr<IUserPlayback> CreatePlayback(int32_t userId, const CodecFigures& figures) override
    {
        std::unique_lock lock(m_lock);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
        return m_inner.CreatePlayback(userId, figures);
    }
    bool WaitUntilEntered()
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, kWait, [this] { return m_entered; });
    }
    void Release()
    {
        const std::lock_guard lock(m_lock);
        m_released = true;
        m_changed.notify_all();
    }
    int Live() const { return m_inner.Live(); }

private:
    std::mutex m_lock; // guards the two flags
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
    CRecordingPlaybackFactory m_inner;
};

std::string AddUserLine(int32_t id)
{
    CUserRecord user(id);
    user.SetNickname("hanger");
    user.SetAddress("127.0.0.1");
    user.SetSoundPort(40000);
    user.SetBandMode(1);
    user.SetFrameSize(320);
    user.SetEncodedFrameSize(20);
    user.SetFramesPerPacket(6);
    return BuildAddUser(user, "/", 0);
}

TEST(ClientDrop, AClientWhoseThreadEndsIsFreedInTime)
{
    CFakeServer server;
    TestClient c;
    ASSERT_TRUE(c.Connect(server.HostPort(), server.SoundPort()));
    ASSERT_TRUE(c.sink.WaitFor(Kind<Connected>));
    server.SendRaw(AddUserLine(7));
    ASSERT_TRUE(c.sink.WaitFor(Notice{Kind<UserAdded>, 7, 0}));
    EXPECT_TRUE(CClientThread::Drop(std::move(c.client), true));
    EXPECT_EQ(c.playback.Live(), 0);
    EXPECT_TRUE(WaitUntil([&] { return server.CountLines("quit") == 1; }));
}

TEST(ClientDrop, AClientWhoseThreadHangsIsParkedUntilItEnds)
{
    CFakeServer server;
    CHangingPlaybackFactory hanging;
    // Held by the client for as long as it lives: the sign that it was freed.
    auto device = std::make_shared<CVirtualDevice>(CVirtualDevice::Clock::Stepped);
    TestClient c([&](ClientEnvironment& environment) {
        environment.playbackFactory = &hanging;
        environment.soundDevice = device;
    });
    ASSERT_TRUE(c.Connect(server.HostPort(), server.SoundPort()));
    ASSERT_TRUE(c.sink.WaitFor(Kind<Connected>));
    server.SendRaw(AddUserLine(7));
    ASSERT_TRUE(hanging.WaitUntilEntered());

    // The caller goes on although the thread is held; nothing reaches the window any more.
    const std::size_t before = c.sink.Notices().size();
    EXPECT_FALSE(CClientThread::Drop(std::move(c.client), false, std::chrono::milliseconds(100)));
    EXPECT_EQ(c.client, nullptr);

    EXPECT_GT(device.use_count(), 1);

    // Once released, the thread hands the playback to the user of a client still alive (the
    // sanitizers would see it freed), ends, and the parked client is freed with the playback.
    hanging.Release();
    EXPECT_TRUE(WaitUntil([&] { return device.use_count() == 1; }));
    EXPECT_EQ(hanging.Live(), 0);
    EXPECT_EQ(c.sink.Notices().size(), before);
}

} // namespace
} // namespace parlavox::test
