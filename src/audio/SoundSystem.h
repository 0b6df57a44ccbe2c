#pragma once

#include "audio/CaptureCleaner.h"
#include "audio/FarEndQueue.h"
#include "audio/PeriodicTimer.h"
#include "audio/RecordCursor.h"
#include "audio/RecordedBlockSink.h"
#include "audio/VoiceGate.h"
#include "audio/soundlib/SoundLib.h"
#include "common/Notice.h"
#include "common/Result.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace parlavox {

// What a sound system is made with.
struct SoundSystemConfig {
    int sampleRate = 16000;    // recording rate: 8000, 16000 or 32000
    int blockSize = 2000;      // samples per recorded block (the encoder's samples per packet)
    int outputSystem = 1;      // 1 ALSA, 2 JACK; anything but 2 counts as 1
    int inputDriver = 0;       // index into the recording drivers
    int outputDriver = 0;      // index into the output drivers
    int softwareChannels = 32; // channels of the mixer
    // The microphone's cleaning before the gate and the encoder (none unless asked for).
    CaptureCleaning cleaning = CaptureCleaning::Off();
};

// The program's door to the sound library: chooses the output system and drivers, opens the
// library, keeps the volume of every playing channel under the master volume and "Mute all",
// and turns the library's error codes into text. It shows nothing itself: what fails returns its
// Failure, with the message the user reads, and the caller shows it. It also records the microphone: the poll
// cuts the looping record buffer into blocks, measures their level for the meter, runs the voice-activation
// gate and passes blocks on while the user transmits (push-to-talk or an open gate), to the encoder, or, in
// test mode, into the test recording that PlayTest plays back.
//
// Thread contract:
// - Init, Close, the driver operations, "Mute all", Start/StopRecording, Start/StopTest and
//   PlayTest: the owner's thread (the client's, or the preferences page's), one at a time.
// - The master and channel volumes and the channel registration: any thread but the mixer
//   thread (the playbacks use them from the client's thread); the volume lock guards them.
// - StartTransmit/StopTransmit, EnableVoiceActivation, SetVoiceLevel, SetEncoderLink,
//   SetNoticeWindow, SetCleaning: any thread.
// - The mixer thread hands what it played to the echo canceller's far-end queue, and the
//   device's input thread notes the far end's sample number at each capture (both lock-free
//   but for the queue's own short lock).
// - Poll: the poll timer's thread while recording; a test may call it itself (with a timer it
//   ticks by hand). Notices are posted from there.
class CSoundSystem {
public:
    // Output rate of the mixer.
    static constexpr int kMixRate = 44100;

    // `device` is the sound device (PortAudio, or the virtual one). `pollTimer` runs the
    // recorder's poll; null gives a timer thread of its own.
    CSoundSystem(const SoundSystemConfig& config, std::shared_ptr<IDeviceBackend> device,
                 std::unique_ptr<IPeriodicTimer> pollTimer = nullptr);
    ~CSoundSystem(); // Close()
    CSoundSystem(const CSoundSystem&) = delete;
    CSoundSystem& operator=(const CSoundSystem&) = delete;

    // ---- Set-up ---------------------------------------------------------------------------
    // Selects the output system and driver, opens the library at 44100 Hz, selects the
    // recording driver and allocates the two-second record buffer. A failure ("Can't initialize
    // audio system. Error: ...") leaves the library closed, but for the output system's.
    Result<void> Init();
    // Stops recording if it runs, frees the record buffer, closes the library.
    void Close();

