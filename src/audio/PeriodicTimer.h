#pragma once

#include <cstdint>
#include <functional>

namespace parlavox {

// Calls a tick periodically on a thread of its own: the recorder's poll timer. Tests put in a
// timer that they tick themselves.
class IPeriodicTimer {
public:
    virtual ~IPeriodicTimer() = default;
    // Starts calling `tick` every `periodMs` milliseconds (at least 1). False when the timer
    // could not be started. Thread contract: the owner's thread, while stopped.
    virtual bool Start(uint32_t periodMs, std::function<void()> tick) = 0;
    // Stops the timer; when it returns, the tick is not running and is not called again.
    // Thread contract: the owner's thread, never from inside the tick.
    virtual void Stop() = 0;
    // Runs the tick as soon as it can, between the periodic ones, which keep their schedule; a
    // wake while one is pending is the same wake. Does nothing while stopped.
    // Thread contract: any thread, also a sound device's callback: it neither blocks nor
    // allocates.
    virtual void Wake() = 0;
};

} // namespace parlavox
