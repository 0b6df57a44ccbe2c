#include "audio/soundlib/VirtualDevice.h"

#include "audio/soundlib/VirtualMicrophone.h"
#include "audio/soundlib/VirtualSpeaker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace parlavox {

namespace {

// The clock advances in slices of this many milliseconds: input, then output, per slice.
constexpr std::uint32_t kSliceMs = kDeviceBlockMs;
// The real-time clock catches up at most this much after a stall.
constexpr std::uint32_t kMaxCatchUpMs = 500;

std::uint64_t FramesAt(std::uint64_t ms, int rate)
{
    return ms * static_cast<std::uint64_t>(rate) / 1000u;
}

// One stream of the device (its output or its input): the client, the rate, how far the
// stream's clock has come, the scratch buffer of one slice, and the counters the tests read.
// The counters are atomic; the rest is guarded by the device's m_runMutex.
struct CDeviceStream {
    IDeviceClient* client = nullptr; // not owned; set between Start and Stop
    int rate = 0;
    std::uint64_t ms = 0;
    std::vector<std::int16_t> scratch;
    std::atomic<std::uint64_t> frames{0};
    std::atomic<bool> running{false};

    void Begin(IDeviceClient& started, int startedRate)
    {
        scratch.assign(static_cast<std::size_t>(startedRate) * kSliceMs / 1000u + 1u, 0);
        rate = startedRate;
        ms = 0;
        frames.store(0);
        client = &started;
        running.store(true);
    }
    // False when the stream was not running.
    bool End()
    {
        if (client == nullptr) {
            return false;
        }
        client = nullptr;
        running.store(false);
        return true;
    }
    // The frames of the next `slice` milliseconds of the stream's clock.
    std::size_t NextSlice(std::uint32_t slice)
    {
        const std::uint64_t count = FramesAt(ms + slice, rate) - FramesAt(ms, rate);
        ms += slice;
        return static_cast<std::size_t>(count);
    }
    // Runs `count` frames through `block` in pieces of at most the scratch buffer.
    template <typename Block> void Run(std::size_t count, Block block)
    {
        for (std::size_t done = 0; done < count;) {
            const std::size_t piece = std::min(count - done, scratch.size());
            block(std::span<std::int16_t>(scratch.data(), piece));
            done += piece;
            frames.fetch_add(piece);
        }
    }
};

} // namespace

class CVirtualDevice::CImpl {
public:
    explicit CImpl(Clock clock) : m_clock(clock) {}

    // Runs `ms` milliseconds of input and output. Caller holds m_runMutex.
    void Tick(std::uint32_t ms)
    {
        for (std::uint32_t done = 0; done < ms; done += kSliceMs) {
            const std::uint32_t slice = std::min(kSliceMs, ms - done);
            if (m_input.client != nullptr) {
                CaptureFrames(m_input.NextSlice(slice));
            }
            if (m_output.client != nullptr) {
                RenderFrames(m_output.NextSlice(slice));
            }
        }
    }

    void CaptureFrames(std::size_t frames)
    {
        m_input.Run(frames, [this](std::span<std::int16_t> block) {
            {
                std::lock_guard lock(m_micMutex);
                if (m_microphone != nullptr) {
                    m_microphone->Read(block, m_input.rate);
                } else {
                    std::fill(block.begin(), block.end(), std::int16_t{0});
                }
            }
            m_input.client->Capture(block);
        });
    }

    void RenderFrames(std::size_t frames)
    {
        m_output.Run(frames, [this](std::span<std::int16_t> block) {
            m_output.client->Render(block);
            std::lock_guard lock(m_speakerMutex);
            if (m_speaker != nullptr) {
                m_speaker->Write(block);
            }
        });
    }

