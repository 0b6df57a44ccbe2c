#pragma once

#include "audio/soundlib/DeviceBackend.h"

#include <memory>

namespace parlavox {

// The sound card through PortAudio. Output system 1 is PortAudio's ALSA host API, 2 its JACK
// host API (Init when JACK is not present). The driver lists are that host API's output and
// input devices, its default device first. Streams ask for about 20 ms of latency; output is
// the mono mix on every channel of the device (up to two), input is recorded in mono.
// A machine without sound devices gives empty lists, and StartOutput / StartInput fail with
// an error code.
// Thread contract: as IDeviceBackend. Render and Capture are called on PortAudio's callback
// threads (one for output, one for input).
class CPortAudioDevice final : public IDeviceBackend {
public:
    CPortAudioDevice();
    ~CPortAudioDevice() override;
    CPortAudioDevice(const CPortAudioDevice&) = delete;
    CPortAudioDevice& operator=(const CPortAudioDevice&) = delete;

    SoundError SelectOutputSystem(int outputSystem) override;
    std::optional<std::vector<std::string>> OutputDrivers(SoundError& error) override;
    std::optional<std::vector<std::string>> RecordDrivers(SoundError& error) override;
    SoundError StartOutput(int driver, int mixRate, IDeviceClient& client) override;
    void StopOutput() override;
    SoundError StartInput(int driver, int rate, IDeviceClient& client) override;
    void StopInput() override;

private:
    class CImpl;
    std::unique_ptr<CImpl> m_impl;
};

} // namespace parlavox
