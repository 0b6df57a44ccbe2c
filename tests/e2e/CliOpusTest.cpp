// Opus between two parlavox-cli in the Opus band mode, with a plain client of the protocol in
// the same channel: each listener's recording against what its codec should deliver.

#include <gtest/gtest.h>

#include "e2e/E2eFixture.h"
#include "e2e/SignalMatch.h"
#include "e2e/SpeexReference.h"
#include "e2e/TestSignal.h"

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
        {"OpusA", {"--codec", "opus", "--bitrate", "40"}},
        {"OpusB", {"--codec", "opus", "--frame-ms", "10"}},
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

} // namespace
} // namespace parlavox::e2e
