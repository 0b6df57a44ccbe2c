#pragma once

// A rig for the per-user playback: a sound system on the stepped virtual device with a memory
// speaker, a manual clock that moves with the device, and real Speex packets of a tone.

#include "audio/EncoderThread.h"
#include "audio/Playback.h"
#include "common/Clock.h"
#include "EncoderSupport.h"
#include "SoundSystemSupport.h"
#include "support/FailureText.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace parlavox::test {

// Codec figures as a sender of that band mode and quality announces them.
struct SenderFigures {
    int bandMode = BAND_NARROW;
    int frameSize = 0;
    int encodedFrameSize = 0;
    int framesPerPacket = 0;
    int samplesPerPacket = 0;
    int sampleRate = 0;
};

inline SenderFigures FiguresOf(const CEncoderThread& encoder)
{
    return {encoder.GetBandMode(),        encoder.GetFrameSize(),        encoder.GetEncodedFrameSize(),
            encoder.GetFramesPerPacket(), encoder.GetSamplesPerPacket(), encoder.GetSampleRate()};
}

// Encodes packets of a 440 Hz tone, as another user's client would send them.
class CVoiceSender {
public:
    CVoiceSender(int bandMode, int quality)
        : m_encoder(nullptr, bandMode, quality), m_figures(FiguresOf(m_encoder))
    {
    }
    const SenderFigures& Figures() const { return m_figures; }

    // The next packet of the tone (each one continues the one before).
    std::vector<uint8_t> NextPacket()
    {
        const auto samples = static_cast<std::size_t>(m_figures.samplesPerPacket);
        const std::vector<int16_t> block = Tone(samples, 440.0, m_figures.sampleRate, 8000.0, m_position);
        m_position += samples;
        return m_encoder.EncodeBlock(block);
    }
    // A packet of silence (the tone goes on after it where it stopped).
    std::vector<uint8_t> QuietPacket()
    {
        return m_encoder.EncodeBlock(std::vector<int16_t>(static_cast<std::size_t>(m_figures.samplesPerPacket)));
    }

private:
    CEncoderThread m_encoder;
    SenderFigures m_figures;
    std::size_t m_position = 0;
};

constexpr int32_t kTalkerId = 7;

// Names the rows of a table of cases by their `name`.
template <class Case> std::string CaseName(const testing::TestParamInfo<Case>& row)
{
    return row.param.name;
}

// A stretch of sound: start and length in milliseconds.
struct SoundRun {
    int startMs;
    int lengthMs;
};

// The stretches of `samples` (at `rate` Hz) whose 5 ms windows are louder than `threshold`
// RMS, for telling played voice from silence in what the speaker got.
inline std::vector<SoundRun> LoudRuns(const std::vector<int16_t>& samples, int rate, double threshold = 300.0)
{
    constexpr int kWindowMs = 5;
    const auto window = static_cast<std::size_t>(rate * kWindowMs / 1000);
    std::vector<SoundRun> runs;
    bool inRun = false;
    for (std::size_t start = 0; start + window <= samples.size(); start += window) {
        const bool loud = Rms(std::span<const int16_t>(samples.data() + start, window)) > threshold;
        const int ms = static_cast<int>(start / window) * kWindowMs;
        if (loud && !inRun) {
            runs.push_back({ms, 0});
        }
        if (loud) {
            runs.back().lengthMs = ms + kWindowMs - runs.back().startMs;
        }
        inRun = loud;
    }
    return runs;
}

// A sound system at master volume 255 on the stepped virtual device, the clock, the notices.
class PlaybackTest : public testing::Test {
protected:
    explicit PlaybackTest(int softwareChannels = 32)
        : rig(SoundSystemConfig{16000, 2000, 1, 0, 0, softwareChannels})
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(rig.sound->Init());
        rig.sound->SetMasterVolume(255);
        rig.device->UseMemorySpeaker();
    }

    Result<std::unique_ptr<CPlayback>> Start(const SenderFigures& f)
    {
        return CPlayback::Create(kTalkerId, f.bandMode, f.frameSize, f.encodedFrameSize, f.framesPerPacket,
                                 *rig.sound, clock, &rig.notices);
    }

    // Moves the clock and the device on by `ms` in steps of at most 10 ms.
    void Step(uint32_t ms)
    {
        while (ms > 0) {
            const uint32_t step = std::min<uint32_t>(ms, 10);
            clock.Advance(step);
            rig.device->Advance(step);
            ms -= step;
        }
    }

    // Steps 10 ms at a time until `done` holds; false when it still does not after `limitMs`.
    bool StepUntil(const std::function<bool()>& done, uint32_t limitMs = 20000)
    {
        for (uint32_t waited = 0; !done(); waited += 10) {
            if (waited >= limitMs) {
                return false;
            }
            Step(10);
        }
        return true;
    }

    CSoundLib& Library() { return rig.sound->Library(); }

    SoundRig rig;
    CManualClock clock{1000};
};

} // namespace parlavox::test