    // Select `outputSystem` and give the names of its output / recording drivers; a failure
    // says "Can't use selected sound output device. Error: ...".
    Result<std::vector<std::string>> ListOutputDrivers(int outputSystem);
    Result<std::vector<std::string>> ListInputDrivers(int outputSystem);
    // An index outside the driver list is refused with its message; the old index stays.
    Result<void> SelectOutputDriver(int index);
    // Stored in any case; an index outside the list fails with its message (Init then fails).
    Result<void> SelectInputDriver(int index);
    void SetOutputSystem(int outputSystem);
    int GetOutputSystem() const { return m_outputSystem; }
    int GetOutputDriver() const { return m_outputDriver; }
    int GetInputDriver() const { return m_inputDriver; }
    // Take effect with the next Init / StartRecording.
    void SetSampleRate(int sampleRate) { m_sampleRate = sampleRate; }
    void SetBlockSize(int blockSize) { m_blockSize = blockSize; }
    int GetSampleRate() const { return m_sampleRate; }
    int GetBlockSize() const { return m_blockSize; }
    // Where VuLevel, VoiceStarted and VoiceStopped go (null: nowhere). The sink
    // must outlive the recording or be cleared first.
    void SetNoticeWindow(INoticeSink* notices) { m_notices = notices; }

    // The text of a sound library error code ("Unknown error" beyond the table).
    static std::string ErrorText(int code);
    static std::string ErrorText(SoundError code) { return ErrorText(static_cast<int>(code)); }

    // The library, for the per-user playback streams. Valid for this object's lifetime.
    CSoundLib& Library() { return m_library; }

    // ---- Volumes --------------------------------------------------------------------------
    // The library volume of a channel: master x (1/255, single precision) x volume + 0.5,
    // truncated.
    static int ScaledVolume(int masterVolume, int volume);
    // Stores the master volume (0..255) and applies every registered channel's volume again.
    void SetMasterVolume(int volume);
    int GetMasterVolume() const;
    // Registers a playing channel at volume 255 (scaled by the master volume).
    void RegisterChannel(ChannelHandle channel);
    // Removes the first entry of the channel.
    void UnregisterChannel(ChannelHandle channel);
    // Stores the channel's volume (if registered) and sets its scaled library volume.
    void SetChannelVolume(ChannelHandle channel, int volume);
    // The stored volume; 0 for a channel that is not registered.
    int GetChannelVolume(ChannelHandle channel) const;
    // Mutes or unmutes every channel of the library at once.
    void SetMuteAll(bool mute);
    bool GetMuteAll() const { return m_muteAll; }

    // ---- Recording ------------------------------------------------------------------------
    std::size_t GetRecordBufferLength() const;
    std::size_t GetRecordPosition() const;
    bool IsRecording() const;

    // Starts recording into the record buffer, looping, and the poll timer (period B x 1000 /
    // sample rate ms); the device's capture also wakes the poll as soon as a whole block is
    // recorded. A failure says "Error while trying to start recording. Error: ...".
    Result<void> StartRecording();
    // Stops the poll timer, runs a final poll that hands on the last part-block zero-padded,
    // and stops the library's recording.
    void StopRecording();
    // One poll: reads every whole block recorded since the last one; `final` also flushes the
    // rest as a zero-padded block. Does nothing while not recording.
    void Poll(bool final = false);
    // The poll timer's period for the current sample rate and block size, in milliseconds.
    uint32_t GetPollPeriodMs() const;

    // The microphone's cleaning (noise, gain, echo of what the mixer plays); takes effect with
    // the next StartRecording. The gate measures the cleaned blocks.
    void SetCleaning(CaptureCleaning cleaning);
    CaptureCleaning GetCleaning() const;

    // Push-to-talk: blocks pass while it is on.
    void StartTransmit() { m_pushToTalk = true; }
    void StopTransmit() { m_pushToTalk = false; }
    bool IsTransmitting() const { return m_pushToTalk; }
    void EnableVoiceActivation(bool enabled) { m_gate.SetEnabled(enabled); }
    void SetVoiceLevel(int threshold) { m_gate.SetThreshold(threshold); }
    // The encoder that takes the blocks, or null to stop handing blocks over. When it returns,
    // the old link is not used any more (a poll in progress has finished with it).
    void SetEncoderLink(IRecordedBlockSink* encoder);

    // The gate's state, for the owner and for tests. Thread contract: between polls.
    bool IsVoiceActive() const;
    unsigned GetBlockCount() const;
    unsigned GetPeakLevel() const;

