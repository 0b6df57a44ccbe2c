/*
 * Produces the virtual device's microphone samples from a generator, from samples in memory or
 * from a sound file. Memory and file sources share one path: Read takes samples from a block,
 * Refill loads that block through ReadSource and, when looping, Rewind, and a resampler sits
 * between them when the rates differ. Read fills the whole output, with zeros once the source has
 * run out. The read positions have no lock here; the device calls Read while holding its
 * m_micMutex.
 */
#include "audio/soundlib/VirtualMicrophone.h"

#include "audio/soundlib/MonoMix.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <system_error>

namespace parlavox {

namespace {

constexpr int kMicrophoneQuality = 5;

SNDFILE* AsFile(void* file)
{
    return static_cast<SNDFILE*>(file);
}

} // namespace

MicrophoneGenerator MakeToneGenerator(double hz, int amplitude)
{
    // The phase lives in the returned closure, so the wave runs on without a jump from one block
    // to the next. At 1000 Hz and a rate of 48000 a step is 1/48 of a turn, so a cycle takes 48
    // samples.
    double phase = 0.0;
    const double level = std::clamp(amplitude, 0, 32767);
    return [phase, hz, level](std::span<std::int16_t> out, int rate) mutable {
        const double step = 2.0 * std::numbers::pi * hz / rate;
        for (std::int16_t& sample : out) {
            sample = static_cast<std::int16_t>(std::lround(level * std::sin(phase)));
            phase = std::fmod(phase + step, 2.0 * std::numbers::pi);
        }
    };
}

void CGeneratorMicrophone::Read(std::span<std::int16_t> out, int rate)
{
    if (m_generator) {
        m_generator(out, rate);
    } else {
        std::fill(out.begin(), out.end(), std::int16_t{0});
    }
}

bool CResampledMicrophone::Refill()
{
    m_blockPos = 0;
    m_blockFill = m_ended ? 0 : ReadSource(m_block);
    // Rewinds at most once per refill: a source that is still empty after it counts as ended, so
    // looping cannot spin here.
    if (m_blockFill == 0 && !m_ended && m_loop && Rewind()) {
        m_blockFill = ReadSource(m_block);
    }
    // The end is final: m_ended keeps ReadSource from being called again, and the drain length is
    // set only this once.
    if (m_blockFill == 0 && !m_ended) {
        m_ended = true;
        m_drainLeft = m_resampler != nullptr ? m_resampler->InputLatency() : 0;
    }
    if (m_blockFill == 0 && m_drainLeft > 0) {
        // Zeros behind the end, so that the resampler plays out what it still holds.
        m_blockFill = std::min(m_block.size(), static_cast<std::size_t>(m_drainLeft));
        m_drainLeft -= static_cast<int>(m_blockFill);
        std::fill_n(m_block.begin(), m_blockFill, std::int16_t{0});
    }
    return m_blockFill > 0;
}

void CResampledMicrophone::Read(std::span<std::int16_t> out, int rate)
{
    // The resampler is kept between calls because it holds samples across blocks; only a changed
    // output rate replaces it.
    if (m_sourceRate != rate && (m_resampler == nullptr || m_resampler->OutRate() != rate)) {
        m_resampler = std::make_unique<CResampler>(m_sourceRate, rate, kMicrophoneQuality);
    }
    std::size_t produced = 0;
    while (produced < out.size()) {
        if (m_blockPos >= m_blockFill && !Refill()) {
            break;
        }
        // Process takes both counts as limits and returns in them what it really used and wrote.
        std::size_t consumed = m_blockFill - m_blockPos;
        std::size_t written = out.size() - produced;
        if (m_sourceRate == rate) {
            consumed = written = std::min(consumed, written);
            std::copy_n(m_block.begin() + static_cast<std::ptrdiff_t>(m_blockPos), consumed,
                        out.begin() + static_cast<std::ptrdiff_t>(produced));
        } else {
            m_resampler->Process(m_block.data() + m_blockPos, consumed, out.data() + produced, written);
            // Without progress on either side the loop would never finish.
            if (consumed == 0 && written == 0) {
                break;
            }
        }
        m_blockPos += consumed;
        produced += written;
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(produced), out.end(), std::int16_t{0});
}

CMemoryMicrophone::CMemoryMicrophone(std::vector<std::int16_t> samples, int rate, bool loop)
    : CResampledMicrophone(rate, loop), m_samples(std::move(samples))
{
}

std::size_t CMemoryMicrophone::ReadSource(std::span<std::int16_t> out)
{
    // m_next never passes the size, so the subtraction cannot wrap.
    const std::size_t count = std::min(out.size(), m_samples.size() - m_next);
    std::copy_n(m_samples.begin() + static_cast<std::ptrdiff_t>(m_next), count, out.begin());
    m_next += count;
    return count;
}

bool CMemoryMicrophone::Rewind()
{
    m_next = 0;
    return !m_samples.empty();
}

std::unique_ptr<CFileMicrophone> CFileMicrophone::Open(const std::string& path, bool loop, SoundError& error)
{
    std::error_code ignored;
    // The error_code overload does not throw; a directory also ends up as FileNotFound.
    if (!std::filesystem::is_regular_file(path, ignored)) {
        error = SoundError::FileNotFound;
        return nullptr;
    }
    SF_INFO info{};
    SNDFILE* const file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        error =
            sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT ? SoundError::FileFormat : SoundError::FileBad;
        return nullptr;
    }
    if (info.channels < 1 || info.samplerate < 1 || info.samplerate > 1000000) {
        sf_close(file);
        error = SoundError::FileFormat;
        return nullptr;
    }
    error = SoundError::None;
    // The microphone owns the handle from here on and closes it in its destructor.
    return std::make_unique<CFileMicrophone>(file, info.samplerate, info.channels, loop);
}

CFileMicrophone::CFileMicrophone(void* file, int rate, int channels, bool loop)
    : CResampledMicrophone(rate, loop), m_file(file), m_channels(channels)
{
}

CFileMicrophone::~CFileMicrophone()
{
    sf_close(AsFile(m_file));
}

std::size_t CFileMicrophone::ReadSource(std::span<std::int16_t> out)
{
    if (m_channels == 1) {
        const sf_count_t read =
            sf_readf_short(AsFile(m_file), out.data(), static_cast<sf_count_t>(out.size()));
        return read > 0 ? static_cast<std::size_t>(read) : 0;
    }
    const std::size_t channels = static_cast<std::size_t>(m_channels);
    // libsndfile counts frames here, not samples: 100 stereo frames need room for 200 values.
    m_frames.resize(out.size() * channels);
    const sf_count_t read =
        sf_readf_short(AsFile(m_file), m_frames.data(), static_cast<sf_count_t>(out.size()));
    // A read error gives 0 frames, which Refill treats as the end of the file.
    const std::size_t frames = read > 0 ? static_cast<std::size_t>(read) : 0;
    MixDownToMono(std::span<const std::int16_t>(m_frames).first(frames * channels), channels, out);
    return frames;
}

bool CFileMicrophone::Rewind()
{
    return sf_seek(AsFile(m_file), 0, SEEK_SET) == 0;
}

} // namespace parlavox
