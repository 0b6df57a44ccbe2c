/*
 * Connects device clients to PortAudio: the output callback asks its client for mono sound and
 * spreads it over the channels, and the input callback hands captured frames to its own client.
 * CImpl holds the state that control threads share with the callbacks. The callbacks read it
 * without a lock, so client pointers are set before a stream starts and cleared after it has
 * closed. PortAudio calls from control threads run under one process-wide lock. A driver number is
 * a position in the list that Devices builds.
 */
#include "audio/soundlib/PortAudioDevice.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace parlavox {

namespace {

// Only a wish: PortAudio may settle on another latency. It equals four blocks of 5 ms.
constexpr double kSuggestedLatency = 0.020; // seconds
// Size of the mono buffer OnOutput renders into. A 5 ms block at 48 kHz is 240 frames; larger
// requests are served in pieces.
constexpr std::size_t kScratchFrames = 4096;

// PortAudio's calls are not thread-safe; this lock serialises them (never the callbacks).
std::mutex& PortAudioLock()
{
    static std::mutex lock;
    return lock;
}

// ALSA prints every device it fails to probe; without a sound card that is a page of noise.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// Silences ALSA for the lifetime of the object. The handler is global to the process, so objects
// are made while PortAudioLock is held and destroyed before it is released. The destructor brings
// back ALSA's default handler, not one installed earlier.
class CQuietAlsa {
public:
    CQuietAlsa() { snd_lib_error_set_handler(&QuietAlsa); }
    ~CQuietAlsa() { snd_lib_error_set_handler(nullptr); }
    CQuietAlsa(const CQuietAlsa&) = delete;
    CQuietAlsa& operator=(const CQuietAlsa&) = delete;
};

// `otherwise` is the caller's general error and also tells the direction. An unsupported rate
// gives Record when the caller passed Record, but OutputFormat when it passed Init.
SoundError FromPortAudio(PaError error, SoundError otherwise)
{
    switch (error) {
    case paNoError:
        return SoundError::None;
    case paDeviceUnavailable:
        return SoundError::DeviceBusy;
    case paInsufficientMemory:
        return SoundError::Memory;
    case paInvalidSampleRate:
    case paSampleFormatNotSupported:
    case paInvalidChannelCount:
        return otherwise == SoundError::Record ? SoundError::Record : SoundError::OutputFormat;
    default:
        return otherwise;
    }
}

// Opens a stream of kDeviceBlockMs buffers at `rate` and starts it; on failure nothing stays
// open. The buffer is the mixer's block and the capture's. Caller holds PortAudioLock.
PaError OpenStarted(PaStream*& stream, const PaStreamParameters* input, const PaStreamParameters* output,
                    double rate, PaStreamCallback* callback, void* user)
{
    // 48000 Hz gives 240 frames; 44100 Hz gives 220.5, cut to 220.
    const auto framesPerBuffer = static_cast<unsigned long>(rate * kDeviceBlockMs / 1000);
    PaError error =
        Pa_OpenStream(&stream, input, output, rate, framesPerBuffer, paClipOff | paDitherOff, callback, user);
    if (error == paNoError) {
        error = Pa_StartStream(stream);
        // A stream that opened but did not start still holds the device, so it has to be closed
        // here.
        if (error != paNoError) {
            Pa_CloseStream(stream);
            stream = nullptr;
        }
    }
    return error;
}

PaHostApiTypeId HostApiOf(int outputSystem)
{
    // Any value other than kOutputSystemJack selects ALSA.
    return outputSystem == kOutputSystemJack ? paJACK : paALSA;
}

} // namespace

class CPortAudioDevice::CImpl {
public:
    CImpl()
    {
        std::lock_guard lock(PortAudioLock());
        CQuietAlsa quiet;
        m_paReady = Pa_Initialize() == paNoError;
    }
    ~CImpl()
    {
        // Pa_Terminate may only be paired with a Pa_Initialize that succeeded.
        if (m_paReady) {
            std::lock_guard lock(PortAudioLock());
            Pa_Terminate();
        }
    }
    CImpl(const CImpl&) = delete;
    CImpl& operator=(const CImpl&) = delete;

