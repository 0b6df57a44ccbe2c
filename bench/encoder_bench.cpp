// Time to encode one voice packet: CEncoderThread's packet step, the bare libspeex calls for the
// same frames, and a block's whole way through the queue and the thread to the sink.

#include "audio/EncoderThread.h"
#include "bench/BenchSignal.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <speex/speex.h>

namespace {

using parlavox::CEncoderThread;

using parlavox::bench::VoiceLikeSignal;

// The block of packet number `n` out of the looping signal.
std::span<const int16_t> BlockOf(const std::vector<int16_t>& signal, std::size_t samples, std::size_t n)
{
    // Only whole blocks are used, and n wraps round over them: with 10 blocks, packet 12 is block
    // 2. The signal must hold at least one block, or the modulo divides by zero. The returned span
    // borrows the signal's memory, so the signal must outlive it.
    const std::size_t blocks = signal.size() / samples;
    return {signal.data() + (n % blocks) * samples, samples};
}

void EncodePacket(benchmark::State& state)
{
    const int band = static_cast<int>(state.range(0));
    const int quality = static_cast<int>(state.range(1));
    // No sink is given, because EncodeBlock is called directly here and hands back the packet; the
    // encoder is never started.
    CEncoderThread encoder(nullptr, band, quality);
    const auto samples = static_cast<std::size_t>(encoder.GetSamplesPerPacket());
    const std::vector<int16_t> signal = VoiceLikeSignal(encoder.GetSampleRate(), 2);
    std::size_t n = 0;
    for (auto _ : state) {
        std::vector<uint8_t> packet = encoder.EncodeBlock(BlockOf(signal, samples, n++));
        benchmark::DoNotOptimize(packet.data());
    }
    state.counters["frames"] = encoder.GetFramesPerPacket();
    state.counters["bytes"] = encoder.GetFramesPerPacket() * encoder.GetEncodedFrameSize();
}

// The same frames through libspeex alone: reset, encode, write, frame by frame into one buffer.
class CBareSpeex {
public:
    // The band indexes the mode table and must be 0, 1 or 2. The quality is set before any
    // encoding, and the same pair gives the encoded frame size that the packet layout is built on.
    CBareSpeex(int band, int quality)
    {
        const SpeexMode* modes[] = {&speex_nb_mode, &speex_wb_mode, &speex_uwb_mode};
        m_encoder = speex_encoder_init(modes[band]);
        speex_encoder_ctl(m_encoder, SPEEX_SET_QUALITY, &quality);
        speex_encoder_ctl(m_encoder, SPEEX_GET_FRAME_SIZE, &m_frameSize);
        speex_bits_init(&m_bits);
        const int encodedSize = CEncoderThread::EncodedFrameSizeOf(band, quality);
        // Integer division keeps whole frames only: at 38 bytes a frame, 139 / 38 gives 3 frames
        // and a buffer of 114 bytes. A frame larger than 139 bytes would give no frames, and the
        // callers divide by SamplesPerPacket().
        m_frames = 139 / encodedSize;
        m_out.resize(static_cast<std::size_t>(m_frames * encodedSize));
    }
    ~CBareSpeex()
    {
        speex_bits_destroy(&m_bits);
        speex_encoder_destroy(m_encoder);
    }
    // The encoder state and the bits are freed in the destructor, so a copy would free them twice.
    CBareSpeex(const CBareSpeex&) = delete;
    CBareSpeex& operator=(const CBareSpeex&) = delete;

    std::size_t SamplesPerPacket() const { return static_cast<std::size_t>(m_frameSize * m_frames); }