    // The real-time clock: a thread that advances by the time that really passed.
    void StartClockIfNeeded()
    {
        if (m_clock != Clock::RealTime || m_clockThread.joinable()) {
            return;
        }
        m_clockStop = false;
        m_clockThread = std::thread([this] { RunClock(); });
    }
    void StopClockIfIdle()
    {
        if (!m_clockThread.joinable() || m_output.client != nullptr || m_input.client != nullptr) {
            return;
        }
        {
            std::lock_guard lock(m_clockMutex);
            m_clockStop = true;
        }
        m_clockWake.notify_all();
        m_clockThread.join();
    }
    // Every kSliceMs of real time one slice of input and output, as a sound card's period
    // interrupt comes: whole slices only, so every capture and every render is one slice long
    // (like the fixed buffers of the PortAudio backend) and a recorded block of whole slices
    // ends with a capture. A thread woken late runs the slices that ended meanwhile at once.
    void RunClock()
    {
        using namespace std::chrono;
        constexpr auto slice = milliseconds(kSliceMs);
        constexpr std::uint32_t maxCatchUpSlices = kMaxCatchUpMs / kSliceMs;
        auto next = steady_clock::now() + slice; // when the slice that runs now has ended
        std::unique_lock clockLock(m_clockMutex);
        while (!m_clockStop) {
            m_clockWake.wait_until(clockLock, next);
            if (m_clockStop) {
                break;
            }
            const auto now = steady_clock::now();
            if (now < next) {
                continue;
            }
            const auto ended = static_cast<std::uint32_t>((now - next) / slice) + 1;
            next += ended * slice;
            clockLock.unlock();
            {
                std::lock_guard run(m_runMutex);
                Tick(std::min(ended, maxCatchUpSlices) * kSliceMs);
            }
            clockLock.lock();
        }
    }

    const Clock m_clock;

    // Guards the device figures below; taken on control threads.
    mutable std::mutex m_configMutex;
    std::vector<std::string> m_outputNames{"Virtual speaker"};
    std::vector<std::string> m_inputNames{"Virtual microphone"};
    std::vector<int> m_systems{kOutputSystemAlsa, kOutputSystemJack};
    int m_captureRate = 0;
    SoundError m_failOutput = SoundError::None;
    SoundError m_failInput = SoundError::None;

    // Guards the running streams: the clients, rates, clocks and scratch buffers. Held by a
    // tick (Advance or the clock thread) while it renders and captures, and by Start/Stop, so
    // that a stopped stream is never called again. Taken before m_micMutex and m_speakerMutex.
    std::mutex m_runMutex;
    CDeviceStream m_output;
    CDeviceStream m_input;

    // Guards the microphone; held while it is read.
    std::mutex m_micMutex;
    std::unique_ptr<IMicrophoneSource> m_microphone; // null: silence

    // Guards the speaker; held while it is written.
    std::mutex m_speakerMutex;
    std::unique_ptr<ISpeakerSink> m_speaker = std::make_unique<CMemorySpeaker>(2u * 60u * 48000u);

    // The real-time clock's thread. m_clockMutex guards m_clockStop and paces the thread.
    std::thread m_clockThread;
    std::mutex m_clockMutex;
    std::condition_variable m_clockWake;
    bool m_clockStop = false;
};

CVirtualDevice::CVirtualDevice(Clock clock) : m_impl(std::make_unique<CImpl>(clock)) {}

CVirtualDevice::~CVirtualDevice()
{
    StopInput();
    StopOutput();
}

void CVirtualDevice::UseSilentMicrophone()
{
    std::lock_guard lock(m_impl->m_micMutex);
    m_impl->m_microphone.reset();
}

Result<void> CVirtualDevice::UseMicrophoneFile(const std::string& path, bool loop)
{
    SoundError error = SoundError::None;
    std::unique_ptr<IMicrophoneSource> microphone = CFileMicrophone::Open(path, loop, error);
    if (microphone == nullptr) {
        const std::string cause = SoundFileErrorText(error);
        return Failure{"Cannot use " + path + " as the microphone: " + cause, cause};
    }
    std::lock_guard lock(m_impl->m_micMutex);
    m_impl->m_microphone = std::move(microphone);
    return {};
}

