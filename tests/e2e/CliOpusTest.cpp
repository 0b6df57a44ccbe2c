// Opus between two parlavox-cli in the Opus band mode, with a plain client of the protocol in
// the same channel: each listener's recording against what its codec should deliver.

#include <gtest/gtest.h>

#include "e2e/E2eFixture.h"
#include "e2e/SignalMatch.h"
#include "e2e/SpeexReference.h"
#include "e2e/TestSignal.h"
#include "e2e/UdpLossProxy.h"

namespace parlavox::e2e {
namespace {

constexpr int kFileRate = 44100;
constexpr int kOpusRate = 48000;

ToneSequenceShape SpokenSignal()
{
    ToneSequenceShape shape;
    shape.segments = 30;
    shape.leadInMs = 500;
    shape.tailMs = 1000; // the speaker's run (--duration) ends in it
    return shape;
}

// The tones alone at 48 kHz: Opus carries the full band, so its reference is the signal itself.
std::vector<int16_t> OpusReference()
{
    ToneSequenceShape tones = SpokenSignal();
    tones.leadInMs = 0;
    tones.tailMs = 0;
    return MakeToneSignal(kOpusRate, tones);
}

// The packets the listener's stats count for user `id`; -1 when the user is not among them.
int64_t ReceivedFrom(const JsonValue& stats, int64_t id)
{
    if (const JsonValue* users = stats.Find("users")) {
        for (const JsonValue& user : users->items) {
            if (user.Number("id") == id)
                return user.Number("received");
        }
    }
    return -1;
}

struct Party {
    std::string nick;
    std::vector<std::string> codec; // the options that choose it
};

TEST(OpusTest, OpusUsersHearEachOtherInOpusAndAPlainClientHearsThemInSpeex)
{
    // Two rounds in one channel of three: an Opus user speaks, then the plain one.
    struct Round {
        int speaker; // index into the parties
    };
    const std::vector<Party> parties = {
        // Plain control connections: between two encrypted users voice is sealed, and sealed
        // voice is Speex until Opus datagrams are sealed too.
        {"OpusA", {"--codec", "opus", "--bitrate", "40", "--no-encryption"}},
        {"OpusB", {"--codec", "opus", "--frame-ms", "10", "--no-encryption"}},
        {"Plain", {"--no-extensions"}},
    };
    for (const Round round : {Round{0}, Round{2}}) {
        SCOPED_TRACE(parties[static_cast<std::size_t>(round.speaker)].nick);
        CTempFolder folder;
        const std::string mic = folder.File("spoken.wav");
        ASSERT_TRUE(WriteWave(mic, MakeToneSignal(kFileRate, SpokenSignal()), kFileRate));
        CServerProcess server;
        ASSERT_TRUE(server.Start(folder)) << server.Process().Describe();
        const std::string host = std::to_string(server.HostPort());
        const std::string sound = std::to_string(server.SoundPort());

        std::vector<std::unique_ptr<CCliProcess>> clients;
        std::vector<std::string> recordings;
        std::optional<JsonValue> speakerIn;
        std::vector<int64_t> received; // packets of the speaker, by listener
        for (std::size_t i = 0; i < parties.size(); ++i) {
            const bool speaks = static_cast<int>(i) == round.speaker;
            std::vector<std::string> arguments = {"127.0.0.1",     "--port", host,
                                                  "--sound-port",  sound,    "--nick",
                                                  parties[i].nick, "--join", "/Opus/"};
            arguments.insert(arguments.end(), parties[i].codec.begin(), parties[i].codec.end());
            recordings.push_back(folder.File(parties[i].nick + ".wav"));
            if (speaks) {
                // Joins last, once the listeners are in: its file plays from the login on.
                continue;
            }
            arguments.insert(arguments.end(), {"--record", recordings.back()});
            auto client = std::make_unique<CCliProcess>();
            ASSERT_TRUE(client->Start(folder, parties[i].nick, arguments));
            ASSERT_TRUE(client->WaitForEvent("joined")) << client->Process().Describe();
            clients.push_back(std::move(client));
        }
        const Party& speaking = parties[static_cast<std::size_t>(round.speaker)];
        std::vector<std::string> arguments = {
            "127.0.0.1",   "--port",        host,     "--sound-port", sound, "--nick",
            speaking.nick, "--join",        "/Opus/", "--mic",        mic,   "--transmit",
            "voice",       "--voice-level", "5",      "--duration",   "5"};
        arguments.insert(arguments.end(), speaking.codec.begin(), speaking.codec.end());
        CCliProcess speaker;
        ASSERT_TRUE(speaker.Start(folder, speaking.nick, arguments));
        speakerIn = speaker.WaitForEvent("logged-in");
        ASSERT_TRUE(speakerIn) << speaker.Process().Describe();
        const std::string speakerId = std::to_string(speakerIn->Number("id"));
        const auto isSpeaker = [&](const JsonValue& e) {
            return std::to_string(e.Number("id")) == speakerId;
        };
        for (const auto& client : clients) {
            ASSERT_TRUE(client->WaitForEvent("user-talking", isSpeaker)) << client->Process().Describe();
        }
        // The speaker's run ends after its file (lead-in, tones, tail); each listener then sees it go,
        // after its last voice.
        EXPECT_EQ(speaker.Process().WaitForExit(kWait), 0) << speaker.Process().Describe();
        for (const auto& client : clients) {
            ASSERT_TRUE(client->WaitForEvent("user-removed", isSpeaker)) << client->Process().Describe();
            ASSERT_TRUE(client->Send("quit"));
            EXPECT_EQ(client->Process().WaitForExit(kWait), 0) << client->Process().Describe();
            const auto stats = client->WaitForEvent("stats");
            ASSERT_TRUE(stats) << client->Process().Describe();
            received.push_back(ReceivedFrom(*stats, speakerIn->Number("id")));
        }

        std::size_t listener = 0;
        for (std::size_t i = 0; i < parties.size(); ++i) {
            if (static_cast<int>(i) == round.speaker)
                continue;
            const auto recording = ReadWave(recordings[i]);
            ASSERT_TRUE(recording) << recordings[i];
            // Opus only between two clients that both use it and one of which speaks Opus.
            const bool opus = round.speaker != 2 && i != 2;
            const MatchResult match =
                opus ? MatchRecording(OpusReference(), kOpusRate, recording->samples, recording->rate)
                     : MatchRecording(HeardTones(SpokenSignal(), 1), RateOfBandMode(1), recording->samples,
                                      recording->rate);
            std::cout << speaking.nick << " -> " << parties[i].nick << (opus ? " (Opus): " : " (Speex): ")
                      << match.Describe() << "\n";
            // 3 s of voice: Opus in 20 ms packets, Speex at quality 4 in 80 ms packets.
            EXPECT_TRUE(opus ? received[listener] > 120 : received[listener] < 80) << received[listener];
            EXPECT_GE(match.score, kMatchThreshold) << parties[i].nick << ": " << match.Describe() << "\n"
                                                    << clients[listener]->Process().Describe();
            ++listener;
        }
    }
}

// One speaker whose sound goes through a proxy that drops every `dropEvery`-th datagram it sends,
// one listener; the score of the listener's recording against `reference` (at `rate`).
double ScoreThroughLoss(const std::vector<std::string>& speakerCodec,
                        const std::vector<std::string>& listenerCodec, int dropEvery,
                        const std::vector<int16_t>& reference, int rate)
{
    CTempFolder folder;
    const std::string mic = folder.File("spoken.wav");
    const std::string heard = folder.File("heard.wav");
    EXPECT_TRUE(WriteWave(mic, MakeToneSignal(kFileRate, SpokenSignal()), kFileRate));
    CServerProcess server;
    EXPECT_TRUE(server.Start(folder)) << server.Process().Describe();
    const std::string host = std::to_string(server.HostPort());
    CUdpLossProxy proxy(static_cast<uint16_t>(server.SoundPort()), dropEvery);
    EXPECT_NE(proxy.Port(), 0);

    std::vector<std::string> arguments = {
        "127.0.0.1", "--port",   host,     "--sound-port", std::to_string(server.SoundPort()),
        "--nick",    "Listener", "--join", "/Loss/",       "--record",
        heard};
    arguments.insert(arguments.end(), listenerCodec.begin(), listenerCodec.end());
    CCliProcess listener;
    EXPECT_TRUE(listener.Start(folder, "listener", arguments));
    EXPECT_TRUE(listener.WaitForEvent("joined")) << listener.Process().Describe();
    arguments = {"127.0.0.1", "--port",     host,     "--sound-port", std::to_string(proxy.Port()),
                 "--nick",    "Speaker",    "--join", "/Loss/",       "--mic",
                 mic,         "--transmit", "always", "--duration",   "5"};
    arguments.insert(arguments.end(), speakerCodec.begin(), speakerCodec.end());
    CCliProcess speaker;
    EXPECT_TRUE(speaker.Start(folder, "speaker", arguments));
    const auto speakerIn = speaker.WaitForEvent("logged-in");
    EXPECT_TRUE(speakerIn) << speaker.Process().Describe();
    if (!speakerIn)
        return 0.0;
    EXPECT_EQ(speaker.Process().WaitForExit(kWait), 0) << speaker.Process().Describe();
    const std::string speakerId = std::to_string(speakerIn->Number("id"));
    EXPECT_TRUE(listener.WaitForEvent("user-removed", [&](const JsonValue& e) {
        return std::to_string(e.Number("id")) == speakerId;
    })) << listener.Process().Describe();
    EXPECT_TRUE(listener.Send("quit"));
    EXPECT_EQ(listener.Process().WaitForExit(kWait), 0) << listener.Process().Describe();
    if (dropEvery > 0) {
        EXPECT_GT(proxy.DroppedDatagrams(), 10);
    }
    const auto recording = ReadWave(heard);
    EXPECT_TRUE(recording) << heard;
    return recording ? MatchRecording(reference, rate, recording->samples, recording->rate).score : 0.0;
}

// At the same bitrate class (Opus 40 kbit/s in 20 ms frames, Speex wideband quality 8 in 20 ms
// packets) and the same loss, Opus with its FEC loses less of what was said than Speex does
// (against each codec's own score without loss: on this measure, which looks at the bands up to
// 4 kHz, Speex's undamaged wideband scores a little higher), and from 10 % on it is heard closer
// to the source outright.
TEST(OpusLossTest, OpusWithFecIsHeardCloserToTheSourceThanSpeexAtTheSameLoss)
{
    ToneSequenceShape tones = SpokenSignal();
    tones.leadInMs = 0;
    tones.tailMs = 0;
    const std::vector<int16_t> speexReference =
        SpeexRoundTrip(MakeToneSignal(RateOfBandMode(1), tones), 1, 8);
    const auto opusAt = [&](int dropEvery) {
        return ScoreThroughLoss({"--codec", "opus", "--bitrate", "40", "--frame-ms", "20"},
                                {"--codec", "opus"}, dropEvery, OpusReference(), kOpusRate);
    };
    const auto speexAt = [&](int dropEvery) {
        return ScoreThroughLoss({"--quality", "8"}, {"--no-extensions"}, dropEvery, speexReference,
                                RateOfBandMode(1));
    };
    const double opusClean = opusAt(0);
    const double speexClean = speexAt(0);
    std::cout << "no loss: Opus " << opusClean << ", Speex " << speexClean << "\n";
    for (const int dropEvery : {20, 10, 5}) { // 5, 10 and 20 %
        SCOPED_TRACE(dropEvery);
        const double opus = opusAt(dropEvery);
        const double speex = speexAt(dropEvery);
        std::cout << "every " << dropEvery << "th datagram lost: Opus " << opus << ", Speex " << speex
                  << "\n";
        EXPECT_LT(opusClean - opus, speexClean - speex);
        if (dropEvery <= 10) {
            EXPECT_GT(opus, speex);
        }
    }
}

} // namespace
} // namespace parlavox::e2e