    // The block must hold SamplesPerPacket() samples. Returns the bytes written; the next call
    // overwrites the buffer.
    int Encode(int16_t* block)
    {
        int length = 0;
        for (int f = 0; f < m_frames; ++f) {
            // Without the reset, the bits of the earlier frames would be written again with each
            // new one. Each frame is appended at `length`, with the rest of the buffer as its
            // limit: after a first frame of 38 bytes in 114, the second starts at 38 with 76 left.
            speex_bits_reset(&m_bits);
            speex_encode_int(m_encoder, block + f * m_frameSize, &m_bits);
            length +=
                speex_bits_write(&m_bits, m_out.data() + length, static_cast<int>(m_out.size()) - length);
        }
        benchmark::DoNotOptimize(m_out.data());
        return length;
    }

private:
    void* m_encoder = nullptr;
    SpeexBits m_bits{};
    int m_frameSize = 0;
    int m_frames = 0;
    std::vector<char> m_out;
};

void BareSpeexPacket(benchmark::State& state)
{
    const int band = static_cast<int>(state.range(0));
    CBareSpeex bare(band, static_cast<int>(state.range(1)));
    // Not const, since speex_encode_int takes a pointer to mutable samples.
    std::vector<int16_t> signal = VoiceLikeSignal(parlavox::BandModeSampleRate(band), 2);
    const std::size_t samples = bare.SamplesPerPacket();
    std::size_t n = 0;
    for (auto _ : state) {
        int16_t* block = signal.data() + ((n++) % (signal.size() / samples)) * samples;
        benchmark::DoNotOptimize(bare.Encode(block));
    }
}

// The result of the work is dropped, so the callable itself must keep the compiler from removing
// it.
template <typename Work> std::chrono::steady_clock::duration TimeOf(Work&& work)
{
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    work();
    return std::chrono::steady_clock::now() - start;
}

// Ours and the bare calls by turns on the same packets, so that a change of machine load or
// clock speed hits both alike; reports both times and their ratio.
void OverheadRatio(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const int band = static_cast<int>(state.range(0));
    const int quality = static_cast<int>(state.range(1));
    CEncoderThread encoder(nullptr, band, quality);
    CBareSpeex bare(band, quality);
    std::vector<int16_t> signal = VoiceLikeSignal(encoder.GetSampleRate(), 2);
    // This length cuts the blocks for both encoders, so the two must agree on the frames per
    // packet for the ratio to compare like with like.
    const std::size_t samples = bare.SamplesPerPacket();
    Clock::duration ours{};
    Clock::duration theirs{};
    std::size_t n = 0;
    for (auto _ : state) {
        int16_t* block = signal.data() + (n % (signal.size() / samples)) * samples;
        // Whichever runs first pays for bringing the block into the cache: take turns.
        const bool oursFirst = n % 2 == 0;
        if (!oursFirst) {
            theirs += TimeOf([&] { benchmark::DoNotOptimize(bare.Encode(block)); });
        }
        ours += TimeOf([&] { benchmark::DoNotOptimize(encoder.EncodeBlock({block, samples}).data()); });
        if (oursFirst) {
            theirs += TimeOf([&] { benchmark::DoNotOptimize(bare.Encode(block)); });
        }
        ++n;
    }
    // Captures n after the loop, when it equals the number of packets each side encoded. The
    // benchmark's own time covers both encoders together, so the counters are the figures to read;
    // 12 us against 10 us gives a ratio of 1.2.
    const auto us = [n](Clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count() / static_cast<double>(n);
    };
    state.counters["ours_us"] = us(ours);
    state.counters["bare_us"] = us(theirs);
    state.counters["ratio"] = us(ours) / us(theirs);
}

// Waits for each packet to come back, so one iteration is one block's whole trip.
class CWaitingSink final : public parlavox::IVoicePacketSink {
public:
    void SendVoicePacket(std::vector<uint8_t> packet) override
    {
        benchmark::DoNotOptimize(packet.data());
        std::lock_guard lock(m_lock);
        ++m_received;
        m_changed.notify_one();
    }
    // The count is a running total since construction, not a number of new packets. A packet that
    // came before the call satisfies the predicate at once; there is no deadline, so a packet that
    // never comes blocks forever.
    void WaitFor(std::size_t count)
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_received >= count; });
    }

private:
    std::mutex m_lock; // guards m_received
    std::condition_variable m_changed;
    std::size_t m_received = 0;
};

void QueuedPacket(benchmark::State& state)
{
    const int band = static_cast<int>(state.range(0));
    const int quality = static_cast<int>(state.range(1));
    // Declared before the encoder, which holds its address, so that it is destroyed after it.
    CWaitingSink sink;
    CEncoderThread encoder(&sink, band, quality);
    const auto samples = static_cast<std::size_t>(encoder.GetSamplesPerPacket());
    const std::vector<int16_t> signal = VoiceLikeSignal(encoder.GetSampleRate(), 2);
    encoder.Start();
    std::size_t n = 0;
    for (auto _ : state) {
        const std::span<const int16_t> block = BlockOf(signal, samples, n++);
        encoder.QueueBlock(std::vector<int16_t>(block.begin(), block.end()));
        // n was already raised above, so it equals the blocks queued so far: the first pass queues
        // block 0 and waits for a total of 1. At most one block is under way at a time.
        sink.WaitFor(n);
    }
    encoder.Stop();
}

// Six runs for each benchmark: three bands by two qualities. The order of the arguments must match
// range(0) and range(1) in the benchmarks.
void Cases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"band", "quality"});
    for (int band = 0; band <= 2; ++band) {
        for (int quality : {4, 8}) {
            b->Args({band, quality});
        }
    }
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(EncodePacket)->Apply(Cases);
BENCHMARK(BareSpeexPacket)->Apply(Cases);
BENCHMARK(QueuedPacket)->Apply(Cases);
BENCHMARK(OverheadRatio)->Apply(Cases);

} // namespace

BENCHMARK_MAIN();