    // The devices of the selected host API with output (or input) channels, its default first.
    // Caller holds PortAudioLock.
    std::vector<PaDeviceIndex> Devices(bool output) const
    {
        std::vector<PaDeviceIndex> devices;
        // Negative when this PortAudio has no such host API; the list is then empty.
        const PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(HostApiOf(m_outputSystem));
        const PaHostApiInfo* const info = api >= 0 ? Pa_GetHostApiInfo(api) : nullptr;
        if (info == nullptr) {
            return devices;
        }
        const PaDeviceIndex preferred = output ? info->defaultOutputDevice : info->defaultInputDevice;
        for (int i = 0; i < info->deviceCount; ++i) {
            const PaDeviceIndex device = Pa_HostApiDeviceIndexToDeviceIndex(api, i);
            const PaDeviceInfo* const deviceInfo = device >= 0 ? Pa_GetDeviceInfo(device) : nullptr;
            if (deviceInfo == nullptr ||
                (output ? deviceInfo->maxOutputChannels : deviceInfo->maxInputChannels) < 1) {
                continue;
            }
            // The default goes to the front, so driver 0 is the default device if it is usable.
            // Devices 4, 5 and 6 with 6 as the default become 6, 4, 5. Names and StreamOn both use
            // this order, which is what makes an index open the device it was listed for.
            if (device == preferred) {
                devices.insert(devices.begin(), device);
            } else {
                devices.push_back(device);
            }
        }
        return devices;
    }

    // The 16-bit stream on driver `driver` of Devices(output): every output channel up to two,
    // one input channel. Nothing when there is no such driver. Caller holds PortAudioLock.
    std::optional<PaStreamParameters> StreamOn(bool output, int driver) const
    {
        // The list is built anew on each call, so the index is checked against the present
        // devices. With an empty list every index is refused.
        const std::vector<PaDeviceIndex> devices = Devices(output);
        if (driver < 0 || static_cast<std::size_t>(driver) >= devices.size()) {
            return std::nullopt;
        }
        PaStreamParameters parameters{};
        parameters.device = devices[static_cast<std::size_t>(driver)];
        parameters.channelCount =
            output ? std::min(Pa_GetDeviceInfo(parameters.device)->maxOutputChannels, 2) : 1;
        parameters.sampleFormat = paInt16;
        parameters.suggestedLatency = kSuggestedLatency;
        return parameters;
    }

    // Takes PortAudioLock itself, so the caller must not hold it. A system with no matching
    // devices gives an empty list and SoundError::None.
    std::optional<std::vector<std::string>> Names(bool output, SoundError& error) const
    {
        if (!m_paReady) {
            error = SoundError::Init;
            return std::nullopt;
        }
        std::lock_guard lock(PortAudioLock());
        std::vector<std::string> names;
        for (const PaDeviceIndex device : Devices(output)) {
            names.emplace_back(Pa_GetDeviceInfo(device)->name);
        }
        error = SoundError::None;
        return names;
    }

    // Device threads: PortAudio's output and input callbacks.
    static int OnOutput(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* user)
    {
        CImpl& self = *static_cast<CImpl*>(user);
        auto* out = static_cast<std::int16_t*>(output);
        const auto channels = static_cast<std::size_t>(self.m_outputChannels);
        // PortAudio may ask for more than m_mono holds: 5000 frames are rendered as 4096 and then
        // 904.
        for (std::size_t done = 0; done < frames;) {
            const std::size_t count = std::min<std::size_t>(frames - done, self.m_mono.size());
            self.m_output->Render(std::span<std::int16_t>(self.m_mono.data(), count));
            for (std::size_t i = 0; i < count; ++i) {
                // Output is interleaved, so each mono sample is repeated for the channels of its
                // frame. In stereo, the first sample after 4096 finished frames lands at index
                // 8192.
                std::fill_n(out + (done + i) * channels, channels, self.m_mono[i]);
            }
            done += count;
        }
        return paContinue;
    }
    static int OnInput(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                       PaStreamCallbackFlags, void* user)
    {
        CImpl& self = *static_cast<CImpl*>(user);
        // Without a buffer there is nothing to pass on, but the stream keeps running.
        if (input != nullptr) {
            self.m_input->Capture(
                std::span<const std::int16_t>(static_cast<const std::int16_t*>(input), frames));
        }
        return paContinue;
    }

    static void CloseStream(PaStream*& stream)
    {
        // A null stream is accepted, so stopping twice, or without a start, does nothing.
        if (stream != nullptr) {
            // The lock is held while Pa_StopStream waits for the callback, so a client's Render or
            // Capture must not wait for a thread that needs this lock.
            std::lock_guard lock(PortAudioLock());
            Pa_StopStream(stream); // returns once the callback has finished
            Pa_CloseStream(stream);
            stream = nullptr;
        }
    }

    bool m_paReady = false;
    int m_outputSystem = kOutputSystemAlsa;
    // The open streams and their clients; changed on control threads only while the stream
    // is stopped. The clients are not owned.
    PaStream* m_outputStream = nullptr;
    PaStream* m_inputStream = nullptr;
    IDeviceClient* m_output = nullptr;
    IDeviceClient* m_input = nullptr;
    int m_outputChannels = 1;
    // Allocated once up front, so that the output callback does not have to allocate.
    std::vector<std::int16_t> m_mono = std::vector<std::int16_t>(kScratchFrames); // output thread
};

