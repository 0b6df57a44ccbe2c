#pragma once

#include <cstddef>
#include <cstdint>

struct SpeexResamplerState_;

namespace parlavox {

// One mono Speex DSP resampler. A change of rate while sound flows is smooth (the filter state
// is kept), which the channel frequency control relies on.
// Thread contract: none of its own; each resampler is used by one thread at a time (a mixer
// channel by the mixer thread, the recorder by the input thread).
class CResampler {
public:
    // Quality 0..10 of the Speex resampler. IsValid is false when the state could not be made.
    // How the filter's delay shows: `Timing::Aligned` drops it at the start (the output begins
    // with the first input sample, and a sound's end needs InputLatency zeros to be played
    // out); `Timing::Delayed` keeps it (the output lags a little but its count follows the
    // input's from the first sample, as a device's clock does).
    enum class Timing { Aligned, Delayed };
    CResampler(int inRate, int outRate, int quality, Timing timing = Timing::Aligned);
    ~CResampler();
    CResampler(const CResampler&) = delete;
    CResampler& operator=(const CResampler&) = delete;

    bool IsValid() const { return m_state != nullptr; }
    int InRate() const { return m_inRate; }
    int OutRate() const { return m_outRate; }

    // Changes the rates; nothing happens when they are the ones already set. Does not
    // allocate once Reserve has covered the ratio.
    void SetRate(int inRate, int outRate);
    // Grows the filter memory for every ratio up to maxInRate / outRate now, so that later
    // rate changes in that range never allocate.
    void Reserve(int maxInRate, int outRate);
    // Forgets the sound so far, as if newly made.
    void Restart();
    // Reads up to inCount samples and writes up to outCount; both are updated to what was
    // consumed and produced.
    void Process(const std::int16_t* in, std::size_t& inCount, std::int16_t* out, std::size_t& outCount);
    // The same on float samples (of 16-bit scale), without rounding or saturating the output.
    void Process(const float* in, std::size_t& inCount, float* out, std::size_t& outCount);
    // Input samples still held in the filter; feeding that many zeros at the end plays it out.
    int InputLatency() const;

private:
    SpeexResamplerState_* m_state = nullptr;
    Timing m_timing;
    int m_inRate;
    int m_outRate;
};

} // namespace parlavox
