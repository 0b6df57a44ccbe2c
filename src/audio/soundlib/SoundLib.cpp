/*
 * Drives sound playback and recording over a device backend, with one implementation object
 * holding the state behind the public calls. Init builds the software mixer and starts the output,
 * after which the device calls back into Render, and Close takes this down in the reverse
 * direction. Samples and streams live in tables keyed by id; the mixer is handed raw pointers to
 * them, so a source leaves its table first, its channels are stopped next and its memory goes
 * last. Recording lends one sample's data to a recorder that the device's input feeds. Failures
 * leave a code that stays until the next failure replaces it.
 */
#include "audio/soundlib/SoundLib.h"

#include "audio/soundlib/RecorderInput.h"
#include "audio/soundlib/SoftwareMixer.h"
#include "audio/soundlib/SoundSources.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <type_traits>

namespace parlavox {

// Holds the library's state and is itself the client the backend calls, so the device's threads
// and the control threads meet in this object. What they share is either atomic, guarded by
// m_controlMutex, or written only while the device thread that reads it is not running.
class CSoundLib::CImpl final : public IDeviceClient {
public:
    explicit CImpl(std::shared_ptr<IDeviceBackend> device) : m_device(std::move(device)) {}

    // Returns false in every case, so a caller can record an error and leave with one `return
    // Fail(...)`, or chain it with || after a failed call.
    bool Fail(SoundError error) const
    {
        // Relaxed is enough because the code stands alone: no other data is published through it.
        m_lastError.store(error, std::memory_order_relaxed);
        return false;
    }
    // The operations that wait for the mixer or change the set-up cannot run inside a callback.
    bool RefusedInCallback() const
    {
        // True means refused. The && chain stops before Fail when there is no mixer or the caller
        // is on another thread, so the last error changes only on a refusal; on the mixer thread,
        // Fail's false is turned into true.
        return m_mixer != nullptr && m_mixer->OnMixerThread() && !Fail(SoundError::InvalidParam);
    }
    // Gives the mixer or null, and records NotInitialized for null, so callers just return their
    // own failure value.
    CSoftwareMixer* Mixer() const
    {
        if (m_mixer == nullptr) {
            Fail(SoundError::NotInitialized);
        }
        return m_mixer.get();
    }
    // One of the device's driver lists; nothing, with the device's error kept, when it cannot
    // be read.
    template <typename List> std::optional<std::vector<std::string>> DriverNames(List list) const
    {
        if (RefusedInCallback()) {
            return std::nullopt;
        }
        SoundError error = SoundError::None;
        // `list` is a pointer to a backend method. The device is dereferenced first because
        // shared_ptr has no ->* operator.
        auto names = ((*m_device).*list)(error);
        if (!names) {
            Fail(error);
        }
        return names;
    }
    // A change of one channel on the mixer; false when there is no mixer, or InvalidParam when
    // the channel is not playing.
    template <typename Change, typename... Values>
    bool ChangeChannel(Change change, ChannelHandle channel, Values... values) const
    {
        CSoftwareMixer* const mixer = Mixer();
        // The order of the tests picks the error: without a mixer the && stops at once and
        // NotInitialized stays, and InvalidParam is recorded only when the mixer itself refuses
        // the change.
        return mixer != nullptr && ((mixer->*change)(channel, values...) || Fail(SoundError::InvalidParam));
    }
    // A figure of one channel from the mixer; `missing` when there is no mixer, or InvalidParam
    // when the channel is not playing.
    template <typename Read, typename T> T ReadChannel(Read read, ChannelHandle channel, T missing) const
    {
        // T is deduced from `missing`, so passing -1 reads an int and passing false reads a bool.
        const CSoftwareMixer* const mixer = Mixer();
        if (mixer == nullptr) {
            return missing;
        }
        const std::optional<T> value = (mixer->*read)(channel);
        if (!value) {
            Fail(SoundError::InvalidParam);
        }
        return value.value_or(missing);
    }
    // Looks a sample up; caller holds m_controlMutex.
    CSampleData* FindSample(SampleId id) const
    {
        // The pointer returned is owned by the table. It outlives the lock only as long as nobody
        // removes the sample, which StartRecording relies on.
        const auto it = m_samples.find(id);
        if (it == m_samples.end()) {
            Fail(SoundError::InvalidParam);
            return nullptr;
        }
        return it->second.get();
    }
    // As FindSample, for streams: the caller holds m_controlMutex, and an unknown id records
    // InvalidParam.
    CStreamSource* FindStream(StreamId id) const
    {
        const auto it = m_streams.find(id);
        if (it == m_streams.end()) {
            Fail(SoundError::InvalidParam);
            return nullptr;
        }
        return it->second.get();
    }
    // Takes sample or stream `id` out of `sources` and stops the channels that play it, waiting
    // for a round still inside its fill or end callback; InvalidParam when there is none.
    template <typename Source>
    bool RemoveSource(std::map<std::uint32_t, std::unique_ptr<Source>>& sources, std::uint32_t id)
    {
        // Declared outside the locked block so that the source is destroyed on return, after
        // FinishStopping. Declared inside, it would be freed while a mixer round might still be
        // reading it. The caller must have checked that m_mixer exists.
        std::unique_ptr<Source> doomed;
        std::vector<ChannelHandle> stopping;
        {
            std::lock_guard lock(m_controlMutex);
            const auto it = sources.find(id);
            if (it == sources.end()) {
                return Fail(SoundError::InvalidParam);
            }
            doomed = std::move(it->second);
            sources.erase(it);
            // No new channel can pick the source up now; stop those playing it.
            if constexpr (std::is_same_v<Source, CSampleData>) {
                // The mixer takes a sample and a stream as separate arguments, so the branch is
                // chosen at compile time and the other argument is null.
                stopping = m_mixer->MarkSourceStopping(doomed.get(), nullptr);
            } else {
                stopping = m_mixer->MarkSourceStopping(nullptr, doomed.get());
            }
        }
        // Waits with the lock released: a fill callback in the current round may be blocked on
        // m_controlMutex in PlaySample, and waiting for it while holding that lock would deadlock.
        m_mixer->FinishStopping(stopping);
        return true;
    }
    // Counts on from the last id given out and skips 0, which means "none", and ids still in the
    // table. After 4294967295 the counter wraps to 0, is raised to 1, and goes on to 2 if 1 is
    // still in use. Caller holds m_controlMutex. Close does not reset the counters, so ids from
    // before it are not soon given out again.
    template <typename Map> std::uint32_t NewId(const Map& map, std::uint32_t& next)
    {
        do {
            ++next;
        } while (next == 0 || map.contains(next));
        return next;
    }
    // Counts the output drivers for true and the recording drivers for false. The list is read
    // from the device at each call, so the count can differ from an earlier one.
    std::optional<std::size_t> DriverCount(bool output)
    {
        SoundError error = SoundError::None;
        const auto names = output ? m_device->OutputDrivers(error) : m_device->RecordDrivers(error);
        if (!names) {
            Fail(error);
            return std::nullopt;
        }
        return names->size();
    }
    // Keeps driver `index` of the output (or record) list in `chosen`; InvalidParam when the
    // list has no such driver.
    bool ChooseDriver(bool output, int index, int& chosen)
    {
        const auto count = DriverCount(output);
        if (!count) {
            return false;
        }
        // With three drivers, 0 to 2 pass and -1 or 3 fail; an empty list refuses every index.
        // `chosen` keeps its old value on failure.
        if (index < 0 || static_cast<std::size_t>(index) >= *count) {
            return Fail(SoundError::InvalidParam);
        }
        chosen = index;
        return true;
    }