void CVirtualDevice::UseMicrophoneSamples(std::vector<std::int16_t> samples, int rate, bool loop)
{
    auto microphone = std::make_unique<CMemoryMicrophone>(std::move(samples), std::max(rate, 1), loop);
    std::lock_guard lock(m_impl->m_micMutex);
    m_impl->m_microphone = std::move(microphone);
}

void CVirtualDevice::UseMicrophoneGenerator(MicrophoneGenerator generator)
{
    auto microphone = std::make_unique<CGeneratorMicrophone>(std::move(generator));
    std::lock_guard lock(m_impl->m_micMutex);
    m_impl->m_microphone = std::move(microphone);
}

void CVirtualDevice::UseNoSpeaker()
{
    std::lock_guard run(m_impl->m_runMutex);
    std::lock_guard lock(m_impl->m_speakerMutex);
    if (m_impl->m_speaker != nullptr) {
        m_impl->m_speaker->Close();
    }
    m_impl->m_speaker.reset();
}

void CVirtualDevice::UseMemorySpeaker(std::size_t maxSamples)
{
    std::lock_guard run(m_impl->m_runMutex);
    std::lock_guard lock(m_impl->m_speakerMutex);
    if (m_impl->m_speaker != nullptr) {
        m_impl->m_speaker->Close();
    }
    m_impl->m_speaker = std::make_unique<CMemorySpeaker>(maxSamples);
}

SoundError CVirtualDevice::UseSpeakerFile(const std::string& path)
{
    if (!CFileSpeaker::CanCreate(path)) {
        return SoundError::FileBad;
    }
    auto speaker = std::make_unique<CFileSpeaker>(path);
    std::lock_guard run(m_impl->m_runMutex);
    if (m_impl->m_output.client != nullptr) {
        const SoundError error = speaker->Open(m_impl->m_output.rate);
        if (error != SoundError::None) {
            return error;
        }
    }
    std::lock_guard lock(m_impl->m_speakerMutex);
    if (m_impl->m_speaker != nullptr) {
        m_impl->m_speaker->Close();
    }
    m_impl->m_speaker = std::move(speaker);
    return SoundError::None;
}

std::vector<std::int16_t> CVirtualDevice::TakeSpeakerSamples()
{
    std::lock_guard lock(m_impl->m_speakerMutex);
    return m_impl->m_speaker != nullptr ? m_impl->m_speaker->Take() : std::vector<std::int16_t>{};
}

void CVirtualDevice::Advance(std::uint32_t ms)
{
    if (m_impl->m_clock != Clock::Stepped) {
        return;
    }
    std::lock_guard run(m_impl->m_runMutex);
    m_impl->Tick(ms);
}

std::uint64_t CVirtualDevice::OutputFrames() const
{
    return m_impl->m_output.frames.load();
}

std::uint64_t CVirtualDevice::InputFrames() const
{
    return m_impl->m_input.frames.load();
}

bool CVirtualDevice::OutputRunning() const
{
    return m_impl->m_output.running.load();
}

bool CVirtualDevice::InputRunning() const
{
    return m_impl->m_input.running.load();
}

void CVirtualDevice::SetDriverNames(std::vector<std::string> outputs, std::vector<std::string> inputs)
{
    std::lock_guard lock(m_impl->m_configMutex);
    m_impl->m_outputNames = std::move(outputs);
    m_impl->m_inputNames = std::move(inputs);
}

void CVirtualDevice::SetOutputSystems(std::vector<int> systems)
{
    std::lock_guard lock(m_impl->m_configMutex);
    m_impl->m_systems = std::move(systems);
}

void CVirtualDevice::SetCaptureRate(int rate)
{
    std::lock_guard lock(m_impl->m_configMutex);
    m_impl->m_captureRate = std::max(rate, 0);
}

