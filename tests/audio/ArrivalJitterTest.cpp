// The arrival jitter measure of the playback: offsets, segments and the spread, as rows of a
// table of arrivals (packet number, tick).

#include "audio/ArrivalJitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parlavox {
namespace {

struct JitterArrival {
    uint16_t number;
    uint32_t tick;
};

// 20 ms packets from number `first`, `count` of them, from tick `start`, each `late` ms late
// when its index is in [lateFrom, lateTo).
std::vector<JitterArrival> Paced(int count, uint16_t first, uint32_t start)
{
    std::vector<JitterArrival> arrivals;
    for (int i = 0; i < count; ++i) {
        arrivals.push_back({static_cast<uint16_t>(first + i), start + static_cast<uint32_t>(20 * i)});
    }
    return arrivals;
}

struct JitterCase {
    const char* name;
    std::vector<JitterArrival> arrivals;
    double jitter;     // at the end
    double safeOffset; // at the end, relative to the first packet's offset
};

class ArrivalJitterCases : public testing::TestWithParam<JitterCase> {};

TEST_P(ArrivalJitterCases, MeasuresTheSpreadOfOneSegment)
{
    const JitterCase& c = GetParam();
    CArrivalJitter jitter(20.0);
    EXPECT_FALSE(jitter.HasArrivals());
    double first = 0;
    for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
        const double offset = jitter.Record(c.arrivals[i].number, c.arrivals[i].tick);
        if (i == 0) {
            first = offset;
        }
    }
    EXPECT_DOUBLE_EQ(jitter.Jitter(), c.jitter);
    EXPECT_DOUBLE_EQ(jitter.SafeOffset() - first, c.safeOffset);
}

std::vector<JitterArrival> Late(std::vector<JitterArrival> arrivals, std::size_t index, uint32_t ms)
{
    arrivals[index].tick += ms;
    return arrivals;
}

std::vector<JitterArrival> Then(std::vector<JitterArrival> a, const std::vector<JitterArrival>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<JitterArrival> Stalled(std::vector<JitterArrival> arrivals, std::size_t from, uint32_t ms)
{
    const uint32_t end = arrivals[from].tick + ms;
    for (std::size_t i = from; i < arrivals.size() && arrivals[i].tick < end; ++i) {
        arrivals[i].tick = end;
    }
    return arrivals;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArrivalJitterCases,
    testing::Values(JitterCase{"Steady", Paced(50, 100, 1000), 0, 0},
                    JitterCase{"OneLate", Late(Paced(50, 100, 1000), 40, 17), 17, 17},
                    // Two seconds later the late one has left the window.
                    JitterCase{"OneLateLongAgo", Late(Paced(200, 100, 1000), 40, 17), 0, 0},
                    JitterCase{"AcrossTheWrap", Late(Paced(50, 65520, 1000), 30, 9), 9, 9},
                    // The sender paused 5 s and goes on: a new segment at the new offset.
                    JitterCase{"AfterAPause", Then(Paced(50, 100, 1000), Paced(10, 150, 7000)), 0, 5000},
                    // The jitter before a pause is kept while the new segment is young.
                    JitterCase{"JitterCarriedOverAPause",
                               Then(Late(Paced(50, 100, 1000), 45, 12), Paced(10, 150, 7000)), 12, 5012},
                    // 300 ms held up and then let through at once: forgotten, the old pace goes
                    // on (the last packets of the burst were a little late still).
                    JitterCase{"StallIsNotAPause", Stalled(Paced(150, 100, 1000), 50, 300), 40, 40},
                    // Reordered pairs.
                    JitterCase{"Reordered", Late(Late(Paced(50, 100, 1000), 20, 21), 30, 21), 21, 21}),
    [](const testing::TestParamInfo<JitterCase>& row) { return std::string(row.param.name); });

TEST(ArrivalJitter, SenderTimeFollowsTheCounterAcrossItsWrap)
{
    CArrivalJitter jitter(20.0);
    jitter.Record(65535, 500);
    jitter.Record(0, 520);
    EXPECT_DOUBLE_EQ(jitter.SenderMs(1) - jitter.SenderMs(65535), 40.0);
    EXPECT_DOUBLE_EQ(jitter.TickMs(520) - jitter.TickMs(500), 20.0);
}

} // namespace
} // namespace parlavox
