// The measure that the voice tests rely on: good paths with the impairments a real path has pass
// it, broken paths fail it.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "e2e/SignalMatch.h"
#include "e2e/SpeexReference.h"
#include "e2e/TestSignal.h"

namespace parlavox::e2e {
namespace {

// The recordings here are built at 44100 Hz, which differs from all three codec rates (8000,
// 16000, 32000), so a comparison with them also covers signals of unlike sample rates.
constexpr int kSpeakerRate = 44100;

std::vector<int16_t> Silence(int ms, int rate = kSpeakerRate)
{
    // Multiplying before dividing keeps the odd rates exact: 80 ms at 44100 Hz is 44100 * 80 /
    // 1000 = 3528 samples.
    return std::vector<int16_t>(static_cast<std::size_t>(rate) * static_cast<std::size_t>(ms) / 1000, 0);
}

// `a` is taken by value, so it can grow in place and the caller's signal stays as it was.
std::vector<int16_t> Join(std::vector<int16_t> a, const std::vector<int16_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Cuts `signal` into pieces of `ms` milliseconds.
std::vector<std::vector<int16_t>> Pieces(const std::vector<int16_t>& signal, int ms)
{
    // The length must not be 0, or the loop below would never advance. 80 ms gives 3528 samples.
    const auto length = static_cast<std::size_t>(kSpeakerRate) * static_cast<std::size_t>(ms) / 1000;
    std::vector<std::vector<int16_t>> pieces;
    for (std::size_t at = 0; at < signal.size(); at += length) {
        // The last piece may be shorter than the rest, so that Concat(Pieces(x, ms)) gives back
        // exactly x.
        const std::size_t end = std::min(signal.size(), at + length);
        pieces.emplace_back(signal.begin() + static_cast<std::ptrdiff_t>(at),
                            signal.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return pieces;
}

std::vector<int16_t> Concat(const std::vector<std::vector<int16_t>>& pieces)
{
    std::vector<int16_t> out;
    for (const auto& piece : pieces) {
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
}

// Changes the speed (and pitch) by `factor` over the whole signal, as a playback rate does.
std::vector<int16_t> Speed(const std::vector<int16_t>& signal, double factor)
{
    // The samples are declared to run at `factor` times their true rate and are then brought back
    // to 44100 Hz. With 1.03 the declared rate is about 45423 Hz, so 3 s shrink to about 2.91 s
    // and every tone rises by 3 %.
    return Resample(signal, static_cast<int>(kSpeakerRate * factor), kSpeakerRate);
}

std::vector<int16_t> Scale(std::vector<int16_t> signal, double gain)
{
    for (int16_t& sample : signal) {
        // The product is cut towards zero, not clamped, so the gain has to stay within -1..1 to
        // keep loud samples in range.
        sample = static_cast<int16_t>(sample * gain);
    }
    return signal;
}

std::vector<int16_t> AddNoise(std::vector<int16_t> signal, int amplitude)
{
    // A fixed seed gives the same noise on every run, so a score does not vary between runs.
    std::mt19937 random(3);
    std::uniform_int_distribution<int> noise(-amplitude, amplitude);
    for (int16_t& sample : signal) {
        // The sum is formed as an int and clamped before the cast; a loud sample plus noise would
        // otherwise wrap around to the other sign.
        sample = static_cast<int16_t>(std::clamp(sample + noise(random), -32767, 32767));
    }
    return signal;
}

struct Voice {
    std::vector<int16_t> reference; // the codec's output at the band mode's rate
    std::vector<int16_t> heard;     // the same at the speaker's rate
    int rate = 0;
};

// The heard signal is made from the decoded one, not from the original tones, so the codec's own
// distortion is in both and does not lower the score. 30 segments of 100 ms make 3 s of voice.
Voice MakeVoice(int bandMode, int quality)
{
    Voice voice;
    voice.rate = RateOfBandMode(bandMode);
    ToneSequenceShape shape;
    shape.segments = 30;
    voice.reference = SpeexRoundTrip(MakeToneSignal(voice.rate, shape), bandMode, quality);
    voice.heard = Resample(voice.reference, voice.rate, kSpeakerRate);
    return voice;
}

// What a speaker records around the voice: silence before and after, at a lower gain.
std::vector<int16_t> InRecording(const std::vector<int16_t>& heard)
{
    // FindsWhereTheSignalStarts relies on the 1300 ms in front. Together with the 900 ms behind
    // they make the 2200 ms that the silent cases add to their length.
    return Join(Join(Silence(1300), Scale(heard, 0.5)), Silence(900));
}

// The recording is a function because it depends on the voice, which is made anew for each band
// mode. `recordingRate` is only what the matcher is told: the samples are made at 44100 Hz, so
// telling it 88200 makes 3 s of voice pass for 1.5 s, an octave too high.
struct Case {
    const char* name;
    std::function<std::vector<int16_t>(const Voice&)> recording;
    int recordingRate = kSpeakerRate;
};

const Case kGoodPaths[] = {
    {"as sent", [](const Voice& v) { return InRecording(v.heard); }},
    {"noisy", [](const Voice& v) { return AddNoise(InRecording(v.heard), 300); }},
    {"3 % fast", [](const Voice& v) { return InRecording(Speed(v.heard, 1.03)); }},
    {"3 % slow", [](const Voice& v) { return InRecording(Speed(v.heard, 0.97)); }},
    {"fast then slow",
     [](const Voice& v) {
         auto halves = Pieces(v.heard, 1500);
         // Everything after the first piece is joined again before it is slowed down, so a short
         // remainder left by the cut at 1500 ms is kept too.
         return InRecording(
             Join(Speed(halves[0], 1.03), Speed(Concat({halves.begin() + 1, halves.end()}), 0.97)));
     }},
    {"three empty rings (80 ms of silence inserted)",
     [](const Voice& v) {
         auto pieces = Pieces(v.heard, 700);
         for (std::size_t i = 1; i < pieces.size(); i += 2) {
             // The silence is inserted, not written over the voice, so nothing is lost but all
             // that follows comes 80 ms later, and the delays add up from one insertion to the
             // next.
             pieces[i] = Join(Silence(80), pieces[i]);
         }
         return InRecording(Concat(pieces));
     }},
    {"one packet in ten lost",
     [](const Voice& v) {
         auto pieces = Pieces(v.heard, 80);
         for (std::size_t i = 5; i < pieces.size(); i += 10) {
             // Zeroing a piece keeps its length, so the voice after it stays in time. The 3 s make
             // about 38 pieces, of which those at 5, 15, 25 and 35 fall silent.
             std::fill(pieces[i].begin(), pieces[i].end(), int16_t{0});
         }
         return InRecording(Concat(pieces));
     }},
};

const Case kBrokenPaths[] = {
    {"silence",
     [](const Voice& v) { return Silence(static_cast<int>(v.heard.size() * 1000 / kSpeakerRate) + 2200); }},
    {"faint noise only",
     [](const Voice& v) {
         // The added 2200 ms give the noise the same length as a recording made by InRecording, so
         // only the missing voice sets it apart.
         return AddNoise(Silence(static_cast<int>(v.heard.size() * 1000 / kSpeakerRate) + 2200), 200);
     }},
    {"segments in the wrong order",
     [](const Voice& v) {
         // 100 ms is the length of one tone segment, so the right tones are nearly all present and
         // only their order is wrong. This shows that the score depends on the sequence and not
         // just on the sounds in it.
         auto pieces = Pieces(v.heard, 100);
         std::mt19937 random(11);
         std::shuffle(pieces.begin(), pieces.end(), random);
         return InRecording(Concat(pieces));
     }},
    {"packets in the wrong order (80 ms pieces swapped in pairs)",
     [](const Voice& v) {
         auto pieces = Pieces(v.heard, 80);
         // Each swap moves one piece 80 ms later and its neighbour 80 ms earlier, so no single lag
         // for a half second fits both. The bound `i + 1` leaves an odd last piece in its place.
         for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
             std::swap(pieces[i], pieces[i + 1]);
         }
         return InRecording(Concat(pieces));
     }},
    {"played at twice the rate", [](const Voice& v) { return InRecording(v.heard); }, 2 * kSpeakerRate},
    {"played at half the rate", [](const Voice& v) { return InRecording(v.heard); }, kSpeakerRate / 2},
    {"played 25 % fast", [](const Voice& v) { return InRecording(Speed(v.heard, 1.25)); }},
    {"second half lost",
     [](const Voice& v) {
         auto halves = Pieces(v.heard, 1500);
         // The loop runs over all pieces but the first, so a short remainder past 3 s is silenced
         // as well.
         for (std::size_t i = 1; i < halves.size(); ++i) {
             std::fill(halves[i].begin(), halves[i].end(), int16_t{0});
         }
         return InRecording(Concat(halves));
     }},
    {"every other packet lost",
     [](const Voice& v) {
         auto pieces = Pieces(v.heard, 80);
         for (std::size_t i = 1; i < pieces.size(); i += 2) {
             std::fill(pieces[i].begin(), pieces[i].end(), int16_t{0});
         }
         return InRecording(Concat(pieces));
     }},
    {"another signal",
     [](const Voice& v) {
         ToneSequenceShape other;
         other.segments = 30;
         // The default seed is 7; another one draws a different sequence from the same tone set,
         // with the same segment length and level.
         other.seed = 99;
         return InRecording(Resample(MakeToneSignal(v.rate, other), v.rate, kSpeakerRate));
     }},
};

class SignalMatchTest : public ::testing::TestWithParam<int> {};

TEST_P(SignalMatchTest, GoodPathsReachTheThreshold)
{
    const Voice voice = MakeVoice(GetParam(), 4);
    for (const Case& c : kGoodPaths) {
        const MatchResult match =
            MatchRecording(voice.reference, voice.rate, c.recording(voice), c.recordingRate);
        // The bar is 0.8, not the threshold of 0.7, and the broken paths have to stay below 0.6.
        // This keeps a gap on both sides of the threshold. EXPECT lets the loop go on, so one run
        // reports every failing path.
        EXPECT_GE(match.score, kMatchThreshold + 0.1) << c.name << ": " << match.Describe();
    }
}

TEST_P(SignalMatchTest, BrokenPathsStayBelowTheThreshold)
{
    const Voice voice = MakeVoice(GetParam(), 4);
    for (const Case& c : kBrokenPaths) {
        const MatchResult match =
            MatchRecording(voice.reference, voice.rate, c.recording(voice), c.recordingRate);
        EXPECT_LT(match.score, kMatchThreshold - 0.1) << c.name << ": " << match.Describe();
    }
}

INSTANTIATE_TEST_SUITE_P(BandModes, SignalMatchTest, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& param) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, hence "BandMode1" without a space.
                             return "BandMode" + std::to_string(param.param);
                         });

TEST(SignalMatch, FindsWhereTheSignalStarts)
{
    const Voice voice = MakeVoice(1, 8);
    const MatchResult match =
        MatchRecording(voice.reference, voice.rate, InRecording(voice.heard), kSpeakerRate);
    // The 1.3 s are the silence InRecording puts in front; the tolerance of 20 ms is two steps of
    // the 10 ms spectra.
    EXPECT_NEAR(match.offsetSeconds, 1.3, 0.02);
    // 3 s of voice give about 300 frames at 10 ms each, so more than 250 means that nearly the
    // whole reference was compared.
    EXPECT_GT(match.activeFrames, 250);
}

TEST(SignalMatch, TheCodecRoundTripItselfMatchesTheSentSignal)
{
    // The reference is what the codec makes of the signal; it still holds the tones.
    ToneSequenceShape shape;
    shape.segments = 30;
    for (const int bandMode : {0, 1, 2}) {
        const int rate = RateOfBandMode(bandMode);
        const auto sent = MakeToneSignal(rate, shape);
        const auto coded = SpeexRoundTrip(sent, bandMode, 4);
        // The 3 s are a whole number of codec frames in every band mode, so no tail is cut: at
        // 8000 Hz, 24000 samples are 150 blocks of 160 on both sides.
        ASSERT_EQ(coded.size() / 160, sent.size() / 160);
        // The plain threshold applies here without the extra 0.1, because the reference is the
        // uncoded signal and the codec's changes count against the score.
        EXPECT_GE(MatchRecording(sent, rate, coded, rate).score, kMatchThreshold) << "band mode " << bandMode;
    }
}

TEST(SignalMatch, EmptyInputsScoreZero)
{
    const Voice voice = MakeVoice(0, 4);
    // The comparison is exact on purpose: a mean taken over no frames would be NaN, which is not
    // equal to 0.0 and fails the test.
    EXPECT_EQ(MatchRecording(voice.reference, voice.rate, {}, kSpeakerRate).score, 0.0);
    EXPECT_EQ(MatchRecording({}, voice.rate, voice.heard, kSpeakerRate).score, 0.0);
}

TEST(ToneSignal, SegmentsNeverRepeatATone)
{
    const auto sequence = ToneSequence({});
    ASSERT_EQ(sequence.size(), 40u);
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        EXPECT_NE(sequence[i].first, sequence[i].second);
        if (i > 0) {
            // Both tones are checked against both of the segment before, since a tone could
            // otherwise come back in the other place of the pair.
            for (const int tone : {sequence[i].first, sequence[i].second}) {
                EXPECT_NE(tone, sequence[i - 1].first);
                EXPECT_NE(tone, sequence[i - 1].second);
            }
        }
    }
}

} // namespace
} // namespace parlavox::e2e
