#pragma once

#include "common/Timing.h"

namespace parlavox::test {

// The client's and the server's periods, short enough for a test and long enough for a loaded
// machine. Everything else keeps the program's value.
inline Timing ShortTiming()
{
    Timing timing;
    timing.pingPeriod = 50;
    timing.registrationPeriod = 20;
    timing.soundKeepAlivePeriod = 50;
    timing.serverTickPeriod = 50;
    timing.serverKeepAlivePeriod = 50;
    return timing;
}

// The port mapper's waits, short for a router on 127.0.0.1; everything else (the lease too,
// unless a test shrinks it) keeps the program's value.
inline Timing ShortPortMapTiming()
{
    Timing timing;
    timing.portMapAnswerTimeout = 300;
    timing.portMapDiscovery = 100;
    return timing;
}

} // namespace parlavox::test
