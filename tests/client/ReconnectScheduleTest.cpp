// The retries after a lost session, on a manual clock: at once, then 1, 2, 4 ... 30 s.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "client/ReconnectSchedule.h"

namespace parlavox {
namespace {

struct ScheduleCase {
    const char* name;
    uint32_t start;              // the tick count when the session is lost
    uint32_t first;              // reconnectFirstWait
    uint32_t maximum;            // reconnectMaxWait
    std::vector<uint32_t> waits; // before each try, the first one included
};

class ReconnectScheduleTest : public testing::TestWithParam<ScheduleCase> {};

// Each try fails; the wait before the next is what the row says, and the try is not due a
// millisecond before it.
TEST_P(ReconnectScheduleTest, WaitsGrowUntilTheLimit)
{
    const ScheduleCase& row = GetParam();
    CManualClock clock(row.start);
    Timing timing;
    timing.reconnectFirstWait = row.first;
    timing.reconnectMaxWait = row.maximum;
    CReconnectSchedule schedule(clock, timing);
    schedule.Start();
    for (const uint32_t wait : row.waits) {
        ASSERT_EQ(schedule.GetRemainingMs(), wait);
        if (wait > 0) {
            clock.Advance(wait - 1);
            ASSERT_EQ(schedule.GetRemainingMs(), 1u);
            clock.Advance(1);
        }
        ASSERT_EQ(schedule.GetRemainingMs(), 0u);
        schedule.TryStarted();
        EXPECT_TRUE(schedule.IsTrying());
        EXPECT_FALSE(schedule.GetRemainingMs());
        clock.Advance(7); // the try takes a while
        schedule.TryFailed();
    }
    EXPECT_EQ(schedule.GetTries(), static_cast<int>(row.waits.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, ReconnectScheduleTest,
    testing::Values(ScheduleCase{"program", 1, 1000, 30000, {0, 1000, 2000, 4000, 8000, 16000, 30000, 30000}},
                    ScheduleCase{"across the wrap", 0xFFFFF000u, 1000, 30000, {0, 1000, 2000, 4000, 8000}},
                    ScheduleCase{"shrunk for tests", 5, 50, 200, {0, 50, 100, 200, 200}},
                    ScheduleCase{"limit below the first", 5, 500, 100, {0, 500, 500}}),
    [](const testing::TestParamInfo<ScheduleCase>& row) {
        std::string name = row.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    });

TEST(ReconnectSchedule, StopEndsTheTriesAndStartBeginsAgainAtOnce)
{
    CManualClock clock(100);
    CReconnectSchedule schedule(clock, Timing::Default());
    EXPECT_FALSE(schedule.GetRemainingMs());
    schedule.Start();
    for (int i = 0; i < 3; ++i) {
        schedule.TryStarted();
        schedule.TryFailed();
    }
    EXPECT_EQ(schedule.GetRemainingMs(), 4000u);
    clock.Advance(1500);
    EXPECT_EQ(schedule.GetRemainingSeconds(), 3u); // 2.5 s left shows as 3
    schedule.Stop();
    EXPECT_FALSE(schedule.IsActive());
    EXPECT_FALSE(schedule.GetRemainingMs());
    schedule.TryFailed(); // a late failure of a try the user gave up does nothing
    EXPECT_FALSE(schedule.IsActive());
    schedule.Start();
    EXPECT_EQ(schedule.GetRemainingMs(), 0u);
    EXPECT_EQ(schedule.GetTries(), 0);
    schedule.TryStarted();
    schedule.TryFailed();
    EXPECT_EQ(schedule.GetRemainingMs(), 1000u);
}

} // namespace
} // namespace parlavox
