// Voice from one parlavox-cli to another through parlavox-server, judged by the recording of
// the listener against the codec's own rendering of the signal.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "e2e/E2eFixture.h"
#include "e2e/SignalMatch.h"
#include "e2e/SpeexReference.h"
#include "e2e/TestSignal.h"
#include "e2e/UdpLossProxy.h"

namespace parlavox::e2e {
namespace {

constexpr int kFileRate = 44100;    // the microphone file; the client resamples it
constexpr int kSpeakerRate = 44100; // the mixer's rate, at which the recording is written

ToneSequenceShape SpokenSignal()
{
    ToneSequenceShape shape;
    shape.segments = 30;  // 3 s of tones
    shape.leadInMs = 500; // the file starts with the login; a little room before the tones
    shape.tailMs = 500;
    return shape;
}

std::string Id(const JsonValue& event)
{
    return std::to_string(event.Number("id"));
}

class VoiceTest : public ::testing::TestWithParam<int> {};

TEST_P(VoiceTest, TheListenersRecordingHoldsTheSpeakersSignal)
{
    const int bandMode = GetParam();
    const std::string band = std::to_string(bandMode);
    CTempFolder folder;
    const std::string mic = folder.File("spoken.wav");
    const std::string heard = folder.File("heard.wav");
    ASSERT_TRUE(WriteWave(mic, MakeToneSignal(kFileRate, SpokenSignal()), kFileRate));

    CServerProcess server;
    ASSERT_TRUE(server.Start(folder)) << server.Process().Describe();
    const std::string host = std::to_string(server.HostPort());
    const std::string sound = std::to_string(server.SoundPort());

    CCliProcess listener;
    ASSERT_TRUE(listener.Start(folder, "listener",
                               {"127.0.0.1", "--port", host, "--sound-port", sound, "--nick", "Listener",
                                "--band-mode", band, "--join", "/Voice/", "--record", heard}));
    ASSERT_TRUE(listener.WaitForEvent("joined")) << listener.Process().Describe();

    CCliProcess speaker;
    ASSERT_TRUE(speaker.Start(folder, "speaker",
                              {"127.0.0.1", "--port", host, "--sound-port", sound, "--nick", "Speaker",
                               "--band-mode", band, "--join", "/Voice/", "--mic", mic, "--transmit", "voice",
                               "--voice-level", "5"}));
    const auto speakerIn = speaker.WaitForEvent("logged-in");
    ASSERT_TRUE(speakerIn) << speaker.Process().Describe();
    ASSERT_TRUE(speaker.WaitForEvent("joined")) << speaker.Process().Describe();
    ASSERT_TRUE(listener.WaitForEvent("user-added", [&](const JsonValue& e) {
        return Id(e) == Id(*speakerIn);
    })) << listener.Process().Describe();
    ASSERT_TRUE(listener.WaitForVoice()) << listener.Process().Describe();

    // The file plays in real time from the join on: lead-in, 3 s of tones, tail, and room for
    // the last packets to be played.
    std::this_thread::sleep_for(std::chrono::milliseconds(4000 + 1500));
    ASSERT_TRUE(listener.Send("quit"));
    EXPECT_EQ(listener.Process().WaitForExit(kWait), 0) << listener.Process().Describe();
    ASSERT_TRUE(speaker.Send("quit"));
    EXPECT_EQ(speaker.Process().WaitForExit(kWait), 0) << speaker.Process().Describe();
    EXPECT_TRUE(listener.AllLinesAreEvents()) << listener.Process().Describe();

    const auto recording = ReadWave(heard);
    ASSERT_TRUE(recording) << heard;
    ASSERT_EQ(recording->rate, kSpeakerRate);

    const int rate = RateOfBandMode(bandMode);
    const std::vector<int16_t> reference = HeardTones(SpokenSignal(), bandMode);
    const MatchResult match = MatchRecording(reference, rate, recording->samples, recording->rate);
    std::cout << "band mode " << bandMode << ": " << match.Describe() << "\n";
    EXPECT_GE(match.score, kMatchThreshold) << match.Describe() << "\n" << listener.Process().Describe();

    // The same recording, broken on purpose, fails the measure: the second half of the voice
    // lost, the voice cut up and shuffled, and the voice read at twice its rate.
    const auto voiceStart = static_cast<std::size_t>(std::max(0.0, match.offsetSeconds) * kSpeakerRate);
    const std::size_t voiceLength = reference.size() * kSpeakerRate / static_cast<std::size_t>(rate);
    std::vector<int16_t> halfLost = recording->samples;
    std::fill(halfLost.begin() +
                  static_cast<std::ptrdiff_t>(std::min(halfLost.size(), voiceStart + voiceLength / 2)),
              halfLost.end(), int16_t{0});
    EXPECT_LT(MatchRecording(reference, rate, halfLost, kSpeakerRate).score, kMatchThreshold);

    std::vector<std::vector<int16_t>> pieces;
    const std::size_t piece = kSpeakerRate / 10;
    for (std::size_t at = 0; at + piece <= recording->samples.size(); at += piece) {
        pieces.emplace_back(recording->samples.begin() + static_cast<std::ptrdiff_t>(at),
                            recording->samples.begin() + static_cast<std::ptrdiff_t>(at + piece));
    }
    std::shuffle(pieces.begin(), pieces.end(), std::mt19937(5));
    std::vector<int16_t> shuffled;
    for (const auto& p : pieces) {
        shuffled.insert(shuffled.end(), p.begin(), p.end());
    }
    EXPECT_LT(MatchRecording(reference, rate, shuffled, kSpeakerRate).score, kMatchThreshold);
    EXPECT_LT(MatchRecording(reference, rate, recording->samples, 2 * kSpeakerRate).score, kMatchThreshold);
    std::vector<int16_t> silence(recording->samples.size(), 0);
    EXPECT_LT(MatchRecording(reference, rate, silence, kSpeakerRate).score, kMatchThreshold);
}

INSTANTIATE_TEST_SUITE_P(BandModes, VoiceTest, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return "BandMode" + std::to_string(param.param);
                         });

// The number of the user `id` in the stats event's list, or nothing.
std::optional<JsonValue> StatsOf(const JsonValue& stats, int64_t id)
{
    const JsonValue* users = stats.Find("users");
    if (users == nullptr) {
        return std::nullopt;
    }
    for (const JsonValue& user : users->items) {
        if (user.Number("id") == id) {
            return user;
        }
    }
    return std::nullopt;
}

TEST(LossTest, TheListenerCountsThePacketsTheNetworkDropped)
{
    CTempFolder folder;
    CServerProcess server;
    ASSERT_TRUE(server.Start(folder)) << server.Process().Describe();
    const std::string host = std::to_string(server.HostPort());
    // The speaker's sound goes through a proxy that drops every tenth datagram it sends.
    CUdpLossProxy proxy(static_cast<uint16_t>(server.SoundPort()), 10);
    ASSERT_NE(proxy.Port(), 0);

    CCliProcess listener;
    ASSERT_TRUE(
        listener.Start(folder, "listener",
                       {"127.0.0.1", "--port", host, "--sound-port", std::to_string(server.SoundPort()),
                        "--nick", "Listener", "--join", "/Loss/"}));
    ASSERT_TRUE(listener.WaitForEvent("joined")) << listener.Process().Describe();

    // Quality 10 packs two frames per packet: 25 packets a second.
    CCliProcess speaker;
    ASSERT_TRUE(
        speaker.Start(folder, "speaker",
                      {"127.0.0.1", "--port", host, "--sound-port", std::to_string(proxy.Port()), "--nick",
                       "Speaker", "--quality", "10", "--join", "/Loss/", "--transmit", "always"}));
    const auto speakerIn = speaker.WaitForEvent("logged-in");
    ASSERT_TRUE(speakerIn) << speaker.Process().Describe();
    ASSERT_TRUE(listener.WaitForVoice()) << listener.Process().Describe();

    std::this_thread::sleep_for(std::chrono::milliseconds(6000));
    ASSERT_TRUE(listener.Send("quit"));
    EXPECT_EQ(listener.Process().WaitForExit(kWait), 0) << listener.Process().Describe();
    const int dropped = proxy.DroppedVoice();
    ASSERT_TRUE(speaker.Send("quit"));
    EXPECT_EQ(speaker.Process().WaitForExit(kWait), 0) << speaker.Process().Describe();

    const auto stats = listener.WaitForEvent("stats");
    ASSERT_TRUE(stats) << listener.Process().Describe();
    const auto heard = StatsOf(*stats, speakerIn->Number("id"));
    ASSERT_TRUE(heard) << listener.Process().Describe();
    const int64_t received = heard->Number("received");
    const int64_t lost = heard->Number("lost");
    std::cout << "received " << received << ", lost " << lost << ", dropped by the proxy " << dropped << "\n";
    ASSERT_GT(received, 50) << listener.Process().Describe();
    // One in ten: what the proxy dropped while the listener listened, give or take the packets
    // in flight at either end, and a few more counted lost when a loaded machine delays one.
    const double share = static_cast<double>(lost) / static_cast<double>(received + lost);
    EXPECT_GE(share, 0.06);
    EXPECT_LE(share, 0.16);
    EXPECT_GE(lost, dropped / 2);
    EXPECT_LE(lost, dropped + received / 20 + 2);
    EXPECT_GT(stats->Number("rx"), 0);
}

} // namespace
} // namespace parlavox::e2e
