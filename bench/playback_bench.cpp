// CPU of one client hearing talking users: each user's packets go into its playback as they
// would arrive, and the stepped virtual device mixes every channel to 44100 Hz (the fill
// callbacks decode there). One iteration is one second of sound; the "core" counter is the CPU
// time of that second as a fraction of one core.

#include "audio/EncoderThread.h"
#include "audio/Playback.h"
#include "audio/SoundSystem.h"
#include "audio/opus/OpusEncoder.h"
#include "audio/soundlib/VirtualDevice.h"
#include "common/Clock.h"
#include <iostream>

#include "bench/BenchSignal.h"

#include <benchmark/benchmark.h>

#include <speex/speex.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace {

using namespace parlavox;

constexpr uint32_t kStepMs = 10;

using bench::ThreadCpuSeconds;

// The band argument that stands for Opus at 40 kbit/s in 20 ms frames (the quality is ignored).
constexpr int kOpusBand = 3;
constexpr int kOpusFrameMs = 20;

// Two seconds of voice-like packets (two tones and a little noise) at `rate`, cut into blocks of
// `samples` and encoded by `encode`; played in a loop.
template <class Encode>
std::vector<std::vector<uint8_t>> EncodedVoice(int rate, std::size_t samples, int seed, Encode encode)
{
    const std::size_t packets = static_cast<std::size_t>(2 * rate) / samples;
    std::vector<std::vector<uint8_t>> encoded;
    unsigned noise = 12345u + static_cast<unsigned>(seed);
    std::vector<int16_t> block(samples);
    for (std::size_t p = 0; p < packets; ++p) {
        for (std::size_t i = 0; i < samples; ++i) {
            const double t = static_cast<double>(p * samples + i) / rate;
            noise = noise * 1103515245u + 12345u;
            block[i] =
                static_cast<int16_t>(6000.0 * std::sin(2.0 * std::numbers::pi * (180.0 + 20.0 * seed) * t) +
                                     3000.0 * std::sin(2.0 * std::numbers::pi * 1370.0 * t) +
                                     static_cast<double>((noise >> 16) % 1000) - 500.0);
        }
        encoded.push_back(encode(block));
    }
    return encoded;
}

// Of a Speex band mode and quality.
std::vector<std::vector<uint8_t>> EncodedVoice(CEncoderThread& encoder, int seed)
{
    return EncodedVoice(encoder.GetSampleRate(), static_cast<std::size_t>(encoder.GetSamplesPerPacket()),
                        seed, [&](const std::vector<int16_t>& block) { return encoder.EncodeBlock(block); });
}

// Of Opus at 40 kbit/s in 20 ms frames.
std::vector<std::vector<uint8_t>> EncodedOpusVoice(int seed)
{
    std::unique_ptr<COpusEncoder> encoder = std::move(*COpusEncoder::Create({40000, kOpusFrameMs}));
    return EncodedVoice(kOpusSampleRate, static_cast<std::size_t>(encoder->FrameSamples()), seed,
                        [&](const std::vector<int16_t>& block) {
                            const Result<std::span<const uint8_t>> packet = encoder->Encode(block);
                            return std::vector<uint8_t>(packet->begin(), packet->end());
                        });
}

// A client's sound system on the stepped virtual device with `talkers` playbacks.
class CListener {
public:
    CListener(int talkers, int bandMode, int quality)
        : m_device(std::make_shared<CVirtualDevice>(CVirtualDevice::Clock::Stepped)),
          m_sound(SoundSystemConfig{}, m_device), m_encoder(nullptr, bandMode, quality)
    {
        m_device->UseNoSpeaker();
        const Result<void> opened = m_sound.Init();
        if (!opened) {
            std::cerr << opened.GetFailure().message << "\n";
        }
        m_ok = static_cast<bool>(opened);
        m_sound.SetMasterVolume(255);
        const bool opus = bandMode == kOpusBand;
        for (int i = 0; m_ok && i < talkers; ++i) {
            Result<std::unique_ptr<CPlayback>> playback =
                opus ? CPlayback::CreateOpus(i + 1, kOpusFrameMs, m_sound, m_clock, &m_notices)
                     : CPlayback::Create(i + 1, bandMode, m_encoder.GetFrameSize(),
                                         m_encoder.GetEncodedFrameSize(), m_encoder.GetFramesPerPacket(),
                                         m_sound, m_clock, &m_notices);
            m_ok = static_cast<bool>(playback);
            if (!playback) {
                std::cerr << playback.GetFailure().message << "\n";
                break;
            }
            m_playbacks.push_back(std::move(playback).Value());
            m_voices.push_back(opus ? EncodedOpusVoice(i) : EncodedVoice(m_encoder, i));
        }
        m_packetMs = opus ? kOpusFrameMs : static_cast<uint32_t>(m_encoder.GetPacketDurationMs());
    }
    bool IsReady() const { return m_ok; }

