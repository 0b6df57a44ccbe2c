/*
 * Decodes a short sound file to mono and plays it as one sample on one channel of an output kept
 * apart from the voice. Play takes the samples from SoundOf's one-file cache, has OpenOutput ready
 * the library, clears the sound before with Stop, then loads and starts the new one. The sample
 * and channel handles belong to the output that is open, so they are reset whenever OpenOutput
 * closes it. CloseIfIdle gives the output back once the sound has run out.
 */
#include "audio/EventSoundPlayer.h"

#include "audio/soundlib/MonoMix.h"
#include "audio/soundlib/PortAudioDevice.h"

#include "common/NamedFile.h"

#include <fcntl.h>
#include <sndfile.h>

#include <algorithm>

namespace parlavox {

namespace {

constexpr int kMaxChannels = 16;
constexpr int kSoftwareChannels = 2;
constexpr std::size_t kReadFrames = 4096;
// Ten seconds of eight channels of 32-bit samples at 192 kHz, and then some.
constexpr std::size_t kMaxSoundFileBytes = 128 * 1024 * 1024;

} // namespace

std::optional<WaveSound> ReadWaveSound(const std::filesystem::path& file, int maxSeconds)
{
    // Non-blocking, so that a FIFO named as a sound cannot stop the window; only a regular file
    // of a sound's size is read.
    Result<CFileDescriptor> descriptor =
        OpenNamedFile(file.string(), O_RDONLY, NamedFileKinds::Regular, kMaxSoundFileBytes);
    if (!descriptor) {
        return std::nullopt;
    }
    SF_INFO info{};
    SNDFILE* const sound = sf_open_fd(descriptor->Release(), SFM_READ, &info, SF_TRUE); // closes it
    if (sound == nullptr) {
        return std::nullopt;
    }
    // Checked before the sizes below are worked out from these figures: 16 channels at most keep
    // the read buffer within 4096 x 16 samples.
    if (info.channels < 1 || info.channels > kMaxChannels || info.samplerate < kMinFrequency ||
        info.samplerate > kMaxFrequency) {
        sf_close(sound);
        return std::nullopt;
    }
    const std::size_t channels = static_cast<std::size_t>(info.channels);
    // 44100 Hz for 10 seconds gives 441000 frames; a negative maxSeconds counts as 0, reads
    // nothing and ends in nullopt.
    const std::size_t maxFrames =
        static_cast<std::size_t>(info.samplerate) * static_cast<std::size_t>(std::max(maxSeconds, 0));
    WaveSound wave;
    wave.rate = info.samplerate;
    std::vector<std::int16_t> frames(kReadFrames * channels);
    while (wave.samples.size() < maxFrames) {
        // The last read is cut to what is left: after 107 full reads (438272 frames) of 441000, it
        // asks for 2728.
        const std::size_t wanted = std::min(kReadFrames, maxFrames - wave.samples.size());
        const sf_count_t read = sf_readf_short(sound, frames.data(), static_cast<sf_count_t>(wanted));
        if (read <= 0) {
            break;
        }
        const std::size_t got = static_cast<std::size_t>(read);
        const std::size_t before = wave.samples.size();
        // Grown first, so that the mix writes straight into the new tail; a short read leaves old
        // frames in the buffer, hence first(got * channels).
        wave.samples.resize(before + got);
        MixDownToMono(std::span<const std::int16_t>(frames).first(got * channels), channels,
                      std::span<std::int16_t>(wave.samples).subspan(before));
    }
    sf_close(sound);
    if (wave.samples.empty()) {
        return std::nullopt;
    }
    return wave;
}

CEventSoundPlayer::CEventSoundPlayer(std::shared_ptr<IDeviceBackend> device) : m_device(std::move(device)) {}

CEventSoundPlayer::~CEventSoundPlayer()
{
    if (m_library) {
        m_library->Close();
    }
}

bool CEventSoundPlayer::OpenOutput(int outputSystem, int outputDriver)
{
    // Every system but JACK, the default -1 included, means ALSA, and driver -1 becomes 0.
    const int system = outputSystem == kOutputSystemJack ? kOutputSystemJack : kOutputSystemAlsa;
    const int driver = std::max(outputDriver, 0);
    if (m_library && m_library->IsInitialized() && system == m_outputSystem && driver == m_outputDriver) {
        return true;
    }
    if (!m_library) {
        if (!m_device) {
            m_device = std::make_shared<CPortAudioDevice>();
        }
        m_library = std::make_unique<CSoundLib>(m_device);
    }
    m_library->Close(); // another output was chosen since; the sound that played goes with it
    // Handles of the closed output must not reach StopChannel or FreeSample once the library is
    // open again.
    m_sample = kNoSample;
    m_channel = kNoChannel;
    // A driver that is no longer there falls back to the system's default one.
    if (!m_library->SetOutput(system) ||
        (!m_library->SetOutputDriver(driver) && !m_library->SetOutputDriver(0)) ||
        !m_library->Init(kMixRate, kSoftwareChannels, kInitKeepPlaying)) {
        m_library->Close();
        return false;
    }
    m_outputSystem = system;
    // Keeps the driver asked for, even when driver 0 was opened in its place: if driver 3 is gone,
    // the next sound for driver 3 still matches and does not reopen the output.
    m_outputDriver = driver;
    return true;
}

const WaveSound* CEventSoundPlayer::SoundOf(const std::filesystem::path& file)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    const std::filesystem::file_time_type written =
        error ? std::filesystem::file_time_type{} : std::filesystem::last_write_time(file, error);
    // Size and time were taken before the read, so a change made since shows up here. A failed
    // read leaves m_cached empty and is tried again next time.
    if (!error && m_cached && file == m_cachedFile && size == m_cachedSize && written == m_cachedWritten) {
        return &*m_cached;
    }
    m_cached = ReadWaveSound(file, kMaxSeconds);
    // Kept only when the file could be told apart from a later version of itself.
    m_cachedFile = error ? std::filesystem::path() : file;
    m_cachedSize = size;
    m_cachedWritten = written;
    return m_cached ? &*m_cached : nullptr;
}

