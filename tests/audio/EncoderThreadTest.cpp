// The encoder thread: its queue, its stop, and packets that decode to what went in.

#include "audio/EncoderThread.h"
#include "EncoderSupport.h"

#include <gtest/gtest.h>

namespace parlavox {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kNarrowBlock = 960; // narrowband quality 4: 6 frames of 160 samples

std::vector<int16_t> Silence()
{
    return std::vector<int16_t>(kNarrowBlock, 0);
}
std::vector<int16_t> Loud()
{
    return test::Tone(kNarrowBlock, 600.0, 8000, 12000.0);
}

TEST(EncoderThread, EncodesQueuedBlocksInOrderIntoPacketsOfFramesTimesEncodedSize)
{
    test::CRecordingPacketSink sink;
    CEncoderThread encoder(&sink, BAND_WIDE, 8);
    const auto samples = static_cast<std::size_t>(encoder.GetSamplesPerPacket());
    ASSERT_TRUE(encoder.Start());
    for (std::size_t i = 0; i < 20; ++i) {
        encoder.QueueBlock(test::Tone(samples, 700.0, 16000, 9000.0, i * samples));
    }
    ASSERT_TRUE(sink.WaitFor(20));
    EXPECT_TRUE(encoder.IsRunning());

    test::CPacketDecoder decoder(BAND_WIDE, encoder.GetFrameSize(), encoder.GetEncodedFrameSize());
    std::vector<int16_t> decoded;
    for (const std::vector<uint8_t>& packet : sink.Packets()) {
        EXPECT_EQ(packet.size(), 70u);
        decoder.Decode(packet, decoded);
    }
    ASSERT_EQ(decoded.size(), 20 * samples);
    const std::span<const int16_t> settled(decoded.begin() + 1600, decoded.end());
    EXPECT_NEAR(test::DominantFrequency(settled, 16000, 200.0, 2000.0), 700.0, 10.0);
    EXPECT_GT(test::Rms(settled), 3000.0);

    encoder.Stop();
    EXPECT_TRUE(encoder.WaitForEnd(20s));
    EXPECT_FALSE(encoder.IsRunning());
}

TEST(EncoderThread, QueueKeepsTheHundredNewestBlocks)
{
    test::CRecordingPacketSink sink;
    CEncoderThread encoder(&sink, BAND_NARROW, 4);
    // The thread is not running yet, so nothing is taken off the queue.
    encoder.QueueBlock(Loud()); // the oldest: dropped
    for (int i = 0; i < 99; ++i) {
        encoder.QueueBlock(Silence());
    }
    EXPECT_EQ(encoder.GetQueueLength(), 100u);
    encoder.QueueBlock(Loud()); // the newest: kept
    EXPECT_EQ(encoder.GetQueueLength(), 100u);

    ASSERT_TRUE(encoder.Start());
    ASSERT_TRUE(sink.WaitFor(100));
    encoder.Stop();
    ASSERT_TRUE(encoder.WaitForEnd(20s));

    const std::vector<std::vector<uint8_t>> packets = sink.Packets();
    ASSERT_EQ(packets.size(), 100u);
    test::CPacketDecoder decoder(BAND_NARROW, 160, 20);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        std::vector<int16_t> decoded;
        decoder.Decode(packets[i], decoded);
        if (i + 1 < packets.size()) {
            EXPECT_LT(test::Rms(decoded), 200.0) << "packet " << i;
        } else {
            EXPECT_GT(test::Rms(decoded), 2000.0) << "the newest block";
        }
    }
}

TEST(EncoderThread, StopWithBlocksWaitingEndsWithoutEncodingThem)
{
    test::CRecordingPacketSink sink;
    CEncoderThread encoder(&sink, BAND_NARROW, 4);
    for (int i = 0; i < 5; ++i) {
        encoder.QueueBlock(Loud());
    }
    encoder.Stop();
    ASSERT_TRUE(encoder.Start());
    ASSERT_TRUE(encoder.WaitForEnd(20s));
    EXPECT_EQ(encoder.GetQueueLength(), 5u);
    EXPECT_TRUE(sink.Packets().empty());
    EXPECT_FALSE(encoder.IsRunning());
}

TEST(EncoderThread, NoPacketReachesTheSinkAfterStop)
{
    test::CRecordingPacketSink sink;
    CEncoderThread encoder(&sink, BAND_NARROW, 4);
    ASSERT_TRUE(encoder.Start());
    encoder.QueueBlock(Loud());
    ASSERT_TRUE(sink.WaitFor(1));
    encoder.Stop();
    encoder.QueueBlock(Loud());
    ASSERT_TRUE(encoder.WaitForEnd(20s));
    EXPECT_EQ(sink.Packets().size(), 1u);
}

TEST(EncoderThread, WithoutSinkPacketsAreDropped)
{
    CEncoderThread encoder(nullptr, BAND_NARROW, 4);
    ASSERT_TRUE(encoder.Start());
    for (int i = 0; i < 3; ++i) {
        encoder.QueueBlock(Loud());
    }
    encoder.Stop();
    EXPECT_TRUE(encoder.WaitForEnd(20s));
}

TEST(EncoderThread, UnknownBandModeThreadDoesNotRun)
{
    test::CRecordingPacketSink sink;
    CEncoderThread encoder(&sink, 5, 4);
    ASSERT_TRUE(encoder.Start());
    EXPECT_TRUE(encoder.WaitForEnd(20s));
    EXPECT_FALSE(encoder.IsRunning());
    encoder.QueueBlock(Loud());
    EXPECT_TRUE(sink.Packets().empty());
}

TEST(EncoderThread, DestructionStopsTheThreadAndFreesWaitingBlocks)
{
    test::CRecordingPacketSink sink;
    {
        CEncoderThread encoder(&sink, BAND_ULTRA, 10);
        ASSERT_TRUE(encoder.Start());
        for (int i = 0; i < 150; ++i) {
            encoder.QueueBlock(std::vector<int16_t>(640, 1000));
        }
    }
    EXPECT_LE(sink.Packets().size(), 150u);
}

} // namespace
} // namespace parlavox
