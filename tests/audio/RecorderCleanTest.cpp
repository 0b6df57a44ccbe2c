// The recorder's cleaning with the real mixer: what the mixer plays and comes back into the
// microphone through a room is taken out before the encoder, and the gate measures the
// cleaned blocks.

#include "SoundSystemSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>

namespace parlavox {
namespace {

using test::CKeptBlocks;
using test::SoundRig;

constexpr int kRate = 16000;
constexpr int kBlock = 640; // 40 ms

// Voice-like far-end sound: 200 ms bursts of two tones at changing pitches with 100 ms gaps.
std::vector<int16_t> FarVoice(std::size_t count)
{
    std::vector<int16_t> samples(count, 0);
    std::mt19937 random(4);
    std::uniform_real_distribution<double> pitch(250.0, 1500.0);
    const std::size_t burst = kRate / 5;
    for (std::size_t at = 0; at + burst <= count; at += burst + kRate / 10) {
        const double a = pitch(random);
        const double b = pitch(random);
        for (std::size_t i = 0; i < burst; ++i) {
            const double t = static_cast<double>(i) / kRate;
            samples[at + i] = static_cast<int16_t>(
                5000.0 * (std::sin(2 * std::numbers::pi * a * t) + std::sin(2 * std::numbers::pi * b * t)));
        }
    }
    return samples;
}

// The energy of what reached the encoder from `fromSeconds` on, when the mixer plays the far
// voice and the microphone hears it back 60 ms later at half the level.
double EchoEnergyAtTheEncoder(CaptureCleaning cleaning, double fromSeconds)
{
    SoundSystemConfig config;
    config.sampleRate = kRate;
    config.blockSize = kBlock;
    config.cleaning = cleaning;
    SoundRig rig(config);
    const std::vector<int16_t> far = FarVoice(static_cast<std::size_t>(kRate) * 6);
    auto heard = std::make_shared<std::size_t>(0);
    const std::size_t delay = kRate * 60 / 1000;
    rig.device->UseMicrophoneGenerator([far, heard, delay](std::span<int16_t> out, int) {
        for (int16_t& sample : out) {
            const std::size_t n = (*heard)++;
            sample =
                n >= delay && n - delay < far.size() ? static_cast<int16_t>(far[n - delay] / 2) : int16_t{0};
        }
    });
    CKeptBlocks kept;
    EXPECT_TRUE(rig.sound->Init());
    rig.sound->SetEncoderLink(&kept);
    rig.sound->StartTransmit();
    EXPECT_TRUE(rig.sound->StartRecording());
    CSoundLib& library = rig.sound->Library();
    const SampleId sample = library.LoadSample(far, kRate);
    EXPECT_NE(library.PlaySample(sample), kNoChannel);
    for (int ms = 0; ms < 6000; ms += 40) {
        rig.Step(40);
    }
    rig.sound->SetEncoderLink(nullptr);
    rig.sound->StopRecording();
    double sum = 0.0;
    const auto skip = static_cast<std::size_t>(fromSeconds * kRate / kBlock);
    for (std::size_t b = skip; b < kept.m_blocks.size(); ++b) {
        for (const int16_t s : kept.m_blocks[b]) {
            sum += static_cast<double>(s) * s;
        }
    }
    return sum;
}

TEST(RecorderClean, TheMixersSoundComingBackThroughTheRoomIsCancelledBeforeTheEncoder)
{
    const double raw = EchoEnergyAtTheEncoder(CaptureCleaning::Off(), 2.0);
    const double noiseOnly = EchoEnergyAtTheEncoder(CaptureCleaning{true, false, false}, 2.0);
    const double cancelled = EchoEnergyAtTheEncoder(CaptureCleaning{}, 2.0);
    ASSERT_GT(raw, 0.0);
    // The suppressor alone leaves the voice-like echo; the canceller takes 20 dB and more.
    EXPECT_GT(noiseOnly, raw / 10.0);
    EXPECT_LT(cancelled, raw / 100.0);
}

TEST(RecorderClean, TheGateMeasuresTheCleanedBlocks)
{
    for (const bool clean : {false, true}) {
        SoundSystemConfig config;
        config.sampleRate = kRate;
        config.blockSize = kBlock;
        config.cleaning = clean ? CaptureCleaning{} : CaptureCleaning::Off();
        SoundRig rig(config);
        // A loud fan: level about 12, above the default voice level of 10.
        auto random = std::make_shared<std::mt19937>(5);
        rig.device->UseMicrophoneGenerator([random](std::span<int16_t> out, int) {
            std::normal_distribution<double> normal(0.0, 3900.0 * std::sqrt(std::numbers::pi / 2.0));
            for (int16_t& sample : out) {
                sample = static_cast<int16_t>(std::clamp(normal(*random), -32767.0, 32767.0));
            }
        });
        ASSERT_TRUE(rig.sound->Init());
        rig.sound->SetVoiceLevel(10);
        rig.sound->EnableVoiceActivation(true);
        EXPECT_TRUE(rig.sound->StartRecording());
        bool opened = false;
        for (int ms = 0; ms < 4000; ms += 40) {
            rig.Step(40);
            opened = opened || rig.sound->IsVoiceActive();
        }
        rig.sound->StopRecording();
        EXPECT_EQ(opened, !clean) << "cleaning " << clean;
    }
}

} // namespace
} // namespace parlavox
