/*
 * Cuts a channel path into names in one pass, with start marking where the current name begins and
 * empty names skipped.
 */
#include "protocol/ChannelPath.h"

namespace parlavox {

std::vector<std::string> SplitChannelPath(std::string_view path)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '/') {
            continue;
        }
        if (i == 0) {
            start = 1;
        } else if (path[i - 1] != '\\') {
            if (i > start) {
                names.emplace_back(path.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    // The last name may have no closing slash: in "A/B" the loop stores A and this adds B.
    if (!path.empty() && path.back() != '/' && path.size() > start) {
        names.emplace_back(path.substr(start));
    }
    return names;
}

} // namespace parlavox
