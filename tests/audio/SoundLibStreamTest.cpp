// Pull streams: the fill callback's exact requests, stopping by returning false with the end
// callback, starting paused, closing, and a callback that drives its own channel.

#include "SoundLibSupport.h"

#include <mutex>

namespace parlavox::test {
namespace {

// A stream source that counts its calls and writes a running counter.
// Thread contract: Fill and End run on the mixer thread (the test's thread inside Advance,
// or the device's clock thread in real time); the counters are atomic.
struct CStreamProbe {
    CSoundLib* lib = nullptr;
    ChannelHandle channel = kNoChannel;
    std::atomic<int> calls{0};
    std::atomic<int> ends{0};
    std::atomic<bool> badRequest{false};
    std::size_t expectedSize = 0;
    int stopAtCall = -1;  // returns false at this call
    int pauseAtCall = -1; // pauses its own channel at this call
    int haltAtCall = -1;  // stops its own channel at this call
    int nudgeEvery = 0;   // moves its own frequency by +50 / -50 every call
    std::int16_t value = 1000;
    std::atomic<bool> inside{false};

    static bool Fill(void* user, std::span<std::int16_t> buffer)
    {
        auto& self = *static_cast<CStreamProbe*>(user);
        self.inside = true;
        const int call = ++self.calls;
        if (buffer.size() != self.expectedSize) {
            self.badRequest = true;
        }
        std::fill(buffer.begin(), buffer.end(), self.value);
        if (self.nudgeEvery > 0) {
            const int f = self.lib->GetFrequency(self.channel);
            self.lib->SetFrequency(self.channel, call % 2 == 0 ? f - 50 : f + 50);
        }
        if (call == self.pauseAtCall) {
            self.lib->SetPaused(self.channel, true);
        }
        if (call == self.haltAtCall) {
            self.lib->StopChannel(self.channel);
        }
        self.inside = false;
        return call != self.stopAtCall;
    }
    static void End(void* user) { ++static_cast<CStreamProbe*>(user)->ends; }
};

class SoundLibStream : public SoundLibTest {
protected:
    StreamId Create(CStreamProbe& probe, std::size_t samples, int rate)
    {
        probe.lib = &m_lib;
        probe.expectedSize = samples;
        const StreamId stream = m_lib.CreateStream(&CStreamProbe::Fill, samples, rate, &probe);
        EXPECT_NE(stream, kNoStream);
        EXPECT_TRUE(m_lib.SetStreamEndCallback(stream, &CStreamProbe::End, &probe));
        return stream;
    }
    // Creates the probe's stream and plays it.
    StreamId Start(CStreamProbe& probe, std::size_t samples, int rate, bool paused = false)
    {
        const StreamId stream = Create(probe, samples, rate);
        probe.channel = m_lib.PlayStream(stream, paused);
        EXPECT_NE(probe.channel, kNoChannel);
        return stream;
    }
};

TEST_F(SoundLibStream, FillIsAskedForExactlyItsBufferAtTheStreamsRate)
{
    CStreamProbe probe;
    Start(probe, 160, 8000); // 20 ms per buffer
    EXPECT_EQ(m_lib.GetFrequency(probe.channel), 8000);

    const std::vector<std::int16_t> out = Play(1000);
    EXPECT_FALSE(probe.badRequest);
    // One second at 8000 Hz is 50 buffers; the resampler may look one buffer ahead.
    EXPECT_GE(probe.calls, 50);
    EXPECT_LE(probe.calls, 51);
    EXPECT_NEAR(Rms(Part(out, 4410, 30000)), 1000.0, 10.0);
}

TEST_F(SoundLibStream, ReturningFalseStopsTheStreamAndCallsTheEndCallbackOnce)
{
    CStreamProbe probe;
    probe.stopAtCall = 3;
    const StreamId stream = Start(probe, 441, kMixRate);
    Play(500);
    EXPECT_EQ(probe.calls, 3);
    EXPECT_EQ(probe.ends, 1);
    EXPECT_FALSE(m_lib.IsPlaying(probe.channel));

    // The stream stays open and may be played again.
    probe.stopAtCall = -1;
    probe.channel = m_lib.PlayStream(stream, false);
    ASSERT_NE(probe.channel, kNoChannel);
    Play(100);
    EXPECT_GT(probe.calls, 3);
    EXPECT_EQ(probe.ends, 1);
    EXPECT_TRUE(m_lib.CloseStream(stream));
}

TEST_F(SoundLibStream, PausedStreamIsNotPulledUntilUnpaused)
{
    CStreamProbe probe;
    Start(probe, 320, 16000, true);
    EXPECT_TRUE(m_lib.GetPaused(probe.channel));
    EXPECT_EQ(MaxAbs(Play(200)), 0);
    EXPECT_EQ(probe.calls, 0);

    ASSERT_TRUE(m_lib.SetPaused(probe.channel, false));
    Play(100);
    EXPECT_GE(probe.calls, 5);
}

TEST_F(SoundLibStream, CallbackPausesItsOwnChannel)
{
    CStreamProbe probe;
    probe.pauseAtCall = 2;
    Start(probe, 160, 8000);
    Play(500);
    EXPECT_EQ(probe.calls, 2);
    EXPECT_TRUE(m_lib.GetPaused(probe.channel));
    // The buffer filled by the pausing call is played once the channel goes on.
    m_lib.SetPaused(probe.channel, false);
    Play(10);
    EXPECT_EQ(probe.calls, 2);
    Play(100);
    EXPECT_GT(probe.calls, 2);
}

TEST_F(SoundLibStream, CallbackStopsItsOwnChannel)
{
    CStreamProbe probe;
    probe.haltAtCall = 2;
    Start(probe, 160, 8000);
    Play(500);
    EXPECT_EQ(probe.calls, 2);
    EXPECT_EQ(probe.ends, 0); // stopped, not ended by the callback's answer
    EXPECT_FALSE(m_lib.IsPlaying(probe.channel));
    // Its slot is free at once, also with every other channel taken.
    for (int i = 0; i < Channels(); ++i) {
        EXPECT_NE(m_lib.PlayStream(m_lib.CreateStream(&CStreamProbe::Fill, 160, 8000, &probe), true),
                  kNoChannel);
    }
}

TEST_F(SoundLibStream, CloseStopsTheCallbacks)
{
    CStreamProbe probe;
    const StreamId stream = Start(probe, 160, 8000);
    Play(100);
    const int calls = probe.calls;
    ASSERT_TRUE(m_lib.CloseStream(stream));
    EXPECT_FALSE(m_lib.IsPlaying(probe.channel));
    Play(100);
    EXPECT_EQ(probe.calls, calls);
    EXPECT_FALSE(m_lib.CloseStream(stream));
    EXPECT_EQ(m_lib.GetError(), SoundError::InvalidParam);
    EXPECT_EQ(m_lib.PlayStream(stream, false), kNoChannel);
}

TEST_F(SoundLibStream, StreamPlaysOnOneChannelAtATime)
{
    CStreamProbe probe;
    const StreamId stream = Create(probe, 160, 8000);
    ASSERT_NE(m_lib.PlayStream(stream, true), kNoChannel);
    EXPECT_EQ(m_lib.PlayStream(stream, true), kNoChannel);
    EXPECT_EQ(m_lib.GetError(), SoundError::InvalidParam);
}

TEST_F(SoundLibStream, BadStreamsAreRefused)
{
    CStreamProbe probe;
    EXPECT_EQ(m_lib.CreateStream(nullptr, 160, 8000, &probe), kNoStream);
    EXPECT_EQ(m_lib.CreateStream(&CStreamProbe::Fill, 0, 8000, &probe), kNoStream);
    EXPECT_EQ(m_lib.CreateStream(&CStreamProbe::Fill, 160, 50, &probe), kNoStream);
    EXPECT_EQ(m_lib.GetError(), SoundError::InvalidParam);
}

TEST_F(SoundLibStream, OperationsThatWaitForTheMixerAreRefusedInsideACallback)
{
    struct CNested {
        CSoundLib* lib;
        StreamId stream = kNoStream;
        bool closeResult = true;
        bool recordResult = true;
        SoundError error = SoundError::None;
        static bool Fill(void* user, std::span<std::int16_t> buffer)
        {
            auto& self = *static_cast<CNested*>(user);
            std::fill(buffer.begin(), buffer.end(), std::int16_t{0});
            self.closeResult = self.lib->CloseStream(self.stream);
            self.error = self.lib->GetError();
            self.recordResult = self.lib->StopRecording();
            return true;
        }
    } nested{&m_lib};
    nested.stream = m_lib.CreateStream(&CNested::Fill, 160, 8000, &nested);
    ASSERT_NE(m_lib.PlayStream(nested.stream, false), kNoChannel);
    Play(20);
    EXPECT_FALSE(nested.closeResult);
    EXPECT_EQ(nested.error, SoundError::InvalidParam);
    EXPECT_FALSE(nested.recordResult);
    EXPECT_TRUE(m_lib.CloseStream(nested.stream));
}

TEST_F(SoundLibStream, RateControlFromTheCallbackKeepsTheStreamGoing)
{
    CStreamProbe probe;
    probe.nudgeEvery = 1;
    Start(probe, 320, 16000);
    Play(1000);
    EXPECT_FALSE(probe.badRequest);
    EXPECT_GE(probe.calls, 49);
    const int f = m_lib.GetFrequency(probe.channel);
    EXPECT_TRUE(f == 16000 || f == 16050) << f;
}

// Closing from another thread while the device's clock thread runs the callbacks: when
// CloseStream returns, no callback of that stream runs and none comes later.
TEST(SoundLibStreamRealTime, CloseFromAnotherThreadWaitsForTheCallback)
{
    auto device = std::make_shared<CVirtualDevice>(CVirtualDevice::Clock::RealTime);
    device->UseNoSpeaker();
    // A stream of the same figures that plays throughout: while it is called, a stream that
    // still played would be called too. (Made before the library, so it outlives its streams.)
    CStreamProbe witness;
    CSoundLib lib(device);
    ASSERT_TRUE(lib.Init(44100, 4, kInitKeepPlaying));
    witness.lib = &lib;
    witness.expectedSize = 32;
    const StreamId witnessStream = lib.CreateStream(&CStreamProbe::Fill, 32, 8000, &witness);
    ASSERT_NE(lib.PlayStream(witnessStream, false), kNoChannel);
    for (int round = 0; round < 20; ++round) {
        CStreamProbe probe;
        probe.lib = &lib;
        probe.expectedSize = 32;
        const StreamId stream = lib.CreateStream(&CStreamProbe::Fill, 32, 8000, &probe);
        probe.channel = lib.PlayStream(stream, false);
        ASSERT_NE(probe.channel, kNoChannel);
        ASSERT_TRUE(PollUntil([&] { return probe.calls > 2; }));
        ASSERT_TRUE(lib.CloseStream(stream));
        EXPECT_FALSE(probe.inside);
        const int calls = probe.calls;
        const int witnessed = witness.calls;
        ASSERT_TRUE(PollUntil([&] { return witness.calls >= witnessed + 3; }));
        EXPECT_EQ(probe.calls, calls);
    }
}

} // namespace
} // namespace parlavox::test
