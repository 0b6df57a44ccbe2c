#pragma once

#include "audio/soundlib/DeviceBackend.h"
#include "common/Result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace parlavox {

// Fills `out` with the next microphone samples at `rate` Hz, block after block.
// Thread contract: called on the virtual device's input thread (the thread of Advance, or the
// device's clock thread in real time), one call at a time.
using MicrophoneGenerator = std::function<void(std::span<std::int16_t> out, int rate)>;

// A sine tone of `hz` and `amplitude` (0..32767) as a microphone.
MicrophoneGenerator MakeToneGenerator(double hz, int amplitude);

// A sound device without hardware, for tests, for parlavox-cli and for a machine without a
// sound card. The microphone is silence, a WAVE file (any format libsndfile reads, mixed down
// to mono and resampled), a generator or samples in memory; the speaker is memory, a WAVE file
// (16-bit mono at the mixing rate) or nothing. The clock is stepped by the caller (Advance) or
// real time (a thread of the device runs one 5 ms slice of capture and output every 5 ms, as a
// sound card with a fixed period does, and as the PortAudio backend's 5 ms buffers).
//
// The device captures at the rate the library asks for (unless SetCaptureRate forces another),
// so after Advance(ms) with the stepped clock exactly ms x rate / 1000 frames (summed over all
// calls since the stream started, so no fraction is lost) have been mixed at the mixing rate
// and recorded at the recording rate.
//
// Thread contract: the configuration operations and the speaker read-outs may be called from
// any thread, also while the device runs (they take the device's small locks); a new
// microphone or speaker takes effect at the next block. Advance is called by one thread (the
// test's), never from inside a stream callback.
class CVirtualDevice final : public IDeviceBackend {
public:
    enum class Clock { Stepped, RealTime };
    explicit CVirtualDevice(Clock clock = Clock::Stepped);
    ~CVirtualDevice() override;
    CVirtualDevice(const CVirtualDevice&) = delete;
    CVirtualDevice& operator=(const CVirtualDevice&) = delete;

    // ---- Microphone ---------------------------------------------------------------------
    void UseSilentMicrophone();
    // Opens the file now; when it cannot be read the microphone is unchanged and the Failure
    // says "Cannot use PATH as the microphone: file not found" (or "not a sound file that can be
    // read", "cannot be read", which is also its cause). At its end the microphone is silent,
    // or starts over with `loop`.
    Result<void> UseMicrophoneFile(const std::string& path, bool loop = false);
    // `samples` at `rate` Hz, resampled to the capture rate; then silence, or again with `loop`.
    void UseMicrophoneSamples(std::vector<std::int16_t> samples, int rate, bool loop = false);
    void UseMicrophoneGenerator(MicrophoneGenerator generator);

    // ---- Speaker ------------------------------------------------------------------------
    // Output is dropped.
    void UseNoSpeaker();
    // Output is kept in memory; at most `maxSamples` of the newest samples are kept.
    void UseMemorySpeaker(std::size_t maxSamples = 2u * 60u * 48000u);
    // Output goes to a WAVE file, created (or replaced) when the output starts and completed
    // when it stops. FileBad when the file cannot be created now.
    SoundError UseSpeakerFile(const std::string& path);
    // The samples the memory speaker has collected, at the mixing rate; the memory is emptied.
    std::vector<std::int16_t> TakeSpeakerSamples();

    // ---- Clock --------------------------------------------------------------------------
    // Stepped clock only: mixes and records `ms` milliseconds now, on the calling thread
    // (which is then the mixer thread until Advance returns).
    void Advance(std::uint32_t ms);
    // Frames mixed / captured since the output / input started (0 while it is stopped).
    std::uint64_t OutputFrames() const;
    std::uint64_t InputFrames() const;
    bool OutputRunning() const;
    bool InputRunning() const;

    // ---- Device figures for tests --------------------------------------------------------
    // The driver lists (default: "Virtual speaker" and "Virtual microphone"); may be empty.
    void SetDriverNames(std::vector<std::string> outputs, std::vector<std::string> inputs);
    // The output systems this device offers (default: both).
    void SetOutputSystems(std::vector<int> systems);
    // Captures at `rate` instead of the rate asked for (0 = as asked), as a device that
    // cannot record at the wanted rate does.
    void SetCaptureRate(int rate);
    // The next StartOutput / StartInput fails with `error` (None = no failure).
    void FailNextOutputStart(SoundError error);
    void FailNextInputStart(SoundError error);

    // ---- IDeviceBackend ------------------------------------------------------------------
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
