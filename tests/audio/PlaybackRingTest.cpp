// The packet ring of the per-user playback: arrival, order, loss, the counter's wrap, late
// packets and gaps longer than the ring, as rows of a table.

#include "audio/JitterRing.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace parlavox {
namespace {

// A payload that names its packet: two bytes of the number, then `extra` bytes.
std::vector<uint8_t> PayloadOf(uint16_t number, std::size_t length = 20)
{
    std::vector<uint8_t> payload(length, 0xAB);
    if (length >= 2) {
        payload[0] = static_cast<uint8_t>(number & 0xFF);
        payload[1] = static_cast<uint8_t>(number >> 8);
    }
    return payload;
}

const char* ArrivalName(CJitterRing::Arrival arrival)
{
    switch (arrival) {
    case CJitterRing::Arrival::First:
        return "first";
    case CJitterRing::Arrival::Stored:
        return "stored";
    case CJitterRing::Arrival::Skipped:
        return "skipped";
    case CJitterRing::Arrival::Restart:
        return "restart";
    case CJitterRing::Arrival::Late:
        return "late";
    case CJitterRing::Arrival::TooLong:
        return "toolong";
    }
    return "?";
}

// Runs a script of words: "sN" stores packet N, "t" takes the next turn. The result lists, for
// every store that was not simply stored, "<arrival>N", and for every turn "N" (packet N
// played, more waiting), "=N" (packet N played, the ring drained), "-N" (N played as silence,
// lost) or "." (nothing waits).
std::string Play(CJitterRing& ring, const std::string& script)
{
    std::istringstream words(script);
    std::ostringstream out;
    std::string word;
    while (words >> word) {
        if (word[0] == 's') {
            const auto number = static_cast<uint16_t>(std::stoi(word.substr(1)));
            const CJitterRing::Arrival arrival = ring.Store(number, PayloadOf(number));
            if (arrival != CJitterRing::Arrival::Stored && arrival != CJitterRing::Arrival::First) {
                out << ArrivalName(arrival) << number << ' ';
            }
            continue;
        }
        const int cursor = ring.PlayCursor();
        const CJitterRing::Next next = ring.TakeNext();
        if (next.turn == CJitterRing::Turn::Empty) {
            out << ". ";
            continue;
        }
        if (next.missing) {
            EXPECT_TRUE(next.payload.empty());
            out << '-' << cursor << ' ';
            continue;
        }
        const int played = next.payload[0] | (next.payload[1] << 8);
        EXPECT_EQ(played, cursor) << "slot played for another number";
        out << (next.turn == CJitterRing::Turn::LastWaiting ? "=" : "") << played << ' ';
    }
    std::string text = out.str();
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

template <class Case> std::string CaseName(const testing::TestParamInfo<Case>& row)
{
    return row.param.name;
}

struct RingCase {
    const char* name;
    const char* script;
    const char* heard;
    int received;
    int lost;
    int cursor; // after the script
};

class PlaybackRing : public testing::TestWithParam<RingCase> {};

TEST_P(PlaybackRing, PlaysInOrder)
{
    const RingCase& c = GetParam();
    CJitterRing ring;
    EXPECT_EQ(Play(ring, c.script), c.heard);
    EXPECT_EQ(ring.Received(), c.received);
    EXPECT_EQ(ring.Lost(), c.lost);
    EXPECT_EQ(ring.PlayCursor(), c.cursor);
}

const RingCase kRingCases[] = {
    {"NothingReceived", "t t", ". .", 0, 0, -1},
    {"FirstPacketIsTheCursorWhateverItsNumber", "s4711 t t", "=4711 .", 1, 0, 4712},
    {"MissingPacketIsSilenceAndLost", "s10 s11 s13 t t t t t", "10 11 -12 =13 .", 3, 1, 14},
    {"OneWaitingIsDrainedAtOnce", "s10 t s11 t t", "=10 =11 .", 2, 0, 12},
    {"OutOfOrderWithinTheRing", "s10 s12 s11 t t t t", "10 11 =12 .", 3, 0, 13},
    {"CounterWrapsFrom65535To0", "s65534 s65535 s0 s1 t t t t t", "65534 65535 0 =1 .", 4, 0, 2},
    {"WrapWithLossAcrossIt", "s65534 s1 t t t t t", "65534 -65535 -0 =1 .", 2, 2, 2},
    {"WrapWhileDrainedInBetween", "s65535 t t s0 t", "=65535 . =0", 2, 0, 1},
    {"LatePacketIsDropped", "s10 s11 t t s10 t", "10 =11 late10 .", 3, 0, 12},
    {"LatePacketDoesNotOverwriteAWaitingOne", "s30 t s31 s55 s30 t t", "=30 late30 31 -32", 4, 1, 33},
    {"GapLongerThanTheRingSkipsAhead", "s10 t s100 t t", "=10 skipped100 =100 .", 2, 89, 101},
    {"SkipKeepsThePacketsStillHeld", "s10 s11 s12 s13 s36 t t t", "skipped36 12 13 -14", 5, 3, 15},
    {"RestartFarBehindStartsOver", "s5000 t s3 t t", "=5000 restart3 =3 .", 2, 0, 4},
};

INSTANTIATE_TEST_SUITE_P(Cases, PlaybackRing, testing::ValuesIn(kRingCases), CaseName<RingCase>);

TEST(PlaybackRingLimits, PayloadLongerThanADatagramIsRefused)
{
    CJitterRing ring;
    EXPECT_EQ(ring.Store(1, PayloadOf(1, 140)), CJitterRing::Arrival::TooLong);
    EXPECT_EQ(ring.Received(), 0);
    EXPECT_FALSE(ring.HasStarted());
    EXPECT_EQ(ring.Store(1, PayloadOf(1, 139)), CJitterRing::Arrival::First);
    EXPECT_EQ(ring.TakeNext().payload.size(), 139u);
}

TEST(PlaybackRingLimits, FiguresAndWaitingCount)
{
    CJitterRing ring;
    EXPECT_EQ(ring.Highest(), -1);
    EXPECT_EQ(ring.Last(), -1);
    EXPECT_EQ(ring.WaitingCount(), 0);
    ring.Store(65533, PayloadOf(65533));
    ring.Store(2, PayloadOf(2));
    ring.Store(65534, PayloadOf(65534));
    EXPECT_EQ(ring.Highest(), 2);
    EXPECT_EQ(ring.Last(), 65534);
    EXPECT_EQ(ring.WaitingCount(), 6); // 65533 .. 2
    EXPECT_FALSE(ring.LastIsNext());
    ring.TakeNext();
    EXPECT_TRUE(ring.LastIsNext()); // the packet stored last is next
    ring.Reset();
    EXPECT_EQ(ring.PlayCursor(), -1);
    EXPECT_EQ(ring.Received(), 3); // counters stay
}

TEST(JitterRing, LossCountStopsAtItsLargestValue)
{
    // A sender that jumps almost half the counter ahead with every packet: each jump counts
    // some 30000 numbers as lost, and the count must not run past what it can hold.
    CJitterRing ring;
    uint16_t number = 0;
    for (int i = 0; i < 80000; ++i) {
        ring.Store(number, PayloadOf(number));
        number = static_cast<uint16_t>(number + 30000);
    }
    EXPECT_EQ(ring.Lost(), std::numeric_limits<int>::max());
    EXPECT_EQ(ring.Received(), 80000);
    ring.TakeNext();
    EXPECT_EQ(ring.Lost(), std::numeric_limits<int>::max());
}

} // namespace
} // namespace parlavox
