// A noisy microphone from one parlavox-cli to another: with the microphone's cleaning the
// listener's recording is closer to the clean voice than without it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

#include "e2e/E2eFixture.h"
#include "e2e/PinkNoise.h"
#include "e2e/SignalMatch.h"
#include "e2e/SpeexReference.h"
#include "e2e/TestSignal.h"

namespace parlavox::e2e {
namespace {

constexpr int kFileRate = 44100;
constexpr int kBandMode = 1;
// At 0 dB the noise is as loud as the voice: the factor 10^(-0/20) is 1. A value of 20 would give
// 0.1, a tenth of the voice's level.
constexpr double kSnrDb = 0.0;

// Both the microphone file and the reference are made from this shape, so they carry the same
// tones. Its length, 1500 + 3000 + 500 = 5000 ms, is repeated as a number in the sleep below and
// must change with it.
ToneSequenceShape Voice()
{
    ToneSequenceShape shape;
    shape.segments = 30;
    shape.leadInMs = 1500; // noise alone first, as before anyone speaks
    shape.tailMs = 500;
    return shape;
}

// Pink noise (Paul Kellet's filter over white noise) scaled to `rms`.
std::vector<int16_t> PinkNoise(std::size_t count, double rms, unsigned seed)
{
    // A fixed seed gives the same noise on each run, so scores can be compared between runs.
    std::mt19937 random(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    const std::vector<double> pink = parlavox::e2e::PinkNoise(count, random, white);
    double sum = 0.0;
    for (const double p : pink) {
        sum += p * p;
    }
    const double scale = rms / std::sqrt(sum / static_cast<double>(count));
    std::vector<int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Clamped before the cast, since converting a double outside the range of int16_t is
        // undefined.
        samples[i] = static_cast<int16_t>(std::clamp(pink[i] * scale, -32767.0, 32767.0));
    }
    return samples;
}

// Leaves out zero samples, so that the silent lead-in and tail do not pull the level down. For 0,
// 0, 3, 4 it gives sqrt(25 / 2), about 3.5, where a plain mean over four would give 2.5. Silence
// or an empty input gives 0.
double RmsOfLoud(const std::vector<int16_t>& samples)
{
    double sum = 0.0;
    std::size_t loud = 0;
    for (const int16_t s : samples) {
        if (s != 0) {
            sum += static_cast<double>(s) * s;
            ++loud;
        }
    }
    return loud == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(loud));
}

// The voice with pink noise kSnrDb below it, all through the file.
std::vector<int16_t> NoisyVoice()
{
    std::vector<int16_t> voice = MakeToneSignal(kFileRate, Voice());
    const std::vector<int16_t> noise =
        PinkNoise(voice.size(), RmsOfLoud(voice) * std::pow(10.0, -kSnrDb / 20.0), 11);
    for (std::size_t i = 0; i < voice.size(); ++i) {
        // The two samples are added as int, so the sum cannot overflow before it is clamped.
        voice[i] = static_cast<int16_t>(std::clamp(voice[i] + noise[i], -32767, 32767));
    }
    return voice;
}

std::string Id(const JsonValue& event)
{
    return std::to_string(event.Number("id"));
}

// Plays `mic` from a speaker that always transmits, cleaned or not, and scores the listener's
// recording against the codec's rendering of the clean voice.
double ScoreThroughTwoClients(const CTempFolder& folder, const std::string& mic, const std::string& clean)
{
    // The name carries the setting, so the two runs in one folder do not overwrite each other's
    // recording.
    const std::string heard = folder.File("heard-" + clean + ".wav");
    // Declared before the clients and so destroyed after them.
    CServerProcess server;
    EXPECT_TRUE(server.Start(folder)) << server.Process().Describe();
    const std::string host = std::to_string(server.HostPort());
    const std::string sound = std::to_string(server.SoundPort());
    const std::string band = std::to_string(kBandMode);

    CCliProcess listener;
    // The listener joins first, so that it is already in the channel when the speaker starts to
    // send.
    EXPECT_TRUE(listener.Start(folder, "listener",
                               {"127.0.0.1", "--port", host, "--sound-port", sound, "--nick", "Listener",
                                "--band-mode", band, "--join", "/Voice/", "--record", heard}));
    EXPECT_TRUE(listener.WaitForEvent("joined")) << listener.Process().Describe();
    CCliProcess speaker;
    EXPECT_TRUE(
        speaker.Start(folder, "speaker",
                      {"127.0.0.1", "--port", host, "--sound-port", sound, "--nick", "Speaker", "--band-mode",
                       band, "--join", "/Voice/", "--mic", mic, "--transmit", "always", "--clean", clean}));
    const auto speakerIn = speaker.WaitForEvent("logged-in");
    EXPECT_TRUE(speakerIn) << speaker.Process().Describe();
    // ASSERT cannot be used in a function that returns a value, so failures that would lead to an
    // empty dereference leave by hand with a score of 0.
    if (!speakerIn) {
        return 0.0;
    }
    EXPECT_TRUE(speaker.WaitForEvent("joined")) << speaker.Process().Describe();
    EXPECT_TRUE(listener.WaitForEvent("user-added", [&](const JsonValue& e) {
        return Id(e) == Id(*speakerIn);
    })) << listener.Process().Describe();
    // Lead-in, 3 s of voice, tail, and room for the last packets.
    std::this_thread::sleep_for(std::chrono::milliseconds(5000 + 1500));
    // The recording is read only after the listener has exited, when nothing writes to it any
    // more.
    EXPECT_TRUE(listener.Send("quit"));
    EXPECT_EQ(listener.Process().WaitForExit(kWait), 0) << listener.Process().Describe();
    EXPECT_TRUE(speaker.Send("quit"));
    EXPECT_EQ(speaker.Process().WaitForExit(kWait), 0) << speaker.Process().Describe();

    const auto recording = ReadWave(heard);
    EXPECT_TRUE(recording) << heard;
    if (!recording) {
        return 0.0;
    }
    const std::vector<int16_t> reference = HeardTones(Voice(), kBandMode);
    // Each signal is passed with its own rate, as the recording's may differ from the codec's.
    const MatchResult match =
        MatchRecording(reference, RateOfBandMode(kBandMode), recording->samples, recording->rate);
    std::cout << "--clean " << clean << ": " << match.Describe() << "\n";
    return match.score;
}

TEST(CleanVoiceTest, ANoisyMicrophoneIsHeardCloserToTheCleanVoiceWithTheCleaning)
{
    CTempFolder folder;
    const std::string mic = folder.File("noisy.wav");
    // Both runs play this one file, so the --clean setting is the only difference in what the
    // speaker is told to do.
    ASSERT_TRUE(WriteWave(mic, NoisyVoice(), kFileRate));
    const double cleaned = ScoreThroughTwoClients(folder, mic, "on");
    const double raw = ScoreThroughTwoClients(folder, mic, "off");
    // A higher score means closer to the reference, and equal scores fail. A run that broke off
    // with 0 has already failed the test through its own EXPECT.
    EXPECT_GT(cleaned, raw);
}

} // namespace
} // namespace parlavox::e2e
