/*
 * Supplies ticks from the steady clock.
 */
#include "common/Clock.h"

#include <chrono>

namespace parlavox {

uint32_t CSteadyClock::GetTickCount() const
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    // Keeps the low 32 bits: after 4294967295 comes 0.
    return static_cast<uint32_t>(ms);
}

IClock& SteadyClock()
{
    static CSteadyClock clock;
    return clock;
}

} // namespace parlavox
