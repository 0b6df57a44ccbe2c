/*
 * Wraps a Speex resampler state that the object owns from constructor to destructor. The state is
 * either usable or null, and each method that uses it checks for null first. Process goes through
 * one template for both sample types, while SetRate, Reserve and Restart alter the same state
 * between calls.
 */
#include "audio/soundlib/Resampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <limits>

namespace parlavox {

namespace {

spx_uint32_t Rate(int hz)
{
    // Speex refuses a rate of zero, and a negative one would turn into a huge unsigned number.
    return static_cast<spx_uint32_t>(std::max(hz, 1));
}

} // namespace

CResampler::CResampler(int inRate, int outRate, int quality, Timing timing)
    : m_timing(timing), m_inRate(inRate), m_outRate(outRate)
{
    int error = RESAMPLER_ERR_SUCCESS;
    m_state = speex_resampler_init(1, Rate(inRate), Rate(outRate), std::clamp(quality, 0, 10), &error);
    if (error != RESAMPLER_ERR_SUCCESS && m_state != nullptr) {
        speex_resampler_destroy(m_state);
        m_state = nullptr;
    }
    if (m_state != nullptr && m_timing == Timing::Aligned) {
        speex_resampler_skip_zeros(m_state);
    }
}

CResampler::~CResampler()
{
    if (m_state != nullptr) {
        speex_resampler_destroy(m_state);
    }
}

void CResampler::SetRate(int inRate, int outRate)
{
    if (m_state == nullptr || (inRate == m_inRate && outRate == m_outRate)) {
        return;
    }
    // The stored rates change only on success, so after a failure the same request is not mistaken
    // for one already in effect.
    if (speex_resampler_set_rate(m_state, Rate(inRate), Rate(outRate)) == RESAMPLER_ERR_SUCCESS) {
        m_inRate = inRate;
        m_outRate = outRate;
    }
}

void CResampler::Reserve(int maxInRate, int outRate)
{
    if (m_state == nullptr) {
        return;
    }
    // The filter grows with the down-sampling ratio, and its table is largest either at the
    // biggest ratio or just below a ratio of 2 (where its oversampling halves). Ratios whose
    // terms share no factor get the full interpolated table.
    const int inRate = m_inRate;
    // SetRate overwrites both members, so the current rates are kept for the call that restores
    // them.
    const int savedOut = m_outRate;
    // For 48000 to 8000 this sets 15999/8000, just below 2, and the next step 95999/16000, just
    // below 6.
    SetRate(2 * outRate - 1, outRate);
    if (maxInRate > 2 * outRate) {
        SetRate(maxInRate * 2 - 1, outRate * 2);
    }
    SetRate(inRate, savedOut);
}

void CResampler::Restart()
{
    if (m_state != nullptr) {
        speex_resampler_reset_mem(m_state);
        if (m_timing == Timing::Aligned) {
            // The reset also undoes the earlier skip, so an aligned resampler must drop the
            // filter's delay again.
            speex_resampler_skip_zeros(m_state);
        }
    }
}

namespace {

void Run(SpeexResamplerState* state, const std::int16_t* in, spx_uint32_t* inLen, std::int16_t* out,
         spx_uint32_t* outLen)
{
    speex_resampler_process_int(state, 0, in, inLen, out, outLen);
}

void Run(SpeexResamplerState* state, const float* in, spx_uint32_t* inLen, float* out, spx_uint32_t* outLen)
{
    speex_resampler_process_float(state, 0, in, inLen, out, outLen);
}

// One call of the resampler on either sample type, with the counts narrowed to its own.
template <typename Sample>
void ProcessWith(SpeexResamplerState* state, const Sample* in, std::size_t& inCount, Sample* out,
                 std::size_t& outCount)
{
    // Zero counts tell a looping caller that nothing moved.
    if (state == nullptr) {
        inCount = 0;
        outCount = 0;
        return;
    }
    constexpr std::size_t kLimit = std::numeric_limits<spx_uint32_t>::max();
    // Clamping matters because a plain cast would turn a count of 2^32 into 0; the caller sees the
    // remainder as not consumed.
    spx_uint32_t inLen = static_cast<spx_uint32_t>(std::min(inCount, kLimit));
    spx_uint32_t outLen = static_cast<spx_uint32_t>(std::min(outCount, kLimit));
    Run(state, in, &inLen, out, &outLen);
    inCount = inLen;
    outCount = outLen;
}

} // namespace

void CResampler::Process(const std::int16_t* in, std::size_t& inCount, std::int16_t* out,
                         std::size_t& outCount)
{
    ProcessWith(m_state, in, inCount, out, outCount);
}

void CResampler::Process(const float* in, std::size_t& inCount, float* out, std::size_t& outCount)
{
    ProcessWith(m_state, in, inCount, out, outCount);
}

int CResampler::InputLatency() const
{
    // The latency follows the current filter length, which a change of rates can alter, so read it
    // after SetRate.
    return m_state != nullptr ? speex_resampler_get_input_latency(m_state) : 0;
}

} // namespace parlavox
