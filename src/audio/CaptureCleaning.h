#pragma once

namespace parlavox {

// Which parts of the microphone's cleaning run. The high-pass filter runs whenever any does.
struct CaptureCleaning {
    bool noiseSuppression = true;
    bool echoCancellation = true;
    bool gainControl = false;

    bool Any() const { return noiseSuppression || echoCancellation || gainControl; }
    static CaptureCleaning Off() { return {false, false, false}; }
};

} // namespace parlavox