    // IDeviceClient: the device's threads.
    void Render(std::span<std::int16_t> mono) override
    {
        // Uses m_mixer unchecked, which holds because Init stores it before starting the output
        // and Close drops it after stopping the output. The listener comes second so that it gets
        // the mixed samples.
        m_mixer->Render(mono);
        if (m_playedListener != nullptr) {
            m_playedListener(m_playedListenerUser, mono);
        }
    }
    // Builds the recorder for the rate the device really delivers, which may differ from the
    // sample's own. m_recordBuffer and m_recordLoop must be set by then, so StartRecording fills
    // them in before StartInput.
    void PrepareCapture(int rate) override
    {
        m_recorder = std::make_unique<CRecorderInput>(*m_recordBuffer, rate, m_recordLoop, m_recordPosition);
    }
    void Capture(std::span<const std::int16_t> mono) override
    {
        if (m_recorder != nullptr) {
            m_recorder->Capture(mono);
            // The listener is told after the recorder has taken the piece, so the position it gets
            // already counts these samples.
            if (m_recordListener != nullptr) {
                m_recordListener(m_recordListenerUser, m_recordPosition.load(std::memory_order_acquire));
            }
        }
    }

    std::shared_ptr<IDeviceBackend> m_device;
    // Mutable so that const queries can record a failure too, and atomic because callbacks and
    // control threads both write it.
    mutable std::atomic<SoundError> m_lastError{SoundError::None};
    int m_outputSystem = kOutputSystemAlsa;
    // Both driver indexes survive Close, so a later Init or StartRecording uses the same choice.
    int m_outputDriver = 0;
    int m_recordDriver = 0;
    int m_mixRate = 0;
    int m_softwareChannels = 0;
    // Made by Init, dropped by Close; Init and Close run while no other operation does.
    std::unique_ptr<CSoftwareMixer> m_mixer;
    // The capture path; set before the input starts and dropped after it stopped.
    std::unique_ptr<CRecorderInput> m_recorder;
    // Doubles as the recording flag: any value but kNoSample means a recording is running or being
    // started. Atomic because IsRecording and FreeSample read it without the lock.
    std::atomic<SampleId> m_recordSample{kNoSample};
    CSampleData* m_recordBuffer = nullptr; // the record sample's data while recording; not owned
    bool m_recordLoop = true;
    // Told of each capture; set before the input starts, cleared after it stopped.
    RecordListener m_recordListener = nullptr;
    void* m_recordListenerUser = nullptr;
    std::atomic<std::size_t> m_recordPosition{0};

