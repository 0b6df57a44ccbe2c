// A real WAVE file through the virtual microphone, the recorder, the encoder thread and back
// through the Speex decoder: what comes out is what went in.

#include "audio/EncoderThread.h"
#include "EncoderSupport.h"
#include "SoundSystemSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include <sndfile.h>

namespace parlavox {
namespace {

using test::SoundRig;

// A 44100 Hz mono WAVE file: one second of 400 Hz, one second of 1000 Hz, half a second of silence.
void WriteTestWave(const std::filesystem::path& path)
{
    constexpr int rate = 44100;
    std::vector<int16_t> samples = test::Tone(rate, 400.0, rate, 10000.0);
    const std::vector<int16_t> high = test::Tone(rate, 1000.0, rate, 10000.0);
    samples.insert(samples.end(), high.begin(), high.end());
    // Adds 22050 zeros, which makes 110250 samples or 2.5 s in all.
    samples.resize(samples.size() + rate / 2, 0);

    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size())),
              static_cast<sf_count_t>(samples.size()));
    // Closing completes the WAVE header, so it must happen before the microphone opens the file.
    sf_close(file);
}

// Owns a randomly named directory for one test and removes it with its contents at the end. A copy
// would remove the same directory again, so copying is deleted.
class TempFolder {
public:
    TempFolder()
    {
        std::random_device random;
        m_path = std::filesystem::temp_directory_path() / ("parlavox-roundtrip-" + std::to_string(random()));
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        // The overload with an error code reports a failed removal without throwing; an exception
        // leaving a destructor would end the program.
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

TEST(RecorderRoundTrip, WaveFileThroughMicrophoneRecorderEncoderAndDecoder)
{
    // Declared first and so destroyed last, after the rig whose device was given a file in it.
    TempFolder folder;
    const std::filesystem::path wave = folder.Path() / "voice.wav";
    WriteTestWave(wave);

    // Wideband quality 4: 4 frames of 320 samples, blocks of 1280 samples (80 ms).
    test::CRecordingPacketSink packets;
    CEncoderThread encoder(&packets, BAND_WIDE, 4);
    ASSERT_EQ(encoder.GetSamplesPerPacket(), 1280);
    // The block size comes from the encoder, so that one recorded block fills one packet: 1280
    // samples at 16 kHz last 80 ms, the timer period expected below.
    SoundRig rig({.sampleRate = 16000, .blockSize = encoder.GetSamplesPerPacket()});
    ASSERT_TRUE(rig.device->UseMicrophoneFile(wave.string()));
    ASSERT_TRUE(rig.sound->Init());
    ASSERT_TRUE(encoder.Start());
    // Linked before recording starts, so that the first block reaches the encoder too.
    rig.sound->SetEncoderLink(&encoder);
    rig.sound->StartTransmit();
    EXPECT_TRUE(rig.sound->StartRecording());
    EXPECT_EQ(rig.timer->GetPeriodMs(), 80u);
    for (int i = 0; i < 32; ++i) { // 2.56 s
        rig.Step(80);
    }
    rig.sound->StopRecording();
    rig.sound->SetEncoderLink(nullptr);

    const unsigned blocks = rig.sound->GetBlockCount();
    ASSERT_EQ(blocks, 32u); // 32 whole blocks, each taken as its last sample came; nothing to flush
    // The encoder works on its own thread, so packets may still be on their way after the recorder
    // has stopped.
    ASSERT_TRUE(packets.WaitFor(blocks));
    encoder.Stop();
    ASSERT_TRUE(encoder.WaitForEnd(std::chrono::seconds(20)));

    test::CPacketDecoder decoder(BAND_WIDE, encoder.GetFrameSize(), encoder.GetEncodedFrameSize());
    std::vector<int16_t> decoded;
    for (const std::vector<uint8_t>& packet : packets.Packets()) {
        ASSERT_EQ(packet.size(), 128u);
        decoder.Decode(packet, decoded);
    }
    ASSERT_EQ(decoded.size(), blocks * 1280u);

    // Turns seconds into samples: segment(0.2, 0.8) starts at sample 3200 and holds 9600.
    const auto segment = [&](double from, double to) {
        return std::span<const int16_t>(decoded.data() + static_cast<std::size_t>(from * 16000),
                                        static_cast<std::size_t>((to - from) * 16000));
    };
    // Speex is lossy, so pitch and loudness are compared, not samples. The windows stay 0.2 s away
    // from the changes at 1 s and 2 s.
    EXPECT_NEAR(test::DominantFrequency(segment(0.2, 0.8), 16000, 200.0, 1500.0), 400.0, 10.0);
    EXPECT_NEAR(test::DominantFrequency(segment(1.2, 1.8), 16000, 200.0, 1500.0), 1000.0, 10.0);
    EXPECT_GT(test::Rms(segment(0.2, 0.8)), 3000.0);
    EXPECT_GT(test::Rms(segment(1.2, 1.8)), 3000.0);
    // The silence starts at 2.0 s; the window leaves 150 ms for the tone to die away and ends
    // before the file does, at 2.5 s.
    EXPECT_LT(test::Rms(segment(2.15, 2.45)), 300.0);
}

} // namespace
} // namespace parlavox
