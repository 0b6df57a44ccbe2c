#pragma once

#include "audio/soundlib/DeviceBackend.h"
#include "audio/soundlib/SoundError.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace parlavox {

// A channel of the software mixer: what PlaySample and PlayStream return. Handles carry a
// generation, so a handle whose sound has ended and whose slot was reused is refused instead
// of touching the new sound.
using ChannelHandle = int;
inline constexpr ChannelHandle kNoChannel = -1;   // no channel (none was free, or none given)
inline constexpr ChannelHandle kAllChannels = -3; // SetMute/GetMute: the global mute

// Memory samples (also the record buffer) and pull streams. 0 is "none".
using SampleId = std::uint32_t;
using StreamId = std::uint32_t;
inline constexpr SampleId kNoSample = 0;
inline constexpr StreamId kNoStream = 0;

// Init flag: keep playing when the program's window loses the focus. Sound on this platform
// never depends on the focus, so the flag is accepted and has no further effect.
inline constexpr unsigned kInitKeepPlaying = 2;

// Limits of the values the library takes.
inline constexpr int kMinMixRate = 8000;
inline constexpr int kMaxMixRate = 192000;
inline constexpr int kMaxSoftwareChannels = 256;
inline constexpr int kMinFrequency = 100; // channel frequencies are clamped to this range
inline constexpr int kMaxFrequency = 192000;
inline constexpr int kMaxVolume = 255;

// A stream's fill callback: writes exactly buffer.size() samples (2 x size bytes, 16-bit mono
// at the stream's rate) into `buffer` and returns true to go on, or false to stop the stream
// (the buffer of that call is then not played).
// Thread contract: called on the mixer thread, with the stream's user value, one call at a
// time. It may call the channel operations (SetFrequency, GetFrequency, SetPaused, SetMute,
// SetVolume, IsPlaying, StopChannel) and PlaySample/PlayStream. The operations that wait for
// the mixer or change the set-up (Init, Close, the driver operations, Start/StopRecording,
// FreeSample, CloseStream) fail with InvalidParam there. It should not block: every channel
// waits for it.
using StreamFillCallback = bool (*)(void* user, std::span<std::int16_t> buffer);

// A stream's end callback: the stream stopped because its fill callback returned false.
// Thread contract: called on the mixer thread, right after that fill call, with the user value
// given to SetStreamEndCallback; same rules as the fill callback.
using StreamEndCallback = void (*)(void* user);

// Told after the recorder has written captured samples into the record buffer, with the new
// record position (as GetRecordPosition returns it).
// Thread contract: called on the device's input thread, with the user value given to
// StartRecording; it must not block, allocate or call into the library but GetRecordPosition
// and CopySampleRange.
using RecordListener = void (*)(void* user, std::size_t position);

// Told of every piece of mixed output handed to the device (mono, at the mixing rate).
// Thread contract: called on the mixer thread after the piece is mixed; it must not block for
// long nor call into the library.
using PlayedListener = void (*)(void* user, std::span<const std::int16_t> mono);

// The sound library: output systems and drivers, a software mixer of channels that play memory
// samples and pull streams (each resampled from its channel's frequency to the mixing rate),
// and recording into a looping 16-bit mono record buffer. It runs over a device backend
// (PortAudio, or the virtual device of tests and of machines without a sound card).
//
// Thread contract, for all operations below unless an operation says otherwise:
// - Set-up (SetOutput, the driver operations, Init, Close), Start/StopRecording, CreateSample,
//   LoadSample, FreeSample, CreateStream, CloseStream: any thread except the mixer thread,
//   one at a time per object (the user-interface thread, in the program).
// - Channel operations, PlaySample, PlayStream, IsPlaying, StopChannel, GetRecordPosition,
//   CopySampleRange, GetError: any thread, also the mixer thread inside a callback. The
//   parameter operations are lock-free; PlaySample/PlayStream take a short lock.
// - StopChannel, FreeSample, CloseStream called off the mixer thread return only when the
//   mixer no longer touches that sound: a fill callback of a stopped stream is not running
//   and is not called again. They wait for the mixer's current round, so a caller must not
//   hold a lock that a fill callback takes.
// Failures return false / kNoChannel / kNoSample / kNoStream and set GetError().
//
// In a test:
//   auto device = std::make_shared<CVirtualDevice>();            // stepped clock
//   CSoundLib lib(device);
//   lib.SetOutput(kOutputSystemAlsa); lib.Init(44100, 32, kInitKeepPlaying);
//   SampleId buffer = lib.CreateSample(2 * 16000, 16000); lib.StartRecording(buffer, true);
//   device->Advance(20);                                          // 882 frames mixed, 320 recorded
// In the program: CSoundLib lib(std::make_shared<CPortAudioDevice>());
class CSoundLib {
public:
    explicit CSoundLib(std::shared_ptr<IDeviceBackend> device);
    ~CSoundLib(); // Close()
    CSoundLib(const CSoundLib&) = delete;
    CSoundLib& operator=(const CSoundLib&) = delete;

    // The code of the last failure of any operation of this object (successes leave it).
    SoundError GetError() const;

    // ---- Set-up -----------------------------------------------------------------------------
    // Selects the output system (kOutputSystemAlsa or kOutputSystemJack); before Init only.
    bool SetOutput(int outputSystem);
    int GetOutput() const;
    // The driver names of the selected output system, in index order. Driver 0 is the
    // system's default device.
    std::optional<std::vector<std::string>> GetOutputDrivers();
    std::optional<std::vector<std::string>> GetRecordDrivers();
    // Selects the output driver by index (before Init only) / the recording driver (any time;
    // used by the next StartRecording). An index outside the list fails with InvalidParam.
    bool SetOutputDriver(int index);
    bool SetRecordDriver(int index);
    int GetOutputDriver() const;
    int GetRecordDriver() const;