bool CEventSoundPlayer::Play(const std::filesystem::path& file, int outputSystem, int outputDriver)
{
    if (file.empty()) {
        return false;
    }
    const WaveSound* wave = SoundOf(file);
    if (wave == nullptr || !OpenOutput(outputSystem, outputDriver)) {
        return false;
    }
    // Comes after both checks, so an unreadable file leaves the current sound playing.
    Stop();
    m_sample = m_library->LoadSample(wave->samples, wave->rate);
    if (m_sample == kNoSample) {
        return false;
    }
    // If no channel starts, the sample stays in m_sample and the next Stop frees it.
    m_channel = m_library->PlaySample(m_sample);
    return m_channel != kNoChannel;
}

void CEventSoundPlayer::Stop()
{
    if (!m_library) {
        return;
    }
    // The channel goes before the sample it plays; clearing both handles makes a second Stop
    // harmless.
    if (m_channel != kNoChannel) {
        m_library->StopChannel(m_channel);
        m_channel = kNoChannel;
    }
    if (m_sample != kNoSample) {
        m_library->FreeSample(m_sample);
        m_sample = kNoSample;
    }
}

bool CEventSoundPlayer::CloseIfIdle()
{
    if (!m_library || !m_library->IsInitialized()) {
        return true;
    }
    if (IsPlaying()) {
        return false;
    }
    // A sound that ran out by itself still has its sample loaded.
    Stop();
    m_library->Close();
    return true;
}

bool CEventSoundPlayer::IsPlaying() const
{
    return m_library && m_channel != kNoChannel && m_library->IsPlaying(m_channel);
}

} // namespace parlavox
