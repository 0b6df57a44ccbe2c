// How long a relay thread lets datagrams gather: none at the rates where the hop's latency is
// measured against its targets, a few datagrams' worth at low rates, none for a trickle.

#include <gtest/gtest.h>

#include "server/RelayPace.h"

namespace parlavox::test {
namespace {

struct PaceCase {
    const char* name;
    int perSecond; // datagrams arriving at the thread, evenly
    int64_t gather;
};

class RelayPaceTest : public ::testing::TestWithParam<PaceCase> {};

TEST_P(RelayPaceTest, GathersOnlyWhereAWakeUpPerDatagramCostsAndTheWaitIsShort)
{
    CRelayPace pace;
    EXPECT_EQ(pace.GatherMicroseconds(), 0) << "no rate measured yet";
    // A receive each 100 µs for three windows, taking what came meanwhile.
    const int64_t step = 100;
    double owed = 0;
    for (int64_t now = step; now <= 3 * CRelayPace::kWindowMicroseconds; now += step) {
        owed += GetParam().perSecond * static_cast<double>(step) / 1e6;
        const auto count = static_cast<std::size_t>(owed);
        owed -= static_cast<double>(count);
        pace.Received(count, now);
    }
    EXPECT_EQ(pace.GatherMicroseconds(), GetParam().gather);
}

constexpr int64_t kFor(int perSecond)
{
    return static_cast<int64_t>(CRelayPace::kGatherDatagrams * 1e6 / perSecond);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, RelayPaceTest,
    ::testing::Values(PaceCase{"HalfOfOneThreadsLoad", 75000, 0},
                      PaceCase{"HalfOfItOnABusyMachine", 40000, 0}, PaceCase{"FullLoad", 500000, 0},
                      PaceCase{"ModerateRate", 15000, kFor(15000)},
                      PaceCase{"AQuarterOfTenThousand", 2500, CRelayPace::kMaxGatherMicroseconds},
                      PaceCase{"ATrickle", 200, 0}),
    [](const ::testing::TestParamInfo<PaceCase>& row) { return row.param.name; });

} // namespace
} // namespace parlavox::test
