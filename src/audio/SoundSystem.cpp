/*
 * Drives the sound library: opens and closes the devices, scales channel volumes by a master
 * volume, and carries recorded sound from the library's looping buffer to the encoder. Init comes
 * before StartRecording, because it creates the buffer that is recorded into. OnRecorded wakes the
 * poll timer once a block is there; Poll cuts the blocks, and HandleBlock cleans and measures
 * them, then sends, keeps or drops them. Played sound reaches the cleaner through m_farEnd. The
 * recording runs under m_pollLock, the volumes under m_volumeLock and the encoder link under
 * m_encoderLock.
 */
#include "audio/SoundSystem.h"

#include "audio/PeriodicTimerThread.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

namespace parlavox {

namespace {

// Indexed by the library's error code, so the order matters: ErrorText turns code 0 into the first
// text and code 18 into the last.
constexpr std::array<const char*, 19> kErrorTexts = {
    "No errors",
    "Cannot call this command after FSOUND_Init.  Call FSOUND_Close first.",
    "This command failed because FSOUND_Init was not called",
    "Error initializing output device.",
    "The output device is already in use and cannot be reused.",
    "Playing the sound failed.",
    "Soundcard does not support the features needed for this soundsystem (16bit stereo output)",
    "Error setting cooperative level for hardware.",
    "Error creating hardware sound buffer.",
    "File not found",
    "Unknown file format",
    "Error loading file",
    "Not enough memory ",
    "The version number of this file format is not supported",
    "An invalid parameter was passed to this function",
    "Tried to use an EAX command on a non EAX enabled channel or output.",
    "Failed to allocate a new channel",
    "Recording not supported on this device",
    "Required Mediaplayer codec is not installed",
};

constexpr const char* kCantUseOutput = "Can't use selected sound output device. Error: ";
constexpr const char* kStartRecordingFailed = "Error while trying to start recording. Error: ";
// Where the user chooses the drivers: the Sound system page of File > Preferences.
constexpr const char* kCantUseOutputDriver =
    "Cannot use selected output device.\r\nUse File -> Preferences -> Sound system to choose another";
constexpr const char* kCantUseInputDriver =
    "Cannot use selected input device.\r\nUse File -> Preferences -> Sound system to choose another";
constexpr int kPlayTestCheckMs = 100;

// The first entry of `channel` in a list of channel volumes.
template <typename Entries> auto FindVolumeEntry(Entries& entries, ChannelHandle channel)
{
    // Entries is deduced as const in GetChannelVolume and as non-const in the setters, so one
    // search serves both; without a match it returns end().
    return std::find_if(entries.begin(), entries.end(),
                        [channel](const auto& entry) { return entry.first == channel; });
}

// How many samples the recording wrote going from position `from` to `to` of the looping
// record buffer of `length` samples (to < from: it wrapped meanwhile).
std::size_t WrittenBetween(std::size_t from, std::size_t to, std::size_t length)
{
    return to >= from ? to - from : to + length - from;
}

int NormalizedOutputSystem(int outputSystem)
{
    // Any value other than JACK becomes ALSA, so a stale or unknown setting still names one of the
    // two systems.
    return outputSystem == kOutputSystemJack ? kOutputSystemJack : kOutputSystemAlsa;
}

} // namespace

CSoundSystem::CSoundSystem(const SoundSystemConfig& config, std::shared_ptr<IDeviceBackend> device,
                           std::unique_ptr<IPeriodicTimer> pollTimer)
    : m_library(std::move(device)), m_pollTimer(std::move(pollTimer)), m_sampleRate(config.sampleRate),
      m_blockSize(config.blockSize), m_outputSystem(NormalizedOutputSystem(config.outputSystem)),
      m_inputDriver(config.inputDriver), m_outputDriver(config.outputDriver),
      m_softwareChannels(config.softwareChannels), m_cleaning(config.cleaning)
{
    if (!m_pollTimer) {
        // A caller may pass its own timer; a null one is replaced here, since StartRecording,
        // StopRecording and OnRecorded use m_pollTimer without a check.
        m_pollTimer = std::make_unique<CPeriodicTimerThread>();
    }
    // For the library's whole life: it mixes only between Init and Close, and Close comes
    // before the far-end queue goes.
    m_library.SetPlayedListener(&CSoundSystem::OnPlayed, this);
}

CSoundSystem::~CSoundSystem()
{
    Close();
}

std::string CSoundSystem::ErrorText(int code)
{
    // The table has 19 entries, so 18 is the last code with a text; 19 and negative codes get the
    // fallback instead of reading outside the array.
    if (code < 0 || code >= static_cast<int>(kErrorTexts.size())) {
        return "Unknown error";
    }
    return kErrorTexts[static_cast<std::size_t>(code)];
}

Failure CSoundSystem::LibraryFailure(const char* text, SoundError error)
{
    // The failure carries two texts: the whole sentence, and the bare cause for a caller that
    // words its own message.
    const std::string cause = ErrorText(error);
    return Failure{text + cause, cause};
}

// ---- Set-up -------------------------------------------------------------------------------

Result<void> CSoundSystem::Init()
{
    if (!m_library.SetOutput(m_outputSystem)) {
        return LibraryFailure(kCantUseOutput, m_library.GetError()); // the library stays as it is
    }
    const auto failAndClose = [this](const char* text) {
        // The error is read before Close, so that closing the library cannot replace the cause of
        // the failed step.
        const SoundError error = m_library.GetError();
        m_library.Close();
        return LibraryFailure(text, error);
    };
    if (!m_library.SetOutputDriver(m_outputDriver)) {
        return failAndClose("Can't select output driver. Error: ");
    }
    if (!m_library.Init(kMixRate, m_softwareChannels, kInitKeepPlaying)) {
        return failAndClose("Can't initialize audio system. Error: ");
    }
    if (!m_library.SetRecordDriver(m_inputDriver)) {
        return failAndClose("Error selecting driver for recording. Error: ");
    }
    // Two seconds of sound, 16000 samples at a rate of 8000. A rate of zero or less gives length
    // 0, so no sample is created and Init fails below.
    const std::size_t length = 2 * static_cast<std::size_t>(std::max(m_sampleRate, 0));
    m_recordBuffer = length > 0 ? m_library.CreateSample(length, m_sampleRate) : kNoSample;
    if (m_recordBuffer == kNoSample) {
        return failAndClose(kStartRecordingFailed); // without its buffer nothing is recorded
    }
    return {};
}

void CSoundSystem::Close()
{
    // Recording ends before the buffer is freed, because the final poll still copies samples out
    // of it.
    StopRecording();
    if (m_recordBuffer != kNoSample) {
        m_library.FreeSample(m_recordBuffer);
        // Resetting the handle lets Close run again, as it does when the destructor follows an
        // explicit Close, without freeing the sample twice.
        m_recordBuffer = kNoSample;
    }
    m_library.Close();
}

Result<std::vector<std::string>> CSoundSystem::ListDrivers(int outputSystem, DriverList list)
{
    if (!m_library.SetOutput(NormalizedOutputSystem(outputSystem))) {
        return LibraryFailure(kCantUseOutput, m_library.GetError());
    }
    // `list` is the library's member function for output or record drivers. The output system
    // selected above stays selected in the library afterwards.
    std::optional<std::vector<std::string>> drivers = (m_library.*list)();
    if (!drivers) {
        return LibraryFailure(kCantUseOutput, m_library.GetError());
    }
    return std::move(*drivers);
}

Result<std::vector<std::string>> CSoundSystem::ListOutputDrivers(int outputSystem)
{
    return ListDrivers(outputSystem, &CSoundLib::GetOutputDrivers);
}

Result<std::vector<std::string>> CSoundSystem::ListInputDrivers(int outputSystem)
{
    return ListDrivers(outputSystem, &CSoundLib::GetRecordDrivers);
}

int CSoundSystem::DriverCount(DriverList list)
{
    if (!m_library.IsInitialized()) {
        // ListDrivers may have left another output system selected, so before Init the configured
        // one is selected again and the count belongs to it. An initialized library is not
        // switched.
        m_library.SetOutput(m_outputSystem);
    }
    const std::optional<std::vector<std::string>> drivers = (m_library.*list)();
    // A list that cannot be read counts as empty, so every index is then refused by the callers'
    // range check.
    return drivers ? static_cast<int>(drivers->size()) : 0;
}

Result<void> CSoundSystem::SelectOutputDriver(int index)
{
    if (index < 0 || index >= DriverCount(&CSoundLib::GetOutputDrivers)) {
        return Failure{kCantUseOutputDriver};
    }
    // Stored only after the range check, so a refused index leaves the earlier choice in place.
    // Init is what hands the driver to the library.
    m_outputDriver = index;
    return {};
}

Result<void> CSoundSystem::SelectInputDriver(int index)
{
    m_inputDriver = index;
    if (index < 0 || index >= DriverCount(&CSoundLib::GetRecordDrivers)) {
        return Failure{kCantUseInputDriver};
    }
    return {};
}

void CSoundSystem::SetOutputSystem(int outputSystem)
{
    m_outputSystem = NormalizedOutputSystem(outputSystem);
}

// ---- Volumes ------------------------------------------------------------------------------

int CSoundSystem::ScaledVolume(int masterVolume, int volume)
{
    constexpr float kOneOver255 = 1.0f / 255.0f;
    // Adding 0.5 before the cast rounds to the nearest step: master 128 and volume 127 give 63.75,
    // which becomes 64 where plain truncation would give 63.
    return static_cast<int>(static_cast<float>(masterVolume) * kOneOver255 * static_cast<float>(volume) +
                            0.5f);
}

void CSoundSystem::ApplyVolume(ChannelHandle channel, int volume)
{
    m_library.SetVolume(channel, ScaledVolume(m_masterVolume, volume));
}

void CSoundSystem::SetMasterVolume(int volume)
{
    std::lock_guard lock(m_volumeLock);
    m_masterVolume = volume;
    // The list keeps each channel's own volume, not the scaled one, so lowering the master volume
    // and raising it again loses nothing.
    for (const auto& [channel, channelVolume] : m_channelVolumes) {
        ApplyVolume(channel, channelVolume);
    }
}

int CSoundSystem::GetMasterVolume() const
{
    std::lock_guard lock(m_volumeLock);
    return m_masterVolume;
}

void CSoundSystem::RegisterChannel(ChannelHandle channel)
{
    std::lock_guard lock(m_volumeLock);
    // A new channel starts at full volume of its own, so it plays at the master volume until
    // SetChannelVolume changes it.
    m_channelVolumes.emplace_back(channel, kMaxVolume);
    ApplyVolume(channel, kMaxVolume);
}

void CSoundSystem::UnregisterChannel(ChannelHandle channel)
{
    std::lock_guard lock(m_volumeLock);
    const auto entry = FindVolumeEntry(m_channelVolumes, channel);
    if (entry != m_channelVolumes.end()) {
        m_channelVolumes.erase(entry);
    }
}

void CSoundSystem::SetChannelVolume(ChannelHandle channel, int volume)
{
    volume = std::clamp(volume, 0, kMaxVolume);
    std::lock_guard lock(m_volumeLock);
    const auto entry = FindVolumeEntry(m_channelVolumes, channel);
    if (entry != m_channelVolumes.end()) {
        entry->second = volume;
    }
    // A channel that is not registered is still set now, but its volume is not remembered, so
    // later master volume changes do not reach it.
    ApplyVolume(channel, volume);
}

int CSoundSystem::GetChannelVolume(ChannelHandle channel) const
{
    std::lock_guard lock(m_volumeLock);
    const auto entry = FindVolumeEntry(m_channelVolumes, channel);
    // 0 stands both for a silent channel and for one that is not registered; the caller cannot
    // tell them apart.
    return entry != m_channelVolumes.end() ? entry->second : 0;
}

void CSoundSystem::SetMuteAll(bool mute)
{
    m_library.SetMute(kAllChannels, mute);
    m_muteAll = mute;
}

// ---- Recording ----------------------------------------------------------------------------

std::size_t CSoundSystem::GetRecordBufferLength() const
{
    return m_library.GetSampleLength(m_recordBuffer);
}

std::size_t CSoundSystem::GetRecordPosition() const
{
    return m_library.GetRecordPosition();
}

bool CSoundSystem::IsRecording() const
{
    std::lock_guard lock(m_pollLock);
    return m_recording;
}

uint32_t CSoundSystem::GetPollPeriodMs() const
{
    if (m_sampleRate <= 0 || m_blockSize <= 0) {
        return 1;
    }
    // The duration of one block, rounded down: 512 samples at 44100 give 11 ms. The multiplication
    // is done in 64 bits so that it cannot overflow, and the result is at least 1.
    const uint64_t period = static_cast<uint64_t>(m_blockSize) * 1000 / static_cast<uint64_t>(m_sampleRate);
    return static_cast<uint32_t>(std::max<uint64_t>(period, 1));
}

Result<void> CSoundSystem::StartRecording()
{
    {
        std::lock_guard lock(m_pollLock);
        // Starting twice is no error: the running recording keeps its cursor, cleaner and
        // counters.
        if (m_recording) {
            return {};
        }
        m_cursor = CRecordCursor(m_library.GetSampleLength(m_recordBuffer),
                                 static_cast<std::size_t>(std::max(m_blockSize, 0)));
        // The rate is kept for the whole recording, since HandleBlock measures levels with it.
        m_recordingRate = m_sampleRate;
        m_cleaner = std::make_unique<CCaptureCleaner>(m_sampleRate, m_cleaning);
        m_handedSamples = 0;
        // The far end gets rate 0 unless the cleaner is at work and echo cancellation is chosen.
        m_farEnd.Reset(m_cleaner->IsCleaning() && m_cleaning.echoCancellation ? m_sampleRate : 0,
                       m_library.GetMixRate());
        m_farOffset = 0;
        m_capturedSamples = 0;
        m_capturePosition = 0;
        // The wake values and counters must be set before the library starts recording, because
        // OnRecorded reads them without m_pollLock.
        m_wakeCursor = 0;
        m_wakeLength = m_cursor.GetLength();
        m_wakeBlock = m_cursor.GetBlockSize();
        m_recording = m_library.StartRecording(m_recordBuffer, true, &CSoundSystem::OnRecorded, this);
    }
    if (!IsRecording()) {
        return LibraryFailure(kStartRecordingFailed, m_library.GetError());
    }
    // The timer starts last, when the cursor and cleaner are ready and the library records. If it
    // fails, the library's recording is undone, since nothing would empty the buffer.
    if (!m_pollTimer->Start(GetPollPeriodMs(), [this] { Poll(false); })) {
        {
            std::lock_guard lock(m_pollLock);
            m_library.StopRecording();
            m_recording = false;
        }
        return LibraryFailure(kStartRecordingFailed, SoundError::Memory);
    }
    return {};
}

void CSoundSystem::StopRecording()
{
    if (!IsRecording()) {
        return;
    }
    // Stopped without holding m_pollLock, which a Poll running on the timer needs in order to
    // finish.
    m_pollTimer->Stop();
    // The final poll must come while m_recording is still true and the library still records: Poll
    // returns at once otherwise, and it reads the write position from the library.
    Poll(true);
    std::lock_guard lock(m_pollLock);
    m_library.StopRecording();
    m_recording = false;
}

void CSoundSystem::CopyRange(const RecordRange& range, std::span<int16_t> out) const
{
    // `out` needs room for range.Total() samples; anything behind them is left untouched, which
    // keeps the zero padding of the final block.
    if (range.count > 0) {
        m_library.CopySampleRange(m_recordBuffer, range.start, out.first(range.count));
    }
    if (range.wrapCount > 0) {
        m_library.CopySampleRange(m_recordBuffer, 0, out.subspan(range.count, range.wrapCount));
    }
}

void CSoundSystem::Poll(bool final)
{
    std::lock_guard lock(m_pollLock);
    const std::size_t blockSize = m_cursor.GetBlockSize();
    if (!m_recording || blockSize == 0) {
        return;
    }
    // The position is read once, so the loop ends even while recording goes on. With blocks of
    // 160, the cursor at 0 and the position at 500, three blocks are taken and 20 samples wait for
    // the next poll.
    const std::size_t position = m_library.GetRecordPosition();
    while (const std::optional<RecordRange> range = m_cursor.NextBlock(position)) {
        std::vector<int16_t> block(blockSize);
        CopyRange(*range, block);
        m_cursor.Advance(*range);
        HandleBlock(std::move(block), blockSize);
    }
    const RecordRange rest = m_cursor.Remaining(position);
    if (final && rest.Total() > 0) {
        // The rest, less than a block, at the start of a zero-padded block; the level counts
        // only the real samples. Nothing left is no block: it would only send silence.
        std::vector<int16_t> block(blockSize, 0);
        CopyRange(rest, block);
        m_cursor.Advance(rest);
        HandleBlock(std::move(block), rest.Total());
    }
    // Published after the blocks are taken, so that OnRecorded counts only samples that no poll
    // has fetched yet.
    m_wakeCursor.store(m_cursor.GetCursor(), std::memory_order_release);
}

// Called by the library as recording advances. It takes none of this class's locks and leaves the
// copying and cleaning to the poll, which it only wakes.
void CSoundSystem::OnRecorded(void* user, std::size_t position)
{
    auto& self = *static_cast<CSoundSystem*>(user);
    const std::size_t length = self.m_wakeLength.load(std::memory_order_relaxed);
    if (length > 0) {
        // Adds what was written since the last call, across the buffer's end if need be, so the
        // total keeps growing while the position wraps.
        self.m_capturedSamples += WrittenBetween(self.m_capturePosition, position, length);
        self.m_capturePosition = position;
        // The distance between the far-end count and the capture count at this moment: 4800
        // written and 4000 captured give 800. HandleBlock passes it to the cleaner with the
        // block's own sample index, which relates the two streams.
        self.m_farOffset.store(static_cast<std::int64_t>(self.m_farEnd.Written()) -
                                   static_cast<std::int64_t>(self.m_capturedSamples),
                               std::memory_order_relaxed);
    }
    const std::size_t cursor = self.m_wakeCursor.load(std::memory_order_acquire);
    const std::size_t block = self.m_wakeBlock.load(std::memory_order_relaxed);
    // With 16000 samples, the cursor at 15900 and the position at 60, 160 samples are waiting,
    // enough to wake the poll for a block of 160.
    if (block > 0 && WrittenBetween(cursor, position, length) >= block) {
        self.m_pollTimer->Wake();
    }
}

void CSoundSystem::OnPlayed(void* user, std::span<const int16_t> mono)
{
    static_cast<CSoundSystem*>(user)->m_farEnd.Played(mono);
}

void CSoundSystem::SetCleaning(CaptureCleaning cleaning)
{
    std::lock_guard lock(m_pollLock);
    // Only stores the choice; StartRecording reads it when it builds the cleaner and resets the
    // far end.
    m_cleaning = cleaning;
}

CaptureCleaning CSoundSystem::GetCleaning() const
{
    std::lock_guard lock(m_pollLock);
    return m_cleaning;
}

// Called by Poll under m_pollLock. measuredSamples is less than the block's size only for the
// zero-padded last block, whose padding is neither cleaned nor measured.
void CSoundSystem::HandleBlock(std::vector<int16_t> block, std::size_t measuredSamples)
{
    if (m_cleaner) {
        m_cleaner->Process(std::span<int16_t>(block.data(), measuredSamples), m_handedSamples, &m_farEnd,
                           m_farOffset.load(std::memory_order_relaxed));
    }
    // Advanced after Process, which needs the index of the block's first sample, and also for
    // blocks that are not sent, so that the count stays in step with the recording.
    m_handedSamples += measuredSamples;
    // Measured after cleaning and before the decision below, so a block in which the voice begins
    // can open the gate for itself.
    m_gate.Measure(std::span<const int16_t>(block.data(), measuredSamples), m_recordingRate, m_notices);
    const bool send = m_pushToTalk || (m_gate.IsEnabled() && m_gate.IsVoiceActive()) || m_testMode;
    if (!send) {
        return;
    }
    // Test blocks are kept for PlayTest and never reach the encoder, even while push-to-talk is
    // on.
    if (m_testMode) {
        m_testBlocks.push_back(std::move(block));
        return;
    }
    std::lock_guard lock(m_encoderLock);
    if (m_encoder != nullptr) {
        m_encoder->QueueBlock(std::move(block));
    }
}

void CSoundSystem::SetEncoderLink(IRecordedBlockSink* encoder)
{
    // HandleBlock holds the same lock during QueueBlock, so once this returns the former sink is
    // no longer being called from there.
    std::lock_guard lock(m_encoderLock);
    m_encoder = encoder;
}

bool CSoundSystem::IsVoiceActive() const
{
    std::lock_guard lock(m_pollLock);
    return m_gate.IsVoiceActive();
}

unsigned CSoundSystem::GetBlockCount() const
{
    std::lock_guard lock(m_pollLock);
    return m_gate.GetBlockCount();
}

unsigned CSoundSystem::GetPeakLevel() const
{
    std::lock_guard lock(m_pollLock);
    return m_gate.GetPeakLevel();
}

// ---- Recorder test ------------------------------------------------------------------------

Result<void> CSoundSystem::StartTest()
{
    // Set before recording starts, so that the first block already goes to the test.
    m_testMode = true;
    return StartRecording();
}

void CSoundSystem::StopTest()
{
    // The last poll of the recording still belongs to the test: what the periodic poll had not
    // taken yet is part of what was recorded.
    StopRecording();
    m_testMode = false;
}

std::size_t CSoundSystem::GetTestBlockCount() const
{
    std::lock_guard lock(m_pollLock);
    return m_testBlocks.size();
}

// Returns false when nothing was recorded and true after playing to the end; it blocks the calling
// thread all that time. The blocks are used up, so a second call has nothing to play.
Result<bool> CSoundSystem::PlayTest()
{
    std::vector<int16_t> recording;
    {
        // The lock covers only the joining of the blocks, not the playing, so polls and read-outs
        // are not held up.
        std::lock_guard lock(m_pollLock);
        if (m_testBlocks.empty()) {
            return false;
        }
        for (const std::vector<int16_t>& block : m_testBlocks) {
            recording.insert(recording.end(), block.begin(), block.end());
        }
        m_testBlocks.clear();
    }
    const SampleId sample = m_library.LoadSample(recording, m_sampleRate);
    const ChannelHandle channel = sample != kNoSample ? m_library.PlaySample(sample) : kNoChannel;
    // A failed load and a failed start both end as kNoChannel. The cause is read here, before
    // FreeSample calls into the library again.
    const std::string cause = channel == kNoChannel ? ErrorText(m_library.GetError()) : std::string();
    if (channel != kNoChannel) {
        m_library.SetFrequency(channel, m_sampleRate);
        while (m_library.IsPlaying(channel)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPlayTestCheckMs));
        }
    }
    if (sample != kNoSample) {
        m_library.FreeSample(sample);
    }
    if (channel == kNoChannel) {
        return Failure{"Error playing recorded sample", cause};
    }
    return true;
}

} // namespace parlavox
