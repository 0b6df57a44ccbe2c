// The virtual device: WAVE files as microphone and speaker, samples in memory, the bound of
// the memory speaker, and exact frame counts with the stepped clock.

#include "SoundLibSupport.h"
#include "support/FailureText.h"

#include <sndfile.h>

#include <fstream>

namespace parlavox::test {
namespace {

// Writes `frames` (interleaved, `channels` channels) to a WAVE file of the given format.
void WriteWave(const std::string& path, const std::vector<std::int16_t>& frames, int rate, int channels,
               int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // A fatal assertion leaves only this helper, so the calling test goes on to its own checks.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // libsndfile counts frames here, not single values: 96000 interleaved stereo values are 48000
    // frames.
    sf_writef_short(file, frames.data(), static_cast<sf_count_t>(frames.size() / channels));
    sf_close(file);
}

std::vector<std::int16_t> ReadWave(const std::string& path, SF_INFO& info)
{
    // sf_open expects a cleared format when reading and fills in the rest itself, so nothing the
    // caller left in info may remain.
    info = SF_INFO{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        // An empty result stands for a file that could not be opened; the caller notices it by the
        // size.
        return {};
    }
    std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_short(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

class SoundLibVirtual : public SoundLibTest {
protected:
    // Named after the running test and the process, so test programs running side by side don't
    // share files.
    CTempFolder m_folder;
};

TEST_F(SoundLibVirtual, SteppedClockMixesExactlyTheFramesOfTheTime)
{
    // 44.1 frames a millisecond: each step gets the frames up to its end, so the fractions
    // add up instead of being lost.
    std::uint64_t elapsed = 0;
    // The totals are rounded down, not the steps. After 14 ms 617 frames are due (617.4) and after
    // 21 ms 926 (926.1), so the 7 ms step gets 309, where rounding 308.7 by itself would give 308.
    for (const std::uint32_t ms : {1u, 3u, 10u, 7u, 1000u}) {
        const std::uint64_t before = elapsed * kMixRate / 1000;
        elapsed += ms;
        EXPECT_EQ(Play(ms).size(), elapsed * kMixRate / 1000 - before) << ms;
    }
    EXPECT_EQ(m_device->OutputFrames(), 1021u * 441u / 10u);
}

TEST_F(SoundLibVirtual, WaveFileMicrophoneInAnyFormatIsMixedDownAndResampled)
{
    // A stereo 48000 Hz file, 440 Hz in both channels, as 24-bit PCM.
    const std::vector<std::int16_t> mono = MakeTone(48000, 440.0, 48000, 10000.0);
    // Both channels carry the same signal, so averaging them keeps the amplitude of 10000, while
    // adding them up would double it and fail the RMS check.
    std::vector<std::int16_t> stereo;
    for (const std::int16_t s : mono) {
        stereo.push_back(s);
        stereo.push_back(s);
    }
    const std::string path = m_folder.File("mic.wav");
    WriteWave(path, stereo, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    ASSERT_TRUE(m_device->UseMicrophoneFile(path));

    // Room for two seconds at 16000 Hz; the 1.5 s recorded below fill 24000 samples and don't
    // reach the end.
    const SampleId buffer = m_lib.CreateSample(32000, 16000);
    ASSERT_TRUE(m_lib.StartRecording(buffer, true));
    m_device->Advance(1500); // the file lasts one second; then silence
    std::vector<std::int16_t> recorded(32000);
    ASSERT_TRUE(m_lib.CopySampleRange(buffer, 0, recorded));
    // From 0.1 to 0.9 s, clear of both ends of the one-second file.
    const auto middle = Part(recorded, 1600, 12800);
    EXPECT_NEAR(MeasureFrequency(middle, 16000), 440.0, 0.5);
    EXPECT_NEAR(Rms(middle), 10000.0 / std::sqrt(2.0), 100.0);
    // The file ends at sample 16000. The window starts 25 ms later and stops at 23400, still
    // inside the recorded 24000.
    EXPECT_EQ(MaxAbs(Part(recorded, 16400, 7000)), 0);
}

TEST_F(SoundLibVirtual, MonoWaveFileAtTheRecordingRateIsRecordedSampleForSample)
{
    std::vector<std::int16_t> data(8000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Steps of 7 from -20000, wrapping from 32766 to -32763 at index 7539. All 8000 values
        // differ, so a sample that is shifted or missing shows up.
        data[i] = static_cast<std::int16_t>(i * 7 - 20000);
    }
    const std::string path = m_folder.File("exact.wav");
    WriteWave(path, data, 8000, 1);
    // The file and the recording share one rate, so values can be compared exactly. With looping
    // on, two seconds pass over the file twice and sample 8000 must equal sample 0 again.
    ASSERT_TRUE(m_device->UseMicrophoneFile(path, true));
    const SampleId buffer = m_lib.CreateSample(16000, 8000);
    ASSERT_TRUE(m_lib.StartRecording(buffer, true));
    m_device->Advance(2000);
    std::vector<std::int16_t> recorded(16000);
    ASSERT_TRUE(m_lib.CopySampleRange(buffer, 0, recorded));
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        ASSERT_EQ(recorded[i], data[i % data.size()]) << i; // and it loops
    }
}

TEST_F(SoundLibVirtual, UnreadableMicrophoneFilesAreReportedAndKeepTheOldMicrophone)
{
    const std::string missing = m_folder.File("missing.wav");
    EXPECT_EQ(test::MessageOf(m_device->UseMicrophoneFile(missing)),
              "Cannot use " + missing + " as the microphone: file not found");
    const std::string text = m_folder.File("text.wav");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the device opens the file.
    std::ofstream(text) << "this is not a sound file at all, just some words";
    EXPECT_EQ(test::MessageOf(m_device->UseMicrophoneFile(text)),
              "Cannot use " + text + " as the microphone: not a sound file that can be read");
    // An empty name gives the path of the folder itself: it exists but is no file, and it is
    // reported like a missing one.
    const Result<void> folder = m_device->UseMicrophoneFile(m_folder.File(""));
    ASSERT_TRUE(folder.Failed());
    EXPECT_EQ(folder.GetFailure().cause, "file not found");
}

TEST_F(SoundLibVirtual, MicrophoneFromMemorySamples)
{
    m_device->UseMicrophoneSamples(MakeTone(8000, 250.0, 8000), 8000);
    const SampleId buffer = m_lib.CreateSample(32000, 32000);
    ASSERT_TRUE(m_lib.StartRecording(buffer, true));
    m_device->Advance(1000);
    std::vector<std::int16_t> recorded(16000);
    // The middle half second, 0.25 to 0.75 s, of a tone that was brought from 8000 to 32000 Hz.
    ASSERT_TRUE(m_lib.CopySampleRange(buffer, 8000, recorded));
    EXPECT_NEAR(MeasureFrequency(recorded, 32000), 250.0, 0.5);
}

TEST(SoundLibVirtualSpeaker, WaveFileSpeakerHoldsTheMixAtTheMixingRate)
{
    CTempFolder folder;
    const std::string path = folder.File("speaker.wav");
    auto device = std::make_shared<CVirtualDevice>();
    ASSERT_EQ(device->UseSpeakerFile(path), SoundError::None);
    {
        CSoundLib lib(device);
        ASSERT_TRUE(lib.Init(22050, 4, kInitKeepPlaying));
        lib.PlaySample(lib.LoadSample(MakeTone(16000, 600.0, 16000), 16000));
        device->Advance(1200);
        // The mix goes to the file, so nothing collects in memory.
        EXPECT_TRUE(device->TakeSpeakerSamples().empty());
    } // Close completes the file
    SF_INFO info{};
    const std::vector<std::int16_t> written = ReadWave(path, info);
    EXPECT_EQ(info.samplerate, 22050);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // 1.2 s at 22050 Hz are 26460 samples: the file holds the silence after the tone too, which
    // ends near sample 22050.
    ASSERT_EQ(written.size(), 22050u * 12u / 10u);
    EXPECT_NEAR(MeasureFrequency(Part(written, 1000, 20000), 22050), 600.0, 0.5);
    EXPECT_EQ(MaxAbs(Part(written, 22500, 3000)), 0);

    EXPECT_EQ(device->UseSpeakerFile(folder.File("no/such/folder/x.wav")), SoundError::FileBad);
}

TEST_F(SoundLibVirtual, MemorySpeakerKeepsOnlyTheNewestSamples)
{
    m_device->UseMemorySpeaker(1000);
    std::vector<std::int16_t> ramp(44100);
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<std::int16_t>(i % 30000);
    }
    m_lib.PlaySample(m_lib.LoadSample(ramp, kMixRate));
    // 500 ms are 22050 frames, so the newest ramp value is 22049. Had the oldest 1000 samples been
    // kept, the last would be near 999.
    const std::vector<std::int16_t> kept = Play(500);
    ASSERT_EQ(kept.size(), 1000u);
    EXPECT_NEAR(kept.back(), 22049, 3);
}

} // namespace
} // namespace parlavox::test