void CVirtualDevice::FailNextOutputStart(SoundError error)
{
    std::lock_guard lock(m_impl->m_configMutex);
    m_impl->m_failOutput = error;
}

void CVirtualDevice::FailNextInputStart(SoundError error)
{
    std::lock_guard lock(m_impl->m_configMutex);
    m_impl->m_failInput = error;
}

SoundError CVirtualDevice::SelectOutputSystem(int outputSystem)
{
    std::lock_guard lock(m_impl->m_configMutex);
    const auto& systems = m_impl->m_systems;
    return std::find(systems.begin(), systems.end(), outputSystem) != systems.end() ? SoundError::None
                                                                                    : SoundError::Init;
}

std::optional<std::vector<std::string>> CVirtualDevice::OutputDrivers(SoundError& error)
{
    std::lock_guard lock(m_impl->m_configMutex);
    error = SoundError::None;
    return m_impl->m_outputNames;
}

std::optional<std::vector<std::string>> CVirtualDevice::RecordDrivers(SoundError& error)
{
    std::lock_guard lock(m_impl->m_configMutex);
    error = SoundError::None;
    return m_impl->m_inputNames;
}

SoundError CVirtualDevice::StartOutput(int driver, int mixRate, IDeviceClient& client)
{
    {
        std::lock_guard lock(m_impl->m_configMutex);
        if (driver < 0 || static_cast<std::size_t>(driver) >= m_impl->m_outputNames.size()) {
            return SoundError::Init;
        }
        if (m_impl->m_failOutput != SoundError::None) {
            return std::exchange(m_impl->m_failOutput, SoundError::None);
        }
    }
    if (mixRate <= 0) {
        return SoundError::OutputFormat;
    }
    std::lock_guard run(m_impl->m_runMutex);
    if (m_impl->m_output.client != nullptr) {
        return SoundError::DeviceBusy;
    }
    {
        std::lock_guard lock(m_impl->m_speakerMutex);
        if (m_impl->m_speaker != nullptr) {
            const SoundError error = m_impl->m_speaker->Open(mixRate);
            if (error != SoundError::None) {
                return error;
            }
        }
    }
    m_impl->m_output.Begin(client, mixRate);
    m_impl->StartClockIfNeeded();
    return SoundError::None;
}

void CVirtualDevice::StopOutput()
{
    {
        std::lock_guard run(m_impl->m_runMutex);
        if (!m_impl->m_output.End()) {
            return;
        }
        std::lock_guard lock(m_impl->m_speakerMutex);
        if (m_impl->m_speaker != nullptr) {
            m_impl->m_speaker->Close();
        }
    }
    m_impl->StopClockIfIdle();
}

SoundError CVirtualDevice::StartInput(int driver, int rate, IDeviceClient& client)
{
    int actualRate = rate;
    {
        std::lock_guard lock(m_impl->m_configMutex);
        if (driver < 0 || static_cast<std::size_t>(driver) >= m_impl->m_inputNames.size()) {
            return SoundError::Record;
        }
        if (m_impl->m_failInput != SoundError::None) {
            return std::exchange(m_impl->m_failInput, SoundError::None);
        }
        if (m_impl->m_captureRate > 0) {
            actualRate = m_impl->m_captureRate;
        }
    }
    if (actualRate <= 0) {
        return SoundError::Record;
    }
    std::lock_guard run(m_impl->m_runMutex);
    if (m_impl->m_input.client != nullptr) {
        return SoundError::DeviceBusy;
    }
    client.PrepareCapture(actualRate);
    m_impl->m_input.Begin(client, actualRate);
    m_impl->StartClockIfNeeded();
    return SoundError::None;
}

void CVirtualDevice::StopInput()
{
    {
        std::lock_guard run(m_impl->m_runMutex);
        if (!m_impl->m_input.End()) {
            return;
        }
    }
    m_impl->StopClockIfIdle();
}

} // namespace parlavox
