#pragma once

#include "audio/soundlib/SoundError.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace parlavox {

// Output systems. The stored values are fixed: 1 is the ALSA host API of PortAudio, 2 its
// JACK host API (only where JACK is present). The virtual device accepts both.
inline constexpr int kOutputSystemAlsa = 1;
inline constexpr int kOutputSystemJack = 2;

// How long each Render and each Capture of a device is: the PortAudio stream's buffer and the
// virtual device's slice. A voice packet (a multiple of 20 ms) ends with a capture, and a
// received packet waits at most this long for the mixer to take it; the playback's pieces are
// as long.
inline constexpr int kDeviceBlockMs = 5;

// What a device asks of the library while it runs: mixed output, and a place for captured input.
// Both are mono 16-bit. The library implements these; device backends call them.
class IDeviceClient {
public:
    virtual ~IDeviceClient() = default;
    // Fills `mono` (frames at the mixing rate) with the next mixed output.
    // Thread contract: called on the device's output thread (the mixer thread), never on two
    // threads at once; may call stream fill callbacks; never blocks for long.
    virtual void Render(std::span<std::int16_t> mono) = 0;
    // Told the rate the input will capture at, before the first Capture of an input stream.
    // Thread contract: called on the control thread inside StartInput.
    virtual void PrepareCapture(int rate) = 0;
    // Takes the next captured frames, at the rate given to PrepareCapture.
    // Thread contract: called on the device's input thread (may be the output thread); never
    // on two threads at once; never blocks for long.
    virtual void Capture(std::span<const std::int16_t> mono) = 0;
};

// A sound device: lists of output and recording drivers of an output system, one output
// stream and one input stream. The library owns no device of its own; it is given one.
// Thread contract: every operation is called by the library on its control threads (never on
// the device's own threads), one at a time.
class IDeviceBackend {
public:
    virtual ~IDeviceBackend() = default;

    // Chooses the output system whose drivers are listed and opened from now on.
    // SoundError::None on success; Init when the system is missing here.
    virtual SoundError SelectOutputSystem(int outputSystem) = 0;
    // Names of the output / recording drivers of the selected system, in the order their
    // indexes count; nullopt (and the error) when the system cannot be asked.
    virtual std::optional<std::vector<std::string>> OutputDrivers(SoundError& error) = 0;
    virtual std::optional<std::vector<std::string>> RecordDrivers(SoundError& error) = 0;

    // Opens output driver `driver` at `mixRate` and starts calling client.Render until
    // StopOutput. SoundError::None on success.
    virtual SoundError StartOutput(int driver, int mixRate, IDeviceClient& client) = 0;
    // Stops the output; when it returns, Render is not running and is not called again.
    virtual void StopOutput() = 0;

    // Opens recording driver `driver`, asking for `rate`; on success tells the client the rate
    // the device really captures at (PrepareCapture) and then starts calling client.Capture.
    virtual SoundError StartInput(int driver, int rate, IDeviceClient& client) = 0;
    // Stops the input; when it returns, Capture is not running and is not called again.
    virtual void StopInput() = 0;
};

} // namespace parlavox
