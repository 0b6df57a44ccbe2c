#pragma once

// Helpers of the sound library tests: a library on a stepped virtual device, signals, and
// measurements of what comes out.

#include "audio/soundlib/SoundLib.h"
#include "audio/soundlib/VirtualDevice.h"
#include "support/PollUntil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace parlavox::test {

// A sine tone of `count` samples.
inline std::vector<std::int16_t> MakeTone(std::size_t count, double hz, int rate, double amplitude = 12000.0)
{
    std::vector<std::int16_t> tone(count);
    for (std::size_t i = 0; i < count; ++i) {
        tone[i] = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / rate)));
    }
    return tone;
}

// The frequency of a tone, from its rising zero crossings (interpolated between samples). A
// crossing counts only after the signal was below -`floor`, so that faint filter ringing
// around silence is not taken for the tone.
inline double MeasureFrequency(std::span<const std::int16_t> samples, int rate, int floor = 500)
{
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    bool armed = false;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        armed = armed || samples[i - 1] < -floor;
        if (armed && samples[i - 1] < 0 && samples[i] >= 0) {
            armed = false;
            const double a = samples[i - 1];
            const double b = samples[i];
            const double at = static_cast<double>(i - 1) + (-a) / (b - a);
            if (first < 0) {
                first = at;
            } else {
                ++crossings;
            }
            last = at;
        }
    }
    return crossings > 0 ? crossings * rate / (last - first) : 0.0;
}

inline double Rms(std::span<const std::int16_t> samples)
{
    double sum = 0.0;
    for (const std::int16_t s : samples) {
        sum += static_cast<double>(s) * s;
    }
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

inline int MaxAbs(std::span<const std::int16_t> samples)
{
    int peak = 0;
    for (const std::int16_t s : samples) {
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    }
    return peak;
}

// A part of a vector, for the measurements.
inline std::span<const std::int16_t> Part(const std::vector<std::int16_t>& samples, std::size_t from,
                                          std::size_t count)
{
    from = std::min(from, samples.size());
    return std::span<const std::int16_t>(samples).subspan(from, std::min(count, samples.size() - from));
}

// A library at 44100 Hz on a stepped virtual device with a memory speaker.
class SoundLibTest : public ::testing::Test {
protected:
    static constexpr int kMixRate = 44100;

    void SetUp() override { ASSERT_TRUE(m_lib.Init(kMixRate, Channels(), kInitKeepPlaying)); }
    virtual int Channels() const { return 8; }

    // Advances the clock and returns what the speaker got meanwhile.
    std::vector<std::int16_t> Play(std::uint32_t ms)
    {
        m_device->Advance(ms);
        return m_device->TakeSpeakerSamples();
    }

    std::shared_ptr<CVirtualDevice> m_device = std::make_shared<CVirtualDevice>();
    CSoundLib m_lib{m_device};
};

// A folder of its own under the system's temporary folder, removed afterwards.
class CTempFolder {
public:
    CTempFolder()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_path = std::filesystem::temp_directory_path() /
                 ("parlavox-soundlib-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_path);
    }
    ~CTempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

} // namespace parlavox::test