CPortAudioDevice::CPortAudioDevice() : m_impl(std::make_unique<CImpl>()) {}

CPortAudioDevice::~CPortAudioDevice()
{
    // Both streams must be closed before m_impl goes: their callbacks use it, and its destructor
    // shuts PortAudio down.
    StopInput();
    StopOutput();
}

SoundError CPortAudioDevice::SelectOutputSystem(int outputSystem)
{
    if (!m_impl->m_paReady) {
        return SoundError::Init;
    }
    std::lock_guard lock(PortAudioLock());
    // A missing system leaves the earlier selection in place. A stream that is already open is not
    // affected by a change.
    if (Pa_HostApiTypeIdToHostApiIndex(HostApiOf(outputSystem)) < 0) {
        return SoundError::Init;
    }
    m_impl->m_outputSystem = outputSystem;
    return SoundError::None;
}

std::optional<std::vector<std::string>> CPortAudioDevice::OutputDrivers(SoundError& error)
{
    return m_impl->Names(true, error);
}

std::optional<std::vector<std::string>> CPortAudioDevice::RecordDrivers(SoundError& error)
{
    return m_impl->Names(false, error);
}

SoundError CPortAudioDevice::StartOutput(int driver, int mixRate, IDeviceClient& client)
{
    if (!m_impl->m_paReady) {
        return SoundError::Init;
    }
    // A non-null stream marks the output as running; it has to be stopped before another start.
    if (m_impl->m_outputStream != nullptr) {
        return SoundError::DeviceBusy;
    }
    std::lock_guard lock(PortAudioLock());
    CQuietAlsa quiet;
    const std::optional<PaStreamParameters> parameters = m_impl->StreamOn(true, driver);
    if (!parameters) {
        return SoundError::Init;
    }
    // The callback can run before OpenStarted returns, so the client and the channel count must be
    // in place first.
    m_impl->m_output = &client;
    m_impl->m_outputChannels = parameters->channelCount;
    PaStream* stream = nullptr;
    const PaError error = OpenStarted(stream, nullptr, &*parameters, mixRate, &CImpl::OnOutput, m_impl.get());
    if (error != paNoError) {
        m_impl->m_output = nullptr;
        return FromPortAudio(error, SoundError::Init);
    }
    m_impl->m_outputStream = stream;
    return SoundError::None;
}

void CPortAudioDevice::StopOutput()
{
    // Closing comes first, because a running callback still reads m_output.
    CImpl::CloseStream(m_impl->m_outputStream);
    m_impl->m_output = nullptr;
}

SoundError CPortAudioDevice::StartInput(int driver, int rate, IDeviceClient& client)
{
    if (!m_impl->m_paReady) {
        return SoundError::Record;
    }
    if (m_impl->m_inputStream != nullptr) {
        return SoundError::DeviceBusy;
    }
    std::lock_guard lock(PortAudioLock());
    CQuietAlsa quiet;
    const std::optional<PaStreamParameters> parameters = m_impl->StreamOn(false, driver);
    if (!parameters) {
        return SoundError::Record;
    }
    // Record at the rate asked for when the device takes it, else at its own rate (the library
    // resamples).
    double actualRate = rate;
    // Asks about input only. If 48000 Hz is refused by a device whose default is 44100 Hz, the
    // stream is opened at 44100.
    if (Pa_IsFormatSupported(&*parameters, nullptr, actualRate) != paFormatIsSupported) {
        actualRate = Pa_GetDeviceInfo(parameters->device)->defaultSampleRate;
    }
    const int captureRate = static_cast<int>(actualRate);
    if (captureRate <= 0) {
        return SoundError::Record;
    }
    // Capture may begin inside OpenStarted, so the client must know the rate before that. It has
    // then been told a rate even if the opening fails.
    client.PrepareCapture(captureRate);
    m_impl->m_input = &client;
    PaStream* stream = nullptr;
    const PaError error =
        OpenStarted(stream, &*parameters, nullptr, actualRate, &CImpl::OnInput, m_impl.get());
    if (error != paNoError) {
        m_impl->m_input = nullptr;
        return FromPortAudio(error, SoundError::Record);
    }
    m_impl->m_inputStream = stream;
    return SoundError::None;
}

void CPortAudioDevice::StopInput()
{
    // As for the output, the callback must have finished before its client pointer is cleared.
    CImpl::CloseStream(m_impl->m_inputStream);
    m_impl->m_input = nullptr;
}

} // namespace parlavox
