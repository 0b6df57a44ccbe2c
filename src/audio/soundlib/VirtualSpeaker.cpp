/*
 * Collects the virtual device's mixed output, either in a bounded memory store or in a WAVE file
 * written through libsndfile. The memory store may run past its bound between writes and is cut
 * back to it before Take hands it out. The file sink drops samples unless a successful Open came
 * first.
 */
#include "audio/soundlib/VirtualSpeaker.h"

#include <sndfile.h>

#include <algorithm>
#include <fstream>

namespace parlavox {

void CMemorySpeaker::Write(std::span<const std::int16_t> samples)
{
    m_samples.insert(m_samples.end(), samples.begin(), samples.end());
    // Drops the oldest in one go once the store has grown well past its bound, so that the
    // cost of dropping is spread over many writes.
    if (m_samples.size() > m_max + m_max / 4 + 4096) {
        // With a bound of 16000 this happens above 24096 samples and drops at least 8097 at once.
        Trim();
    }
}

void CMemorySpeaker::Trim()
{
    if (m_samples.size() > m_max) {
        m_samples.erase(m_samples.begin(), m_samples.end() - static_cast<std::ptrdiff_t>(m_max));
    }
}

std::vector<std::int16_t> CMemorySpeaker::Take()
{
    Trim();
    std::vector<std::int16_t> taken;
    taken.swap(m_samples);
    return taken;
}

bool CFileSpeaker::CanCreate(const std::string& path)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    return file.good();
}

SoundError CFileSpeaker::Open(int rate)
{
    // A second Open completes the file still open, whose handle would otherwise leak, and then
    // overwrites it at the same path.
    Close();
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    m_file = sf_open(m_path.c_str(), SFM_WRITE, &info);
    return m_file != nullptr ? SoundError::None : SoundError::FileBad;
}

void CFileSpeaker::Write(std::span<const std::int16_t> samples)
{
    if (m_file != nullptr) {
        sf_write_short(static_cast<SNDFILE*>(m_file), samples.data(),
                       static_cast<sf_count_t>(samples.size()));
    }
}

void CFileSpeaker::Close()
{
    if (m_file != nullptr) {
        sf_close(static_cast<SNDFILE*>(m_file));
        m_file = nullptr;
    }
}

} // namespace parlavox
