// The encoder thread: its queue, its stop, and packets that decode to what went in.

#include "audio/EncoderThread.h"
#include "EncoderSupport.h"
#include "audio/opus/OpusDecoder.h"

#include <gtest/gtest.h>

namespace parlavox {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kNarrowBlock = 960; // narrowband quality 4: 6 frames of 160 samples

std::vector<int16_t> Silence()
{
    return std::vector<int16_t>(kNarrowBlock, 0);
}
// At amplitude 12000 this tone has an RMS of about 8485, while Silence() has 0, so the limits of
// 200 and 2000 used on decoded packets leave wide room for coding loss.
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
        // Starting block i at sample i * samples keeps the tone's phase unbroken from block to
        // block. If every block began at phase zero, the seams could add clicks that disturb the
        // frequency measured below.
        encoder.QueueBlock(test::Tone(samples, 700.0, 16000, 9000.0, i * samples));
    }
    ASSERT_TRUE(sink.WaitFor(20));
    EXPECT_TRUE(encoder.IsRunning());

    test::CPacketDecoder decoder(BAND_WIDE, encoder.GetFrameSize(), encoder.GetEncodedFrameSize());
    std::vector<int16_t> decoded;
    for (const std::vector<uint8_t>& packet : sink.Packets()) {
        // Wideband at quality 8 puts one frame of 70 bytes in a packet, so frames times encoded
        // size is 70.
        EXPECT_EQ(packet.size(), 70u);
        decoder.Decode(packet, decoded);
    }
    ASSERT_EQ(decoded.size(), 20 * samples);
    // The first 1600 samples, 100 ms at 16 kHz or five packets, are left out so that the codec's
    // start-up does not count in the measurements.
    const std::span<const int16_t> settled(decoded.begin() + 1600, decoded.end());
    // The search runs in 5 Hz steps from 200, so 700 lies exactly on its grid and the tolerance
    // allows two steps either way.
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
    // One loud block and 99 silent ones fill the queue to exactly 100, so the next block is the
    // first to push one out.
    for (int i = 0; i < 99; ++i) {
        encoder.QueueBlock(Silence());
    }
    EXPECT_EQ(encoder.GetQueueLength(), 100u);
    encoder.QueueBlock(Loud()); // the newest: kept
    EXPECT_EQ(encoder.GetQueueLength(), 100u);

    ASSERT_TRUE(encoder.Start());
    // All hundred packets have to arrive before Stop, because a stopped thread leaves waiting
    // blocks unencoded.
    ASSERT_TRUE(sink.WaitFor(100));
    encoder.Stop();
    ASSERT_TRUE(encoder.WaitForEnd(20s));

    const std::vector<std::vector<uint8_t>> packets = sink.Packets();
    ASSERT_EQ(packets.size(), 100u);
    test::CPacketDecoder decoder(BAND_NARROW, 160, 20);
    // One decoder runs through all packets since Speex carries state between frames, but each
    // packet is measured by itself. If the oldest block had been kept, packet 0 would be loud; if
    // the newest had been refused, packet 99 would be silent.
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
    // Stop comes before Start on purpose: the request must survive Start, so that the thread ends
    // at once and all five blocks are still counted in the queue.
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
    // Waiting for the first packet makes sure that block is encoded rather than abandoned by Stop,
    // which lets the final count be exactly 1.
    ASSERT_TRUE(sink.WaitFor(1));
    encoder.Stop();
    // The thread may or may not have ended by now; in both cases this block must not become a
    // second packet.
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
    // Band mode 5 is none of the three Speex modes. Start still succeeds, and the refusal shows
    // only in the thread ending by itself, without a call to Stop.
    CEncoderThread encoder(&sink, 5, 4);
    ASSERT_TRUE(encoder.Start());
    EXPECT_TRUE(encoder.WaitForEnd(20s));
    EXPECT_FALSE(encoder.IsRunning());
    encoder.QueueBlock(Loud());
    EXPECT_TRUE(sink.Packets().empty());
}

TEST(EncoderThread, DestructionStopsTheThreadAndFreesWaitingBlocks)
{
    // The sink is declared outside the inner scope because the encoder thread uses it until the
    // encoder is destroyed, and its packets are read after that.
    test::CRecordingPacketSink sink;
    {
        CEncoderThread encoder(&sink, BAND_ULTRA, 10);
        ASSERT_TRUE(encoder.Start());
        // The encoder is destroyed without Stop or WaitForEnd, so its destructor has to end the
        // thread while blocks may still be waiting.
        for (int i = 0; i < 150; ++i) {
            encoder.QueueBlock(std::vector<int16_t>(640, 1000));
        }
    }
    // How many blocks were encoded before the destruction depends on timing, so only the upper
    // bound can be checked.
    EXPECT_LE(sink.Packets().size(), 150u);
}

