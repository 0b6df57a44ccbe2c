#include "hotkey/KeyRepeatFilter.h"

#include <gtest/gtest.h>

#include <vector>

namespace parlavox {
namespace {

struct KeyEvent {
    unsigned key;
    bool press;
    bool reported;
};

TEST(KeyRepeatFilter, EachPhysicalPressIsReportedOnce)
{
    const std::vector<KeyEvent> events = {
        {71, true, true},   {71, true, false}, {71, true, false}, // held: the repeats are dropped
        {37, true, true},   {37, false, true},                    // another key meanwhile
        {71, false, true},  {71, true, true},                     // released, pressed again
        {71, false, true},  {50, false, true},                    // a release of a key not seen down
        {256, true, false}, {9999, false, false},                 // outside the key numbers
    };
    CKeyRepeatFilter filter;
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(filter.Pass(events[i].key, events[i].press), events[i].reported) << "event " << i;
    }
    EXPECT_TRUE(filter.Pass(80, true));
    filter.Reset();
    EXPECT_TRUE(filter.Pass(80, true)) << "a new watch starts with every key up";
}

} // namespace
} // namespace parlavox
