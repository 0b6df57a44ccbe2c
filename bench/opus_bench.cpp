// CPU of one Opus talker at 48 kHz: one iteration is one second of sound (50 packets of 20 ms or
// 100 of 10 ms) through the encoder or the decoder; the "core" counter is the CPU time of that
// second as a fraction of one core. The decoder rows also decode every packet as the FEC copy of
// the one before it, and conceal, to show what a lost packet costs.

#include "audio/opus/OpusDecoder.h"
#include "audio/opus/OpusEncoder.h"

#include "bench/BenchSignal.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace parlavox;

using bench::ThreadCpuSeconds;

OpusEncoderSettings SettingsOf(const benchmark::State& state)
{
    OpusEncoderSettings settings;
    settings.bitrate = static_cast<int>(state.range(0));
    settings.frameMs = static_cast<int>(state.range(1));
    settings.application = state.range(2) != 0 ? OpusApplication::Music : OpusApplication::Voice;
    return settings;
}

std::vector<std::vector<uint8_t>> Encoded(const OpusEncoderSettings& settings)
{
    std::unique_ptr<COpusEncoder> encoder = std::move(*COpusEncoder::Create(settings));
    const std::vector<int16_t> signal = bench::VoiceLikeSignal(kOpusSampleRate, 1);
    const auto frame = static_cast<std::size_t>(encoder->FrameSamples());
    std::vector<std::vector<uint8_t>> packets;
    for (std::size_t at = 0; at + frame <= signal.size(); at += frame) {
        const Result<std::span<const uint8_t>> packet = encoder->Encode({signal.data() + at, frame});
        packets.emplace_back(packet->begin(), packet->end());
    }
    return packets;
}

// range(0): bitrate, range(1): frame ms, range(2): 1 music, 0 voice.
void EncodeOneSecond(benchmark::State& state)
{
    Result<std::unique_ptr<COpusEncoder>> encoder = COpusEncoder::Create(SettingsOf(state));
    if (!encoder) {
        state.SkipWithError(encoder.GetFailure().message.c_str());
        return;
    }
    const std::vector<int16_t> signal = bench::VoiceLikeSignal(kOpusSampleRate, 1);
    const auto frame = static_cast<std::size_t>((*encoder)->FrameSamples());
    double cpu = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const double before = ThreadCpuSeconds();
        for (std::size_t at = 0; at + frame <= signal.size(); at += frame) {
            const Result<std::span<const uint8_t>> packet = (*encoder)->Encode({signal.data() + at, frame});
            bytes += packet->size();
            benchmark::DoNotOptimize(packet->data());
        }
        cpu += ThreadCpuSeconds() - before;
    }
    state.counters["core"] = cpu / static_cast<double>(state.iterations());
    state.counters["bytes/s"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

// range(3): 0 every packet decoded, 1 every packet decoded from the next one's FEC, 2 concealed.
void DecodeOneSecond(benchmark::State& state)
{
    const OpusEncoderSettings settings = SettingsOf(state);
    const std::vector<std::vector<uint8_t>> packets = Encoded(settings);
    std::unique_ptr<COpusDecoder> decoder = std::move(*COpusDecoder::Create(settings.frameMs));
    std::vector<int16_t> out(static_cast<std::size_t>(decoder->FrameSamples()));
    const int64_t way = state.range(3);
    double cpu = 0;
    for (auto _ : state) {
        const double before = ThreadCpuSeconds();
        for (const std::vector<uint8_t>& packet : packets) {
            if (way == 2) {
                decoder->Conceal(out);
            } else {
                (void)(way == 1 ? decoder->DecodeFec(packet, out) : decoder->Decode(packet, out));
            }
            benchmark::DoNotOptimize(out.data());
        }
        cpu += ThreadCpuSeconds() - before;
    }
    state.counters["core"] = cpu / static_cast<double>(state.iterations());
}

} // namespace

BENCHMARK(EncodeOneSecond)
    ->ArgNames({"bitrate", "ms", "music"})
    ->Args({16000, 20, 0})
    ->Args({40000, 20, 0})
    ->Args({40000, 10, 0})
    ->Args({128000, 20, 0})
    ->Args({128000, 20, 1})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(DecodeOneSecond)
    ->ArgNames({"bitrate", "ms", "music", "way"})
    ->Args({40000, 20, 0, 0})
    ->Args({40000, 10, 0, 0})
    ->Args({128000, 20, 1, 0})
    ->Args({40000, 20, 0, 1})
    ->Args({40000, 20, 0, 2})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