// A sink whose audience the test sets, counting both kinds of packets.
class CAudienceSink final : public IVoicePacketSink {
public:
    explicit CAudienceSink(VoiceAudience audience) : m_audience(audience) {}
    void SendVoicePacket(std::vector<uint8_t> packet) override { m_speex.SendVoicePacket(std::move(packet)); }
    void SendOpusPacket(std::span<const uint8_t> packet) override
    {
        // The span does not own its bytes, so they are copied into a vector that the recorder can
        // keep after this call returns.
        m_opus.SendVoicePacket(std::vector<uint8_t>(packet.begin(), packet.end()));
    }
    VoiceAudience Audience() const override { return m_audience; }

    const VoiceAudience m_audience;
    test::CRecordingPacketSink m_speex;
    test::CRecordingPacketSink m_opus;
};

TEST(EncoderThread, OpusBandModeEncodesEachCodecOnlyForItsAudience)
{
    constexpr std::size_t kBlocks = 20;
    struct Case {
        VoiceAudience audience;
    };
    const Case cases[] = {{{true, true}}, {{false, true}}, {{true, false}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.audience.speex) + "/" + std::to_string(c.audience.opus));
        CAudienceSink sink(c.audience);
        CEncoderThread encoder(&sink, kOpusSpeexBandMode, 8); // one 20 ms Speex frame per packet
        ASSERT_TRUE(encoder.EnableOpus(OpusEncoderSettings{}));
        EXPECT_EQ(encoder.GetBlockRate(), 48000);
        // 960 samples at 48 kHz and 320 at 16 kHz both last 20 ms, so one queued block corresponds
        // to one Opus packet and one Speex packet.
        ASSERT_EQ(encoder.GetBlockSamples(), 960);
        EXPECT_EQ(encoder.GetBandMode(), BAND_WIDE); // the Speex figures a plain peer is told
        EXPECT_EQ(encoder.GetSamplesPerPacket(), 320);
        ASSERT_TRUE(encoder.Start());
        for (std::size_t i = 0; i < kBlocks; ++i) {
            encoder.QueueBlock(test::Tone(960, 700.0, 48000, 9000.0, i * 960));
        }
        // Each block's Opus goes before its Speex; the resampler's delay may keep the last Speex back.
        if (c.audience.speex) {
            ASSERT_TRUE(sink.m_speex.WaitFor(kBlocks - 1));
        }
        if (c.audience.opus) {
            ASSERT_TRUE(sink.m_opus.WaitFor(kBlocks));
        }
        encoder.Stop();
        ASSERT_TRUE(encoder.WaitForEnd(20s));
        EXPECT_EQ(sink.m_opus.Packets().size(), c.audience.opus ? kBlocks : 0u);
        // Only the presence of Speex packets is compared, as their exact number may be one short
        // of the blocks queued.
        EXPECT_EQ(sink.m_speex.Packets().empty(), !c.audience.speex);

        if (c.audience.opus) {
            auto decoder = COpusDecoder::Create(20);
            ASSERT_TRUE(decoder);
            std::vector<int16_t> decoded;
            std::vector<int16_t> frame(960);
            for (const std::vector<uint8_t>& packet : sink.m_opus.Packets()) {
                ASSERT_TRUE((*decoder)->Decode(packet, frame));
                decoded.insert(decoded.end(), frame.begin(), frame.end());
            }
            // 4800 samples at 48 kHz are the first 100 ms, the same stretch that the Speex branch
            // skips with 1600 samples at 16 kHz.
            const std::span<const int16_t> settled(decoded.begin() + 4800, decoded.end());
            EXPECT_NEAR(test::DominantFrequency(settled, 48000, 200.0, 2000.0), 700.0, 10.0);
        }
        if (c.audience.speex) {
            test::CPacketDecoder decoder(BAND_WIDE, encoder.GetFrameSize(), encoder.GetEncodedFrameSize());
            std::vector<int16_t> decoded;
            for (const std::vector<uint8_t>& packet : sink.m_speex.Packets()) {
                decoder.Decode(packet, decoded);
            }
            const std::span<const int16_t> settled(decoded.begin() + 1600, decoded.end());
            EXPECT_NEAR(test::DominantFrequency(settled, 16000, 200.0, 2000.0), 700.0, 10.0);
        }
    }
}

} // namespace
} // namespace parlavox