    // ---- Recorder test --------------------------------------------------------------------
    // Test mode on, then StartRecording: every block is kept in the test recording.
    Result<void> StartTest();
    // Test mode off, then StopRecording.
    void StopTest();
    // Plays the test recording on a free channel at the sample rate and returns when it has
    // stopped playing (checked every 100 ms); then drops the recording. True when it was played,
    // false when there was nothing to play; "Error playing recorded sample" when no channel
    // could be had.
    Result<bool> PlayTest();
    // Blocks in the test recording.
    std::size_t GetTestBlockCount() const;

private:
    using DriverList = std::optional<std::vector<std::string>> (CSoundLib::*)();
    Result<std::vector<std::string>> ListDrivers(int outputSystem, DriverList list);
    // The number of drivers in the list of the current output system (0 when it cannot be had).
    int DriverCount(DriverList list);
    // `text` followed by the text of the library's `error`, which is also the cause.
    static Failure LibraryFailure(const char* text, SoundError error);
    void HandleBlock(std::vector<int16_t> block, std::size_t measuredSamples);
    void CopyRange(const RecordRange& range, std::span<int16_t> out) const;
    void ApplyVolume(ChannelHandle channel, int volume);
    // The recording's listener: wakes the poll once a whole block lies behind the read cursor.
    // Thread contract: the device's input thread; lock-free.
    static void OnRecorded(void* user, std::size_t position);
    // The mixer's listener: keeps what is played for the echo canceller.
    // Thread contract: the mixer thread.
    static void OnPlayed(void* user, std::span<const int16_t> mono);

    CSoundLib m_library;
    std::unique_ptr<IPeriodicTimer> m_pollTimer;

    int m_sampleRate;
    int m_blockSize;
    int m_outputSystem;
    int m_inputDriver;
    int m_outputDriver;
    int m_softwareChannels;
    bool m_muteAll = false;
    SampleId m_recordBuffer = kNoSample;

    // Guards m_masterVolume and m_channelVolumes (registration order). Taken on the owner's
    // thread and by the streams' start and stop; never on the mixer thread.
    mutable std::mutex m_volumeLock;
    int m_masterVolume = 0;
    std::vector<std::pair<ChannelHandle, int>> m_channelVolumes;

    // Flags set from any thread, read by the poll.
    std::atomic<bool> m_pushToTalk = false;
    std::atomic<bool> m_testMode = false;
    std::atomic<INoticeSink*> m_notices = nullptr;

    // Guards the recorder's state below (one poll at a time, also against Start/StopRecording
    // and the test's read-outs). Taken by the poll thread and the owner's thread; the encoder
    // link lock and the notice sink may be used under it, never the other way round.
    mutable std::mutex m_pollLock;
    bool m_recording = false;
    int m_recordingRate = 0; // the sample rate of the recording that runs
    CRecordCursor m_cursor{0, 0};
    CVoiceGate m_gate;
    std::vector<std::vector<int16_t>> m_testBlocks;
    CaptureCleaning m_cleaning;                 // for the next recording
    std::unique_ptr<CCaptureCleaner> m_cleaner; // of the recording that runs
    std::uint64_t m_handedSamples = 0;          // recorded samples handled since StartRecording

    // What the mixer played, for the echo canceller; has its own lock.
    CFarEndQueue m_farEnd;
    // Far end's sample number minus the recording's at the last capture, measured on the
    // device's input thread; m_capturedSamples and m_capturePosition are that thread's own
    // (set by StartRecording before the recording starts).
    std::atomic<std::int64_t> m_farOffset = 0;
    std::uint64_t m_capturedSamples = 0;
    std::size_t m_capturePosition = 0;

    // What the capture's wake-up needs of the recorder, published by StartRecording and the
    // poll, read on the device's input thread.
    std::atomic<std::size_t> m_wakeCursor = 0; // the read cursor after the last poll
    std::atomic<std::size_t> m_wakeLength = 0; // L
    std::atomic<std::size_t> m_wakeBlock = 0;  // B

    // Guards m_encoder; held while a block is queued to it. Taken by the poll and SetEncoderLink.
    std::mutex m_encoderLock;
    IRecordedBlockSink* m_encoder = nullptr; // not owned
};

} // namespace parlavox
