// The codec figures of CEncoderThread against the real libspeex.

#include "audio/EncoderThread.h"
#include "EncoderSupport.h"

#include <gtest/gtest.h>

#include <speex/speex.h>

namespace parlavox {
namespace {

// Bytes that libspeex itself writes for one frame of a busy signal.
int BytesWrittenPerFrame(int bandMode, int quality)
{
    // Indexed by band mode, so the order must stay narrow, wide, ultra-wide.
    const SpeexMode* modes[] = {&speex_nb_mode, &speex_wb_mode, &speex_uwb_mode};
    void* state = speex_encoder_init(modes[bandMode]);
    speex_encoder_ctl(state, SPEEX_SET_QUALITY, &quality);
    int frameSize = 0;
    speex_encoder_ctl(state, SPEEX_GET_FRAME_SIZE, &frameSize);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<int16_t> frame = test::Tone(static_cast<std::size_t>(frameSize), 440.0, 8000, 9000.0);
    char out[256];
    int written = 0;
    // Four frames go through one encoder state and the size of the last is returned. Resetting the
    // bits before each frame makes `written` the size of one frame, not a running sum.
    for (int i = 0; i < 4; ++i) {
        speex_bits_reset(&bits);
        speex_encode_int(state, frame.data(), &bits);
        written = speex_bits_write(&bits, out, sizeof out);
    }
    speex_bits_destroy(&bits);
    speex_encoder_destroy(state);
    return written;
}

// Checks the frame sizes against libspeex itself for all 30 pairs of band and quality; the trace
// names the pair that fails.
TEST(EncoderFigures, FrameSizeTableMatchesTheCodecForEveryBandModeAndQuality)
{
    const int frameSizes[] = {160, 320, 640};
    for (int band = 0; band <= 2; ++band) {
        for (int quality = 1; quality <= 10; ++quality) {
            SCOPED_TRACE(testing::Message() << "band " << band << " quality " << quality);
            CEncoderThread encoder(nullptr, band, quality);
            const int e = encoder.GetEncodedFrameSize();
            EXPECT_EQ(e, BytesWrittenPerFrame(band, quality));
            EXPECT_EQ(encoder.GetFrameSize(), frameSizes[band]);
            // A packet takes as many whole frames as fit in 139 bytes: 139 / 20 is 6 frames, 139 /
            // 62 is 2.
            EXPECT_EQ(encoder.GetFramesPerPacket(), 139 / e);

            // Our own packets are F frames of exactly E bytes each.
            const auto samples = static_cast<std::size_t>(encoder.GetSamplesPerPacket());
            // The tone is exactly one packet long, so neither padding nor cutting plays a part in
            // the size.
            const std::vector<uint8_t> packet =
                encoder.EncodeBlock(test::Tone(samples, 300.0, encoder.GetSampleRate(), 8000.0));
            EXPECT_EQ(packet.size(), static_cast<std::size_t>(encoder.GetFramesPerPacket() * e));
            EXPECT_LE(packet.size(), 139u);
        }
    }
}

// The figures follow from each other. Band 0 at quality 4 has 20-byte frames, so 6 fit in a
// packet; 6 x 160 is 960 samples, which at 8000 per second last 120 ms; 1000 / 120, rounded down,
// is 8 packets per second.
struct FigureCase {
    int band;
    int quality;
    int encodedFrameSize;
    int framesPerPacket;
    int samplesPerPacket;
    int packetMs;
    int packetsPerSecond;
};

class EncoderFigureExamples : public testing::TestWithParam<FigureCase> {};

TEST_P(EncoderFigureExamples, DerivedFigures)
{
    const FigureCase& c = GetParam();
    CEncoderThread encoder(nullptr, c.band, c.quality);
    EXPECT_EQ(encoder.GetEncodedFrameSize(), c.encodedFrameSize);
    EXPECT_EQ(encoder.GetFramesPerPacket(), c.framesPerPacket);
    EXPECT_EQ(encoder.GetSamplesPerPacket(), c.samplesPerPacket);
    EXPECT_EQ(encoder.GetPacketDurationMs(), c.packetMs);
    EXPECT_EQ(encoder.GetPacketsPerSecond(), c.packetsPerSecond);
}

// The rows include the edges of the division: two 70-byte frames would need 140 bytes, one too
// many, so that packet holds a single frame. Seven 19-byte frames take 133 bytes and make the
// longest packet here, 140 ms. At 80 ms the rate of 12.5 packets per second is cut to 12.
INSTANTIATE_TEST_SUITE_P(Examples, EncoderFigureExamples,
                         testing::Values(FigureCase{0, 4, 20, 6, 960, 120, 8}, // 8 x 150 = 1200 bytes/sec
                                         FigureCase{1, 4, 32, 4, 1280, 80, 12},
                                         FigureCase{1, 8, 70, 1, 320, 20, 50},
                                         FigureCase{2, 10, 110, 1, 640, 20, 50},
                                         FigureCase{0, 10, 62, 2, 320, 40, 25},
                                         FigureCase{2, 1, 19, 7, 4480, 140, 7},
                                         // quality 0 is raised to 1
                                         FigureCase{2, 0, 19, 7, 4480, 140, 7}));

// 320 samples are two narrowband frames of 160, and each encodes to 62 bytes.
TEST(EncoderFigures, NarrowbandQuality10PacketsAre124Bytes)
{
    CEncoderThread encoder(nullptr, BAND_NARROW, 10);
    const std::vector<uint8_t> packet = encoder.EncodeBlock(test::Tone(320, 500.0, 8000, 8000.0));
    EXPECT_EQ(packet.size(), 124u);
}

// The returned value follows the quality taken, not the one asked for: 0 and -7 both end at
// quality 1 and return 15.
TEST(EncoderFigures, QualityIsClampedToOneToTen)
{
    CEncoderThread encoder(nullptr, BAND_WIDE, 4);
    EXPECT_EQ(encoder.SetQuality(0), 15);
    EXPECT_EQ(encoder.GetQuality(), 1);
    EXPECT_EQ(encoder.SetQuality(11), 106);
    EXPECT_EQ(encoder.GetQuality(), 10);
    EXPECT_EQ(encoder.SetQuality(-7), 15);
    EXPECT_EQ(encoder.GetQuality(), 1);
}

TEST(EncoderFigures, ComplexityIsClampedAndMinusOneKeepsTheCodecDefault)
{
    // A plain encoder is asked for its default, so the test holds whatever value the linked
    // libspeex uses.
    void* bare = speex_encoder_init(&speex_nb_mode);
    int codecDefault = -1;
    speex_encoder_ctl(bare, SPEEX_GET_COMPLEXITY, &codecDefault);
    speex_encoder_destroy(bare);

    // With -1 the two getters differ: GetComplexity gives back the -1, GetCodecComplexity what the
    // codec really uses.
    CEncoderThread untouched(nullptr, BAND_NARROW, 4, -1);
    EXPECT_EQ(untouched.GetComplexity(), -1);
    EXPECT_EQ(untouched.GetCodecComplexity(), codecDefault);

    CEncoderThread encoder(nullptr, BAND_NARROW, 4, 7);
    EXPECT_EQ(encoder.GetComplexity(), 7);
    EXPECT_EQ(encoder.GetCodecComplexity(), 7);
    // A later -5 is clamped to 0 and does not bring back the codec's default. The returned 20
    // equals the encoded frame size of narrowband at quality 4, which complexity leaves alone.
    EXPECT_EQ(encoder.SetComplexity(-5), 20);
    EXPECT_EQ(encoder.GetComplexity(), 0);
    EXPECT_EQ(encoder.GetCodecComplexity(), 0);
    encoder.SetComplexity(15);
    EXPECT_EQ(encoder.GetComplexity(), 10);
    EXPECT_EQ(encoder.GetCodecComplexity(), 10);
    EXPECT_EQ(encoder.GetFrameSize(), 160);
}

TEST(EncoderFigures, TableLookupOutsideTheTable)
{
    // The table has an entry for quality 0, although an encoder raises 0 to 1. Band 3 and quality
    // 11 lie just outside it and give -1, while the sample rate of an unknown band is 0.
    EXPECT_EQ(CEncoderThread::EncodedFrameSizeOf(0, 0), 6);
    EXPECT_EQ(CEncoderThread::EncodedFrameSizeOf(3, 4), -1);
    EXPECT_EQ(CEncoderThread::EncodedFrameSizeOf(0, 11), -1);
    EXPECT_EQ(BandModeSampleRate(0), 8000);
    EXPECT_EQ(BandModeSampleRate(1), 16000);
    EXPECT_EQ(BandModeSampleRate(2), 32000);
    EXPECT_EQ(BandModeSampleRate(3), 0);
}

TEST(EncoderFigures, UnknownBandModeHasNoCodecAndNoFigures)
{
    // Band 3 is one past the last mode. The encoder then reports 0 for its frame size, not the
    // table's -1, and encoding gives an empty packet even for 960 samples.
    CEncoderThread encoder(nullptr, 3, 4);
    EXPECT_EQ(encoder.GetFrameSize(), 0);
    EXPECT_EQ(encoder.GetEncodedFrameSize(), 0);
    EXPECT_EQ(encoder.GetSamplesPerPacket(), 0);
    EXPECT_EQ(encoder.GetPacketsPerSecond(), 0);
    EXPECT_EQ(encoder.GetPacketDurationMs(), 0);
    EXPECT_TRUE(encoder.EncodeBlock(std::vector<int16_t>(960, 100)).empty());
}

TEST(EncoderFigures, ShortBlockIsZeroPaddedAndLongBlockCutToOnePacket)
{
    // A packet here is 6 frames of 20 bytes, made from 960 samples. So 100 samples, none at all
    // and 5000 each give 120 bytes, and the samples past the first 960 are not encoded by that
    // call.
    CEncoderThread encoder(nullptr, BAND_NARROW, 4);
    EXPECT_EQ(encoder.EncodeBlock(test::Tone(100, 400.0, 8000, 5000.0)).size(), 120u);
    EXPECT_EQ(encoder.EncodeBlock({}).size(), 120u);
    EXPECT_EQ(encoder.EncodeBlock(test::Tone(5000, 400.0, 8000, 5000.0)).size(), 120u);
}

} // namespace
} // namespace parlavox