    // Opens the output driver and starts the mixer: `mixRate` Hz (kMinMixRate..kMaxMixRate),
    // `softwareChannels` channels (1..kMaxSoftwareChannels), `flags` (kInitKeepPlaying).
    bool Init(int mixRate, int softwareChannels, unsigned flags);
    // Stops recording and every channel, closes the device, frees every sample and stream.
    // A closed library may be initialised again. Does nothing when not initialised.
    void Close();
    bool IsInitialized() const;
    int GetMixRate() const; // 0 while not initialised
    int GetSoftwareChannels() const;

    // Sets (or, with nullptr, clears) the listener told of the mixed output. Only while not
    // initialised (false otherwise): the mixer runs only between Init and Close, so it reads
    // the listener without a lock. Any thread but the mixer's.
    bool SetPlayedListener(PlayedListener listener, void* user);

    // ---- Channels (need Init) ---------------------------------------------------------------
    // volume 0..255 (clamped); a new channel starts at 255, unmuted, at its sound's rate.
    bool SetVolume(ChannelHandle channel, int volume);
    int GetVolume(ChannelHandle channel) const; // -1 on failure
    // The rate at which the channel's source is played, in Hz (clamped to
    // kMinFrequency..kMaxFrequency); changed smoothly while the channel plays. A channel that
    // starts well below the mixing rate is mixed through a sub-mix a little above its starting
    // rate; raised far beyond that, it keeps the band of the sub-mix (voice keeps all of its
    // band within the playback's +-500 Hz).
    bool SetFrequency(ChannelHandle channel, int hz);
    int GetFrequency(ChannelHandle channel) const; // 0 on failure
    // A paused channel keeps its place and is not pulled from.
    bool SetPaused(ChannelHandle channel, bool paused);
    bool GetPaused(ChannelHandle channel) const;
    // A muted channel goes on playing, unheard. kAllChannels sets / reads the global mute,
    // which silences every channel (also those started later) and is independent of each
    // channel's own mute flag.
    bool SetMute(ChannelHandle channel, bool mute);
    bool GetMute(ChannelHandle channel) const;
    // Whether the channel still plays (paused counts as playing); false for a stale handle.
    bool IsPlaying(ChannelHandle channel) const;
    // Stops the channel; its slot becomes free. A stream stays open and may be played again.
    bool StopChannel(ChannelHandle channel);

    // ---- Memory samples (need Init) ---------------------------------------------------------
    // A zero-filled sample of `lengthSamples` 16-bit mono samples whose default frequency is
    // `defaultFrequency` (the recording rate when it is the record buffer).
    SampleId CreateSample(std::size_t lengthSamples, int defaultFrequency);
    // A sample holding a copy of `data` (16-bit mono raw samples).
    SampleId LoadSample(std::span<const std::int16_t> data, int defaultFrequency);
    std::size_t GetSampleLength(SampleId sample) const; // 0 on failure
    // Stops every channel playing the sample (and the recording into it), then frees it.
    bool FreeSample(SampleId sample);
    // Plays the sample once on any free channel at its default frequency, volume 255.
    // kNoChannel with ChannelAlloc when no channel is free. The sample being recorded into
    // cannot be played (InvalidParam).
    ChannelHandle PlaySample(SampleId sample, bool paused = false);
    // Copies out.size() samples starting at sample index `start`. Safe while the recorder
    // writes the sample; a range running past the end fails with InvalidParam.
    bool CopySampleRange(SampleId sample, std::size_t start, std::span<std::int16_t> out) const;

    // ---- Pull streams (need Init) -----------------------------------------------------------
    // A stream of 16-bit mono samples at `sampleRate` Hz whose `fill` is asked for exactly
    // `bufferSamples` samples at a time, with `user`. Not played until PlayStream.
    StreamId CreateStream(StreamFillCallback fill, std::size_t bufferSamples, int sampleRate, void* user);
    // Plays the stream on any free channel at its sample rate, volume 255, paused if asked.
    // kNoChannel with ChannelAlloc when none is free, InvalidParam when it already plays.
    ChannelHandle PlayStream(StreamId stream, bool paused);
    // Sets (or, with nullptr, clears) the callback told when the stream stops by itself.
    bool SetStreamEndCallback(StreamId stream, StreamEndCallback end, void* user);
    // Stops the stream's channel and frees the stream; no callback of it runs afterwards.
    bool CloseStream(StreamId stream);

    // ---- Recording (needs Init) -------------------------------------------------------------
    // Records from the recording driver into `sample` at the sample's default frequency
    // (resampled from the device's rate when that differs), from position 0; with `loop` it
    // wraps at the sample's end and goes on, else it stops there. `listener` (may be null) is
    // told of every write while the recording runs.
    bool StartRecording(SampleId sample, bool loop, RecordListener listener = nullptr,
                        void* listenerUser = nullptr);
    // The index of the next sample the recorder writes, 0..length-1 (length once a recording
    // without loop has filled the sample). Kept after StopRecording.
    std::size_t GetRecordPosition() const;
    bool StopRecording();
    bool IsRecording() const;

private:
    class CImpl;
    std::unique_ptr<CImpl> m_impl;
};

} // namespace parlavox