    // One second of sound: every talker's packets arrive on time (one packet ahead, so that
    // nobody runs dry), the device steps 10 ms at a time (two of its 5 ms blocks).
    void PlayOneSecond(bool talking)
    {
        for (uint32_t ms = 0; ms < 1000; ms += kStepMs) {
            while (talking && m_sentMs <= m_elapsedMs + m_packetMs) {
                for (std::size_t i = 0; i < m_playbacks.size(); ++i) {
                    const auto& voice = m_voices[i];
                    m_playbacks[i]->StorePacket(m_next, voice[m_next % voice.size()]);
                }
                ++m_next;
                m_sentMs += m_packetMs;
            }
            m_clock.Advance(kStepMs);
            m_device->Advance(kStepMs);
            m_elapsedMs += kStepMs;
        }
        if (!talking) {
            m_sentMs = m_elapsedMs;
        }
    }
    int Lost() const
    {
        int lost = 0;
        for (const auto& playback : m_playbacks) {
            lost += playback->GetLost();
        }
        return lost;
    }

private:
    std::shared_ptr<CVirtualDevice> m_device;
    CSoundSystem m_sound;
    CEncoderThread m_encoder;
    CManualClock m_clock{1000};
    CNullNoticeSink m_notices;
    std::vector<std::unique_ptr<CPlayback>> m_playbacks;
    std::vector<std::vector<std::vector<uint8_t>>> m_voices;
    bool m_ok = false;
    uint32_t m_packetMs = 0;
    uint32_t m_elapsedMs = 0;
    uint32_t m_sentMs = 0;
    uint16_t m_next = 0;
};

// range(0): talkers, range(1): band mode (kOpusBand: Opus), range(2): quality, range(3): 1 talking, 0 silent
// (their streams paused: the mixer's own cost).
void Listen(benchmark::State& state)
{
    const bool talking = state.range(3) != 0;
    CListener listener(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                       static_cast<int>(state.range(2)));
    if (!listener.IsReady()) {
        state.SkipWithError("no sound system or playback");
        return;
    }
    listener.PlayOneSecond(talking); // streams running and rates settled
    double cpu = 0.0;
    for (auto _ : state) {
        const double before = ThreadCpuSeconds();
        listener.PlayOneSecond(talking);
        cpu += ThreadCpuSeconds() - before;
    }
    state.counters["core"] = cpu / static_cast<double>(state.iterations()); // per second of sound
    state.counters["lost"] = listener.Lost();
}

// The decoding share alone: the same packets through bare libspeex decoders, one second of
// every talker's packets per iteration.
void DecodeOnly(benchmark::State& state)
{
    const auto talkers = static_cast<std::size_t>(state.range(0));
    CEncoderThread encoder(nullptr, static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    const int frameSize = encoder.GetFrameSize();
    const int encodedFrameSize = encoder.GetEncodedFrameSize();
    const int packetsPerSecond = 1000 / encoder.GetPacketDurationMs();
    std::vector<void*> decoders;
    std::vector<SpeexBits> bits(talkers);
    std::vector<std::vector<std::vector<uint8_t>>> voices;
    for (std::size_t i = 0; i < talkers; ++i) {
        decoders.push_back(speex_decoder_init(speex_lib_get_mode(encoder.GetBandMode())));
        speex_bits_init(&bits[i]);
        voices.push_back(EncodedVoice(encoder, static_cast<int>(i)));
    }
    std::vector<int16_t> out(static_cast<std::size_t>(encoder.GetSamplesPerPacket()));
    std::size_t next = 0;
    double cpu = 0.0;
    for (auto _ : state) {
        const double before = ThreadCpuSeconds();
        for (int p = 0; p < packetsPerSecond; ++p, ++next) {
            for (std::size_t i = 0; i < talkers; ++i) {
                const std::vector<uint8_t>& packet = voices[i][next % voices[i].size()];
                for (int f = 0; f < encoder.GetFramesPerPacket(); ++f) {
                    speex_bits_read_from(&bits[i],
                                         reinterpret_cast<const char*>(packet.data()) + f * encodedFrameSize,
                                         encodedFrameSize);
                    speex_decode_int(decoders[i], &bits[i], out.data() + f * frameSize);
                }
            }
        }
        benchmark::DoNotOptimize(out.data());
        cpu += ThreadCpuSeconds() - before;
    }
    state.counters["core"] = cpu / static_cast<double>(state.iterations());
    for (std::size_t i = 0; i < talkers; ++i) {
        speex_bits_destroy(&bits[i]);
        speex_decoder_destroy(decoders[i]);
    }
}

} // namespace

BENCHMARK(DecodeOnly)
    ->ArgNames({"talkers", "band", "quality"})
    ->Args({10, BAND_WIDE, 4})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(Listen)
    ->ArgNames({"talkers", "band", "quality", "talking"})
    ->Args({10, BAND_WIDE, 4, 1})
    ->Args({10, BAND_WIDE, 4, 0})
    ->Args({1, BAND_WIDE, 4, 1})
    ->Args({10, BAND_NARROW, 4, 1})
    ->Args({10, BAND_ULTRA, 4, 1})
    ->Args({32, BAND_WIDE, 8, 1})
    ->Args({1, kOpusBand, 0, 1})
    ->Args({10, kOpusBand, 0, 1})
    ->Args({32, kOpusBand, 0, 1})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
