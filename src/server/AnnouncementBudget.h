#pragma once

#include <cstdint>

namespace parlavox {

// What one connection may make the server announce to others (nickname and status changes,
// joins): a burst of kBurst at once, as a person clicking through makes them, then one per
// kRefillMs. A token bucket on the server's clock.
// Not thread-safe: used on the server thread only.
class CAnnouncementBudget {
public:
    static constexpr uint32_t kBurst = 10;
    static constexpr uint32_t kRefillMs = 1000;

    // Takes one announcement from the budget; false when none is left now.
    bool Take(uint32_t now);
    // How long until Take succeeds; 0: now.
    uint32_t WaitFor(uint32_t now);

private:
    void Refill(uint32_t now);

    uint32_t m_tokens = kBurst;
    uint32_t m_lastRefill = 0;
    bool m_started = false;
};

} // namespace parlavox
