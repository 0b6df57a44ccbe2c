#pragma once

// Helpers of the audio tests that deal with encoded voice: a sink that records packets, a
// decoder for them, and signals to feed the codec.

#include "audio/EncoderThread.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <span>
#include <vector>

#include <speex/speex.h>

namespace parlavox::test {

// Collects the packets the encoder thread hands over.
// Thread contract: SendVoicePacket on the encoder thread; the rest on the test's thread.
class CRecordingPacketSink final : public IVoicePacketSink {
public:
    void SendVoicePacket(std::vector<uint8_t> packet) override
    {
        std::lock_guard lock(m_lock);
        m_packets.push_back(std::move(packet));
        m_changed.notify_all();
    }

    // Waits (up to 20 s) until at least `count` packets have arrived.
    bool WaitFor(std::size_t count)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_packets.size() >= count; });
    }

    std::vector<std::vector<uint8_t>> Packets()
    {
        std::lock_guard lock(m_lock);
        return m_packets;
    }

private:
    std::mutex m_lock; // guards m_packets
    std::condition_variable m_changed;
    std::vector<std::vector<uint8_t>> m_packets;
};

// Decodes packets of `frames` encoded frames, as the playback of another user would.
class CPacketDecoder {
public:
    CPacketDecoder(int bandMode, int frameSize, int encodedFrameSize)
        : m_frameSize(frameSize), m_encodedFrameSize(encodedFrameSize)
    {
        const SpeexMode* modes[] = {&speex_nb_mode, &speex_wb_mode, &speex_uwb_mode};
        m_state = speex_decoder_init(modes[bandMode]);
        speex_bits_init(&m_bits);
    }
    ~CPacketDecoder()
    {
        speex_bits_destroy(&m_bits);
        speex_decoder_destroy(m_state);
    }
    CPacketDecoder(const CPacketDecoder&) = delete;
    CPacketDecoder& operator=(const CPacketDecoder&) = delete;

    // Appends the decoded samples of every whole frame of `packet` to `out`.
    void Decode(std::span<const uint8_t> packet, std::vector<int16_t>& out)
    {
        std::vector<int16_t> frame(static_cast<std::size_t>(m_frameSize));
        const auto step = static_cast<std::size_t>(m_encodedFrameSize);
        for (std::size_t offset = 0; offset + step <= packet.size(); offset += step) {
            std::vector<char> bytes(packet.begin() + static_cast<std::ptrdiff_t>(offset),
                                    packet.begin() + static_cast<std::ptrdiff_t>(offset + step));
            speex_bits_read_from(&m_bits, bytes.data(), static_cast<int>(bytes.size()));
            speex_decode_int(m_state, &m_bits, frame.data());
            out.insert(out.end(), frame.begin(), frame.end());
        }
    }

private:
    int m_frameSize;
    int m_encodedFrameSize;
    void* m_state = nullptr;
    SpeexBits m_bits{};
};

// A sine tone of `count` samples, starting at sample `first` of the tone.
inline std::vector<int16_t> Tone(std::size_t count, double frequency, int sampleRate, double amplitude,
                                 std::size_t first = 0)
{
    std::vector<int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(first + i) / sampleRate;
        samples[i] = static_cast<int16_t>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * t));
    }
    return samples;
}

// Root mean square of the samples.
inline double Rms(std::span<const int16_t> samples)
{
    if (samples.empty()) {
        return 0.0;
    }
    double sum = 0.0;
    for (const int16_t s : samples) {
        sum += static_cast<double>(s) * s;
    }
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

// The strongest frequency in `samples` between `low` and `high` Hz, searched in 5 Hz steps
// (a direct Fourier sum; the signals of the tests are short).
inline double DominantFrequency(std::span<const int16_t> samples, int sampleRate, double low, double high)
{
    double best = low;
    double bestPower = -1.0;
    for (double f = low; f <= high; f += 5.0) {
        double re = 0.0;
        double im = 0.0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double phase = 2.0 * std::numbers::pi * f * static_cast<double>(i) / sampleRate;
            re += samples[i] * std::cos(phase);
            im += samples[i] * std::sin(phase);
        }
        const double power = re * re + im * im;
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

} // namespace parlavox::test
