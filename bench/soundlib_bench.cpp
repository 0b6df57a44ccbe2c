// The cost of the software mixer: N pull streams of voice (8000, 16000 and 32000 Hz, one
// packet per fill as the per-user playback asks) mixed at 44100 Hz, 10 ms per iteration through
// the library and the stepped virtual device. With rate changes, every stream moves its
// frequency by 50 Hz inside its fill callback on every fourth call, within +-500 Hz, as the
// playback's rate control does at its fastest.
//
// Counters: core_percent is the time spent per 10 ms of sound, as a percentage of 10 ms on
// one core; heap_growth_bytes is what the heap grew by while mixing (0: the hot path does not
// allocate).

#include "audio/soundlib/SoundLib.h"
#include "audio/soundlib/VirtualDevice.h"

#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

#include <malloc.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace parlavox {
namespace {

constexpr int kMixRate = 44100;
constexpr std::uint32_t kBlockMs = 10;

// One stream: a tone, filled from a table, with the rate control's nudges.
struct CVoiceStream {
    CSoundLib* lib = nullptr;
    ChannelHandle channel = kNoChannel;
    int nominal = 0;
    bool nudge = false;
    int calls = 0;
    int direction = 50;
    std::vector<std::int16_t> tone;
    std::size_t phase = 0;

    static bool Fill(void* user, std::span<std::int16_t> buffer)
    {
        auto& self = *static_cast<CVoiceStream*>(user);
        for (std::int16_t& s : buffer) {
            s = self.tone[self.phase];
            if (++self.phase == self.tone.size()) {
                self.phase = 0;
            }
        }
        if (self.nudge && ++self.calls % 4 == 0) {
            const int f = self.lib->GetFrequency(self.channel);
            if (f + self.direction > self.nominal + 500 || f + self.direction < self.nominal - 500) {
                self.direction = -self.direction;
            }
            self.lib->SetFrequency(self.channel, f + self.direction);
        }
        return true;
    }
};

void MixStreams(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const bool nudge = state.range(1) != 0;
    auto device = std::make_shared<CVirtualDevice>();
    device->UseNoSpeaker();
    CSoundLib lib(device);
    if (!lib.Init(kMixRate, 32, kInitKeepPlaying)) {
        state.SkipWithError("Init failed");
        return;
    }
    // Band modes in turn, with the samples per packet of a typical quality of each.
    struct Band {
        int rate;
        std::size_t packet;
    };
    const Band bands[] = {{8000, 960}, {16000, 1280}, {32000, 640}};
    std::vector<std::unique_ptr<CVoiceStream>> streams;
    for (int i = 0; i < count; ++i) {
        const Band& band = bands[i % 3];
        auto stream = std::make_unique<CVoiceStream>();
        stream->lib = &lib;
        stream->nominal = band.rate;
        stream->nudge = nudge;
        stream->direction = i % 2 == 0 ? 50 : -50;
        const double hz = 200.0 + 37.0 * i;
        stream->tone.resize(static_cast<std::size_t>(band.rate)); // one second of tone
        for (std::size_t k = 0; k < stream->tone.size(); ++k) {
            stream->tone[k] = static_cast<std::int16_t>(
                std::lround(1000.0 * std::sin(2.0 * std::numbers::pi * hz * k / band.rate)));
        }
        const StreamId id = lib.CreateStream(&CVoiceStream::Fill, band.packet, band.rate, stream.get());
        stream->channel = lib.PlayStream(id, false);
        if (stream->channel == kNoChannel) {
            state.SkipWithError("no channel");
            return;
        }
        streams.push_back(std::move(stream));
    }
    device->Advance(1000); // warm up: every stream has filled and changed rate

    const std::size_t heapBefore = mallinfo2().uordblks;
    for (auto _ : state) {
        device->Advance(kBlockMs);
    }
    const std::size_t heapAfter = mallinfo2().uordblks;

    const double soundSeconds = static_cast<double>(state.iterations()) * kBlockMs / 1000.0;
    state.counters["core_percent"] =
        benchmark::Counter(soundSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["heap_growth_bytes"] = static_cast<double>(heapAfter - heapBefore);
    lib.Close();
}

// For scale on a busy machine: the same 32 voice streams resampled straight to 44100 Hz by bare
// Speex resamplers (quality 3, the rate moving by 50 Hz every fourth packet), with nothing else
// around them: what one resampler per channel at the mixing rate would cost.
void BareSpeexPerChannel(benchmark::State& state)
{
    const int quality = static_cast<int>(state.range(0));
    constexpr int kCount = 32;
    const int rates[] = {8000, 16000, 32000};
    std::vector<SpeexResamplerState*> resamplers;
    std::vector<int> frequency;
    for (int i = 0; i < kCount; ++i) {
        int error = 0;
        resamplers.push_back(speex_resampler_init(1, rates[i % 3], kMixRate, quality, &error));
        frequency.push_back(rates[i % 3]);
    }
    std::vector<float> in(2048, 1000.0f);
    std::vector<float> out(441);
    std::vector<float> mix(441);
    std::int64_t blocks = 0;
    for (auto _ : state) {
        std::fill(mix.begin(), mix.end(), 0.0f);
        for (int i = 0; i < kCount; ++i) {
            if (blocks % 8 == i % 8) { // about every fourth packet of each stream
                frequency[i] += (blocks / 8) % 20 < 10 ? 50 : -50;
                speex_resampler_set_rate(resamplers[i], static_cast<spx_uint32_t>(frequency[i]), kMixRate);
            }
            spx_uint32_t inLen = static_cast<spx_uint32_t>(in.size());
            spx_uint32_t outLen = static_cast<spx_uint32_t>(out.size());
            speex_resampler_process_float(resamplers[i], 0, in.data(), &inLen, out.data(), &outLen);
            for (std::size_t k = 0; k < outLen; ++k) {
                mix[k] += out[k];
            }
        }
        benchmark::DoNotOptimize(mix.data());
        ++blocks;
    }
    const double soundSeconds = static_cast<double>(state.iterations()) * kBlockMs / 1000.0;
    state.counters["core_percent"] =
        benchmark::Counter(soundSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (SpeexResamplerState* resampler : resamplers) {
        speex_resampler_destroy(resampler);
    }
}

BENCHMARK(BareSpeexPerChannel)->ArgName("quality")->Arg(3)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK(MixStreams)
    ->ArgNames({"streams", "rate_changes"})
    ->Args({32, 1})
    ->Args({32, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace parlavox
