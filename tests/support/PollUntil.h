#pragma once

#include <chrono>
#include <thread>

namespace parlavox::test {

// Checks `condition` every 2 ms until it holds; false when it still does not after `deadline`
// (generous: the machine may be loaded). For the tests without an event loop of their own.
template <typename Condition>
bool PollUntil(Condition condition, std::chrono::milliseconds deadline = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace parlavox::test
