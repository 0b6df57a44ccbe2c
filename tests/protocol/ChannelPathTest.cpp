#include "protocol/ChannelPath.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace parlavox {
namespace {

TEST(SplitChannelPath, GivesTheNamesInOrder)
{
    using Names = std::vector<std::string>;
    const std::vector<std::pair<std::string, Names>> cases = {
        {"/", {}},
        {"", {}},
        {"//", {}},
        {"A/B", {"A", "B"}},
        {"/A/B", {"A", "B"}},
        {"/A/B/", {"A", "B"}},
        {"/A//B/", {"A", "B"}},
        {"/My room/", {"My room"}},
        {"/A\\/B/", {"A\\/B"}},        // an escaped slash belongs to the name, backslash kept
        {"/A\\/B/C/", {"A\\/B", "C"}}, // and the path goes on after it
        {"/A\\/", {}},                 // a path ending in an escaped slash ends no name
    };
    for (const auto& [path, names] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(SplitChannelPath(path), names);
    }
}

} // namespace
} // namespace parlavox
