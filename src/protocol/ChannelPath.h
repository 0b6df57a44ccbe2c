#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace parlavox {

// The names of a channel path in order: "/", "" and "//" give none; "A/B", "/A/B" and "/A/B/"
// give A and B. A slash preceded by a backslash belongs to the name (backslash kept).
std::vector<std::string> SplitChannelPath(std::string_view path);

} // namespace parlavox
