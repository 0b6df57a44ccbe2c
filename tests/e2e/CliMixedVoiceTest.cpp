// A channel of two encrypted parlavox-cli and a plain one (--no-extensions): each hears the
// others, while voice between the encrypted two is sealed on the path.

#include <gtest/gtest.h>

#include <thread>

#include "e2e/E2eFixture.h"
#include "e2e/SignalMatch.h"
#include "e2e/SpeexReference.h"
#include "e2e/TestSignal.h"
#include "protocol/Datagram.h"
#include "support/UdpNat.h"

namespace parlavox::e2e {
namespace {

constexpr int kFileRate = 44100;
constexpr int kSpeakerRate = 44100;
constexpr int kBandMode = 1;

ToneSequenceShape SpokenSignal()
{
    ToneSequenceShape shape;
    shape.segments = 30;
    shape.leadInMs = 500;
    shape.tailMs = 500;
    return shape;
}

TEST(MixedChannelTest, PlainAndEncryptedClientsHearEachOtherAndTheEncryptedSealTheirVoice)
{
    // Who speaks: the plain client, then an encrypted one; the other two record.
    for (const bool plainSpeaks : {true, false}) {
        SCOPED_TRACE(plainSpeaks ? "the plain client speaks" : "an encrypted client speaks");
        CTempFolder folder;
        const std::string mic = folder.File("spoken.wav");
        ASSERT_TRUE(WriteWave(mic, MakeToneSignal(kFileRate, SpokenSignal()), kFileRate));
        CServerProcess server;
        ASSERT_TRUE(server.Start(folder)) << server.Process().Describe();
        const std::string host = std::to_string(server.HostPort());
        const std::string sound = std::to_string(server.SoundPort());
        // The first encrypted client's sound goes through a proxy that keeps what passes.
        test::CUdpNat proxy(static_cast<uint16_t>(server.SoundPort()));
        ASSERT_TRUE(proxy.IsOpen());

        struct Member {
            std::string name;
            bool plain;
            std::string soundPort;
            CCliProcess cli;
            std::string recording;
        };
        Member members[] = {{"plain", true, sound, {}, {}},
                            {"first", false, std::to_string(proxy.InsidePort()), {}, {}},
                            {"second", false, sound, {}, {}}};
        Member& speaker = plainSpeaks ? members[0] : members[1];
        for (Member& m : members) {
            if (&m == &speaker)
                continue;
            m.recording = folder.File(m.name + ".wav");
            std::vector<std::string> arguments{"127.0.0.1",    "--port",      host,
                                               "--sound-port", m.soundPort,   "--nick",
                                               m.name,         "--band-mode", std::to_string(kBandMode),
                                               "--join",       "/Mixed/",     "--record",
                                               m.recording};
            if (m.plain)
                arguments.push_back("--no-extensions");
            // Each keeps its own pins: the plain one never saw the server's key.
            ASSERT_TRUE(
                m.cli.Start(folder, m.name, arguments, {"PARLAVOX_HOME=" + folder.File(m.name + "-home")}));
            ASSERT_TRUE(m.cli.WaitForEvent("joined")) << m.cli.Process().Describe();
        }
        std::vector<std::string> arguments{"127.0.0.1",
                                           "--port",
                                           host,
                                           "--sound-port",
                                           speaker.soundPort,
                                           "--nick",
                                           speaker.name,
                                           "--band-mode",
                                           std::to_string(kBandMode),
                                           "--join",
                                           "/Mixed/",
                                           "--mic",
                                           mic,
                                           "--transmit",
                                           "voice",
                                           "--voice-level",
                                           "5"};
        if (speaker.plain)
            arguments.push_back("--no-extensions");
        ASSERT_TRUE(speaker.cli.Start(folder, speaker.name, arguments,
                                      {"PARLAVOX_HOME=" + folder.File(speaker.name + "-home")}));
        const auto speakerIn = speaker.cli.WaitForEvent("logged-in");
        ASSERT_TRUE(speakerIn) << speaker.cli.Process().Describe();
        for (Member& m : members) {
            if (&m != &speaker) {
                ASSERT_TRUE(m.cli.WaitForVoice()) << m.name << "\n" << m.cli.Process().Describe();
            }
        }
        // The file plays in real time from the join on: lead-in, 3 s of tones, tail, and room for
        // the last packets to be played.
        std::this_thread::sleep_for(std::chrono::milliseconds(4000 + 1500));
        for (Member& m : members) {
            ASSERT_TRUE(m.cli.Send("quit"));
            EXPECT_EQ(m.cli.Process().WaitForExit(kWait), 0) << m.cli.Process().Describe();
        }
        const std::vector<int16_t> reference = HeardTones(SpokenSignal(), kBandMode);
        for (const Member& m : members) {
            if (&m == &speaker)
                continue;
            const auto recording = ReadWave(m.recording);
            ASSERT_TRUE(recording) << m.recording;
            const MatchResult match =
                MatchRecording(reference, RateOfBandMode(kBandMode), recording->samples, recording->rate);
            EXPECT_GE(match.score, kMatchThreshold) << m.name << ": " << match.Describe();
        }

        // On the first encrypted client's path: voice to and from the plain client is plain (it
        // can open nothing else), to and from the other encrypted one sealed only.
        const auto plainId = static_cast<uint16_t>(
            (plainSpeaks ? speakerIn : members[0].cli.WaitForEvent("logged-in"))->Number("id"));
        int sealed = 0;
        for (const auto& datagram : proxy.Captured()) {
            const auto packet = ReadSoundDatagram(datagram);
            if (packet && (packet->type == SOUND_VOICE || packet->type == SOUND_VOICE_FORWARD)) {
                EXPECT_TRUE(packet->userId == plainId || packet->recipientId == plainId)
                    << "plain voice between the encrypted two";
            }
            sealed += datagram.size() == 172 && (datagram[0] == 6 || datagram[0] == 7) ? 1 : 0;
        }
        EXPECT_EQ(sealed > 0, !plainSpeaks);
    }
}

} // namespace
} // namespace parlavox::e2e