    // Told of each mixed piece; set only while not initialised, so before the output starts.
    PlayedListener m_playedListener = nullptr;
    void* m_playedListenerUser = nullptr;

    // Guards the sample and stream tables, the id counters and the choice of channels (Start);
    // taken by control threads and, briefly, by callbacks that start a sound. Never held while
    // waiting for the mixer's round, since a callback may be waiting for it.
    mutable std::mutex m_controlMutex;
    // Mixer channels and the recorder work on these objects without owning them, so an entry may
    // be destroyed only after both have let go of it.
    std::map<SampleId, std::unique_ptr<CSampleData>> m_samples;
    std::map<StreamId, std::unique_ptr<CStreamSource>> m_streams;
    std::uint32_t m_nextSample = 0;
    std::uint32_t m_nextStream = 0;
};

CSoundLib::CSoundLib(std::shared_ptr<IDeviceBackend> device)
    : m_impl(std::make_unique<CImpl>(std::move(device)))
{
}

CSoundLib::~CSoundLib()
{
    Close();
}

bool CSoundLib::SetPlayedListener(PlayedListener listener, void* user)
{
    if (IsInitialized()) {
        return m_impl->Fail(SoundError::AlreadyInitialized);
    }
    m_impl->m_playedListener = listener;
    m_impl->m_playedListenerUser = user;
    return true;
}

SoundError CSoundLib::GetError() const
{
    return m_impl->m_lastError.load(std::memory_order_relaxed);
}

bool CSoundLib::SetOutput(int outputSystem)
{
    // Tested before IsInitialized, so a call from a callback reports InvalidParam rather than
    // AlreadyInitialized.
    if (m_impl->RefusedInCallback()) {
        return false;
    }
    if (IsInitialized()) {
        return m_impl->Fail(SoundError::AlreadyInitialized);
    }
    if (outputSystem != kOutputSystemAlsa && outputSystem != kOutputSystemJack) {
        return m_impl->Fail(SoundError::InvalidParam);
    }
    const SoundError error = m_impl->m_device->SelectOutputSystem(outputSystem);
    if (error != SoundError::None) {
        return m_impl->Fail(error);
    }
    // Stored only once the backend has accepted the system, so GetOutput still names the old one
    // after a failure.
    m_impl->m_outputSystem = outputSystem;
    return true;
}

int CSoundLib::GetOutput() const
{
    return m_impl->m_outputSystem;
}

std::optional<std::vector<std::string>> CSoundLib::GetOutputDrivers()
{
    return m_impl->DriverNames(&IDeviceBackend::OutputDrivers);
}

std::optional<std::vector<std::string>> CSoundLib::GetRecordDrivers()
{
    return m_impl->DriverNames(&IDeviceBackend::RecordDrivers);
}

bool CSoundLib::SetOutputDriver(int index)
{
    if (m_impl->RefusedInCallback()) {
        return false;
    }
    if (IsInitialized()) {
        return m_impl->Fail(SoundError::AlreadyInitialized);
    }
    // Only checks and remembers the index; the device is opened with it in Init.
    return m_impl->ChooseDriver(true, index, m_impl->m_outputDriver);
}

bool CSoundLib::SetRecordDriver(int index)
{
    if (m_impl->RefusedInCallback()) {
        return false;
    }
    // Allowed while initialised, since the index is read only when StartRecording opens the input.
    // A running recording stays on its device.
    return m_impl->ChooseDriver(false, index, m_impl->m_recordDriver);
}

int CSoundLib::GetOutputDriver() const
{
    return m_impl->m_outputDriver;
}

int CSoundLib::GetRecordDriver() const
{
    return m_impl->m_recordDriver;
}

bool CSoundLib::Init(int mixRate, int softwareChannels, unsigned /*flags*/)
{
    if (m_impl->RefusedInCallback()) {
        return false;
    }
    if (IsInitialized()) {
        return m_impl->Fail(SoundError::AlreadyInitialized);
    }
    // The limits themselves are accepted: 8000 and 192000 Hz pass, as do 1 and 256 channels.
    if (mixRate < kMinMixRate || mixRate > kMaxMixRate || softwareChannels < 1 ||
        softwareChannels > kMaxSoftwareChannels) {
        return m_impl->Fail(SoundError::InvalidParam);
    }
    // Built in a local first, so running out of memory here leaves the library uninitialised.
    auto mixer = std::make_unique<CSoftwareMixer>(mixRate, softwareChannels);
    if (!mixer->IsValid()) {
        return m_impl->Fail(SoundError::Memory);
    }
    // Must be in place before StartOutput, because the device may call Render as soon as it
    // starts.
    m_impl->m_mixer = std::move(mixer);
    const SoundError error = m_impl->m_device->StartOutput(m_impl->m_outputDriver, mixRate, *m_impl);
    if (error != SoundError::None) {
        // A mixer left behind would make IsInitialized true with no output running, and block a
        // second try at Init.
        m_impl->m_mixer.reset();
        return m_impl->Fail(error);
    }
    m_impl->m_mixRate = mixRate;
    m_impl->m_softwareChannels = softwareChannels;
    return true;
}

void CSoundLib::Close()
{
    // IsInitialized comes first, so closing an uninitialised library returns quietly without
    // recording an error.
    if (!IsInitialized() || m_impl->RefusedInCallback()) {
        return;
    }
    // The order matters. The recorder lets go of its sample and the output stops calling Render
    // before anything is freed; then the channels are stopped, the sources they pointed to are
    // cleared, and the mixer goes last.
    StopRecording();
    m_impl->m_device->StopOutput();
    m_impl->m_mixer->StopAll();
    {
        std::lock_guard lock(m_impl->m_controlMutex);
        m_impl->m_streams.clear();
        m_impl->m_samples.clear();
    }
    m_impl->m_mixer.reset();
    m_impl->m_mixRate = 0;
    m_impl->m_softwareChannels = 0;
}

bool CSoundLib::IsInitialized() const
{
    // The mixer's existence is the initialised state; there is no separate flag to keep in step.
    return m_impl->m_mixer != nullptr;
}

int CSoundLib::GetMixRate() const
{
    return m_impl->m_mixRate;
}

int CSoundLib::GetSoftwareChannels() const
{
    return m_impl->m_softwareChannels;
}

// ---- Channels ---------------------------------------------------------------------------

bool CSoundLib::SetVolume(ChannelHandle channel, int volume)
{
    // Channel changes go straight to the mixer without m_controlMutex, so a fill callback can make
    // them while a control thread holds that lock.
    return m_impl->ChangeChannel(&CSoftwareMixer::SetVolume, channel, volume);
}

int CSoundLib::GetVolume(ChannelHandle channel) const
{
    // The failure value is -1 because 0 is a real volume.
    return m_impl->ReadChannel(&CSoftwareMixer::GetVolume, channel, -1);
}

bool CSoundLib::SetFrequency(ChannelHandle channel, int hz)
{
    return m_impl->ChangeChannel(&CSoftwareMixer::SetFrequency, channel, hz);
}

int CSoundLib::GetFrequency(ChannelHandle channel) const
{
    // 0 can stand for failure because real frequencies start at kMinFrequency, 100 Hz.
    return m_impl->ReadChannel(&CSoftwareMixer::GetFrequency, channel, 0);
}

bool CSoundLib::SetPaused(ChannelHandle channel, bool paused)
{
    return m_impl->ChangeChannel(&CSoftwareMixer::SetPaused, channel, paused);
}

bool CSoundLib::GetPaused(ChannelHandle channel) const
{
    // False is both the answer for a running channel and the failure value, so the result alone
    // does not tell them apart.
    return m_impl->ReadChannel(&CSoftwareMixer::GetPaused, channel, false);
}

bool CSoundLib::SetMute(ChannelHandle channel, bool mute)
{
    // kAllChannels is not a handle of a channel, so it is dealt with here and does not reach the
    // per-channel lookup, which would refuse it.
    if (channel != kAllChannels) {
        return m_impl->ChangeChannel(&CSoftwareMixer::SetMute, channel, mute);
    }
    CSoftwareMixer* const mixer = m_impl->Mixer();
    if (mixer != nullptr) {
        mixer->SetGlobalMute(mute);
    }
    return mixer != nullptr;
}

bool CSoundLib::GetMute(ChannelHandle channel) const
{
    if (channel != kAllChannels) {
        return m_impl->ReadChannel(&CSoftwareMixer::GetMute, channel, false);
    }
    const CSoftwareMixer* const mixer = m_impl->Mixer();
    return mixer != nullptr && mixer->GetGlobalMute();
}

bool CSoundLib::IsPlaying(ChannelHandle channel) const
{
    const CSoftwareMixer* const mixer = m_impl->Mixer();
    // Unlike the other channel queries, a stale handle is an ordinary "no" here and records no
    // error.
    return mixer != nullptr && mixer->IsPlaying(channel);
}

bool CSoundLib::StopChannel(ChannelHandle channel)
{
    return m_impl->ChangeChannel(&CSoftwareMixer::Stop, channel);
}

// ---- Samples ----------------------------------------------------------------------------

SampleId CSoundLib::CreateSample(std::size_t lengthSamples, int defaultFrequency)
{
    if (m_impl->Mixer() == nullptr) {
        return kNoSample;
    }
    if (lengthSamples == 0 || defaultFrequency < kMinFrequency || defaultFrequency > kMaxFrequency) {
        m_impl->Fail(SoundError::InvalidParam);
        return kNoSample;
    }
    auto sample = std::make_unique<CSampleData>();
    try {
        // Allocated and zeroed before the lock is taken, so a long buffer does not hold up a
        // callback that is starting a sound. A length beyond what the container can ever hold
        // throws length_error instead of bad_alloc; both are reported as Memory.
        sample->data.assign(lengthSamples, 0);
    } catch (const std::bad_alloc&) {
        m_impl->Fail(SoundError::Memory);
        return kNoSample;
    } catch (const std::length_error&) {
        m_impl->Fail(SoundError::Memory);
        return kNoSample;
    }
    sample->defaultFrequency = defaultFrequency;
    std::lock_guard lock(m_impl->m_controlMutex);
    const SampleId id = m_impl->NewId(m_impl->m_samples, m_impl->m_nextSample);
    m_impl->m_samples.emplace(id, std::move(sample));
    return id;
}

SampleId CSoundLib::LoadSample(std::span<const std::int16_t> data, int defaultFrequency)
{
    // Empty data is refused by CreateSample's length check. The id has not been returned to the
    // caller yet when the samples are copied in.
    const SampleId id = CreateSample(data.size(), defaultFrequency);
    if (id != kNoSample) {
        std::lock_guard lock(m_impl->m_controlMutex);
        std::copy(data.begin(), data.end(), m_impl->m_samples.at(id)->data.begin());
    }
    return id;
}

std::size_t CSoundLib::GetSampleLength(SampleId sample) const
{
    if (m_impl->Mixer() == nullptr) {
        return 0;
    }
    std::lock_guard lock(m_impl->m_controlMutex);
    const CSampleData* const data = m_impl->FindSample(sample);
    return data != nullptr ? data->data.size() : 0;
}

bool CSoundLib::FreeSample(SampleId sample)
{
    if (m_impl->Mixer() == nullptr || m_impl->RefusedInCallback()) {
        return false;
    }
    // The recorder writes into this sample's memory, so it must stop before the sample is freed.
    // The second test matters when nothing is recorded: m_recordSample is then 0, and
    // FreeSample(0) would match it. An id of 0 goes on to RemoveSource and fails with
    // InvalidParam.
    if (m_impl->m_recordSample.load() == sample && sample != kNoSample) {
        StopRecording();
    }
    return m_impl->RemoveSource(m_impl->m_samples, sample);
}

ChannelHandle CSoundLib::PlaySample(SampleId sample, bool paused)
{
    CSoftwareMixer* const mixer = m_impl->Mixer();
    if (mixer == nullptr) {
        return kNoChannel;
    }
    // Held from the lookup until the channel has started. RemoveSource takes the same lock to
    // unlist a sample and mark its channels, so it either finds this channel or makes the lookup
    // fail.
    std::lock_guard lock(m_impl->m_controlMutex);
    const CSampleData* const data = m_impl->FindSample(sample);
    if (data == nullptr) {
        return kNoChannel;
    }
    if (m_impl->m_recordSample.load() == sample) {
        m_impl->Fail(SoundError::InvalidParam);
        return kNoChannel;
    }
    const ChannelHandle channel = mixer->Start(data, nullptr, data->defaultFrequency, paused);
    if (channel == kNoChannel) {
        m_impl->Fail(SoundError::ChannelAlloc);
    }
    return channel;
}

bool CSoundLib::CopySampleRange(SampleId sample, std::size_t start, std::span<std::int16_t> out) const
{
    if (m_impl->Mixer() == nullptr) {
        return false;
    }
    std::lock_guard lock(m_impl->m_controlMutex);
    CSampleData* const data = m_impl->FindSample(sample);
    if (data == nullptr) {
        return false;
    }
    // Written as a subtraction because start + out.size() could wrap around. With 1000 samples and
    // start 900, 100 samples pass and 101 fail; start 1000 passes only with an empty `out`.
    if (start > data->data.size() || out.size() > data->data.size() - start) {
        return m_impl->Fail(SoundError::InvalidParam);
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The recorder may be writing the sample at this moment, so the elements are read
        // atomically one by one. Nothing orders them against each other: a range near the record
        // position can mix new samples with older ones.
        out[i] = std::atomic_ref<std::int16_t>(data->data[start + i]).load(std::memory_order_relaxed);
    }
    return true;
}

// ---- Streams ----------------------------------------------------------------------------

StreamId CSoundLib::CreateStream(StreamFillCallback fill, std::size_t bufferSamples, int sampleRate,
                                 void* user)
{
    if (m_impl->Mixer() == nullptr) {
        return kNoStream;
    }
    // The largest buffer accepted is 16 * 1024 * 1024 = 16777216 samples, which is 32 MiB of
    // 16-bit data.
    if (fill == nullptr || bufferSamples == 0 || bufferSamples > 16u * 1024u * 1024u ||
        sampleRate < kMinFrequency || sampleRate > kMaxFrequency) {
        m_impl->Fail(SoundError::InvalidParam);
        return kNoStream;
    }
    std::unique_ptr<CStreamSource> stream;
    try {
        stream = std::make_unique<CStreamSource>(fill, bufferSamples, sampleRate, user);
    } catch (const std::bad_alloc&) {
        m_impl->Fail(SoundError::Memory);
        return kNoStream;
    }
    std::lock_guard lock(m_impl->m_controlMutex);
    const StreamId id = m_impl->NewId(m_impl->m_streams, m_impl->m_nextStream);
    m_impl->m_streams.emplace(id, std::move(stream));
    return id;
}

ChannelHandle CSoundLib::PlayStream(StreamId stream, bool paused)
{
    CSoftwareMixer* const mixer = m_impl->Mixer();
    if (mixer == nullptr) {
        return kNoChannel;
    }
    std::lock_guard lock(m_impl->m_controlMutex);
    CStreamSource* const source = m_impl->FindStream(stream);
    if (source == nullptr) {
        return kNoChannel;
    }
    // A stream plays on one channel at a time, while a sample may play on several. m_channel holds
    // the handle of the last start; once that sound has ended the handle is stale, IsPlaying is
    // false and the stream can start again.
    if (mixer->IsPlaying(source->m_channel)) {
        m_impl->Fail(SoundError::InvalidParam);
        return kNoChannel;
    }
    const ChannelHandle channel = mixer->Start(nullptr, source, source->Rate(), paused);
    if (channel == kNoChannel) {
        m_impl->Fail(SoundError::ChannelAlloc);
    }
    // Stored even when it is kNoChannel, so a start that found no free channel does not block the
    // next one. Read and written here under m_controlMutex.
    source->m_channel = channel;
    return channel;
}

bool CSoundLib::SetStreamEndCallback(StreamId stream, StreamEndCallback end, void* user)
{
    if (m_impl->Mixer() == nullptr) {
        return false;
    }
    // Keeps CloseStream from taking the stream away between the lookup and the change.
    std::lock_guard lock(m_impl->m_controlMutex);
    CStreamSource* const source = m_impl->FindStream(stream);
    if (source == nullptr) {
        return false;
    }
    source->SetEndCallback(end, user);
    return true;
}

bool CSoundLib::CloseStream(StreamId stream)
{
    // Refused inside a callback because RemoveSource waits for the mixer's current round, and the
    // mixer thread would be waiting for itself.
    if (m_impl->Mixer() == nullptr || m_impl->RefusedInCallback()) {
        return false;
    }
    return m_impl->RemoveSource(m_impl->m_streams, stream);
}

// ---- Recording --------------------------------------------------------------------------

bool CSoundLib::StartRecording(SampleId sample, bool loop, RecordListener listener, void* listenerUser)
{
    CSoftwareMixer* const mixer = m_impl->Mixer();
    if (mixer == nullptr || m_impl->RefusedInCallback()) {
        return false;
    }
    if (IsRecording()) {
        return m_impl->Fail(SoundError::Record);
    }
    CSampleData* data = nullptr;
    {
        // The check that nobody plays the sample and the mark that it is being recorded form one
        // step under the lock. PlaySample checks the mark under the same lock, so playing and
        // recording cannot both claim the sample.
        std::lock_guard lock(m_impl->m_controlMutex);
        data = m_impl->FindSample(sample);
        if (data == nullptr) {
            return false;
        }
        if (mixer->IsPlayingSource(data)) {
            return m_impl->Fail(SoundError::InvalidParam);
        }
        // Marked before the lock is left, so PlaySample refuses it from now on.
        m_impl->m_recordSample.store(sample);
    }
    const auto drivers = m_impl->DriverCount(false);
    // The index was valid when chosen, but the list may have shrunk: driver 2 with two drivers
    // left gives 2 >= 2 and fails. Record also replaces the error DriverCount left. The mark is
    // taken back so the sample can be played again.
    if (!drivers || static_cast<std::size_t>(m_impl->m_recordDriver) >= *drivers) {
        m_impl->m_recordSample.store(kNoSample);
        return m_impl->Fail(SoundError::Record);
    }
    // Set before StartInput because PrepareCapture and Capture read these fields without a lock.
    // `data` is used outside the lock here, which relies on the rule that FreeSample does not run
    // at the same time.
    m_impl->m_recordBuffer = data;
    m_impl->m_recordLoop = loop;
    m_impl->m_recordListener = listener;
    m_impl->m_recordListenerUser = listenerUser;
    // Cleared so that a null recorder after StartInput shows that PrepareCapture made none.
    m_impl->m_recorder.reset();
    const SoundError error =
        m_impl->m_device->StartInput(m_impl->m_recordDriver, data->defaultFrequency, *m_impl);
    // The input started but there is no usable recorder. The input is stopped before the recorder
    // is dropped, since Capture may be using it.
    if (error == SoundError::None && (m_impl->m_recorder == nullptr || !m_impl->m_recorder->IsValid())) {
        m_impl->m_device->StopInput();
        m_impl->m_recorder.reset();
        m_impl->m_recordSample.store(kNoSample);
        return m_impl->Fail(SoundError::Memory);
    }
    if (error != SoundError::None) {
        m_impl->m_recorder.reset();
        m_impl->m_recordSample.store(kNoSample);
        return m_impl->Fail(error);
    }
    return true;
}

std::size_t CSoundLib::GetRecordPosition() const
{
    // Needs no mixer and records no error, so it also answers after Close.
    return m_impl->m_recordPosition.load(std::memory_order_acquire);
}

bool CSoundLib::StopRecording()
{
    if (m_impl->RefusedInCallback()) {
        return false;
    }
    if (!IsRecording()) {
        // Stopping when nothing is recorded counts as success, unless the library is not
        // initialised; Mixer then records NotInitialized.
        return m_impl->Mixer() != nullptr;
    }
    // The input stops first because Capture uses the recorder and the listener without a lock. The
    // mark is cleared last, so PlaySample refuses the sample until the recorder has gone.
    m_impl->m_device->StopInput();
    m_impl->m_recorder.reset();
    m_impl->m_recordListener = nullptr;
    m_impl->m_recordListenerUser = nullptr;
    m_impl->m_recordBuffer = nullptr;
    m_impl->m_recordSample.store(kNoSample);
    return true;
}

bool CSoundLib::IsRecording() const
{
    return m_impl->m_recordSample.load() != kNoSample;
}

} // namespace parlavox
