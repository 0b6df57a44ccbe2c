#include "audio/CaptureCleaner.h"

#include "audio/FarEndQueue.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cstring>

namespace parlavox {

namespace {

bool SupportedRate(int rate)
{
    return rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000;
}

// Sets a mono frame of `samples` at `rate` up; its data is filled by the caller.
std::span<std::int16_t> ShapeFrame(webrtc::AudioFrame& frame, int rate, std::size_t samples)
{
    frame.sample_rate_hz_ = rate;
    frame.num_channels_ = 1;
    frame.samples_per_channel_ = samples;
    return std::span<std::int16_t>(frame.data_, samples);
}

std::unique_ptr<webrtc::AudioProcessing> MakeProcessing(int rate, const CaptureCleaning& cleaning)
{
    webrtc::Config config;
    // The room's echo path may be long and the far end's way through the card is not exact:
    // the extended filter and the library's own delay estimate cover both.
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    // The analogue gain loop would steer a mixer level we do not hand it.
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    if (!apm) {
        return nullptr;
    }
    using AP = webrtc::AudioProcessing;
    if (apm->Initialize(rate, rate, rate, AP::kMono, AP::kMono, AP::kMono) != AP::kNoError) {
        return nullptr;
    }
    bool ok = apm->high_pass_filter()->Enable(true) == AP::kNoError;
    if (cleaning.noiseSuppression) {
        ok = ok && apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh) == AP::kNoError;
        ok = ok && apm->noise_suppression()->Enable(true) == AP::kNoError;
    }
    if (cleaning.gainControl) {
        ok = ok && apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital) == AP::kNoError;
        ok = ok && apm->gain_control()->Enable(true) == AP::kNoError;
    }
    if (cleaning.echoCancellation) {
        ok = ok && apm->echo_cancellation()->set_suppression_level(
                       webrtc::EchoCancellation::kModerateSuppression) == AP::kNoError;
        ok = ok && apm->echo_cancellation()->Enable(true) == AP::kNoError;
    }
    return ok ? std::move(apm) : nullptr;
}

} // namespace

CCaptureCleaner::CCaptureCleaner(int sampleRate, CaptureCleaning cleaning)
    : m_cleaning(cleaning), m_rate(sampleRate), m_frame(sampleRate / 100)
{
    if (SupportedRate(sampleRate) && cleaning.Any()) {
        m_apm = MakeProcessing(sampleRate, cleaning);
    }
}

CCaptureCleaner::~CCaptureCleaner() = default;

void CCaptureCleaner::FeedFarEnd(std::uint64_t nearNumber, const CFarEndQueue& farEnd, std::int64_t farOffset)
{
    // The far end played while this frame was captured ends at nearNumber + farOffset + frame.
    const std::int64_t playedEnd = static_cast<std::int64_t>(nearNumber) + farOffset + m_frame;
    if (playedEnd < m_frame) {
        return;
    }
    const auto end = static_cast<std::uint64_t>(playedEnd);
    const std::uint64_t frame = static_cast<std::uint64_t>(m_frame);
    // Start (or start again after falling a quarter second behind) a frame before this one.
    const std::uint64_t behind = static_cast<std::uint64_t>(m_rate) / 4;
    if (!m_farStarted || m_farNext + behind < end) {
        m_farNext = end >= 2 * frame ? end - 2 * frame : 0;
        m_farStarted = true;
    }
    webrtc::AudioFrame far;
    while (m_farNext + frame <= end) {
        farEnd.Read(m_farNext, ShapeFrame(far, m_rate, frame));
        m_apm->ProcessReverseStream(&far);
        m_farNext += frame;
    }
}

void CCaptureCleaner::Process(std::span<std::int16_t> samples, std::uint64_t first,
                              const CFarEndQueue* farEnd, std::int64_t farOffset)
{
    if (!m_apm || m_frame <= 0) {
        return;
    }
    const auto frame = static_cast<std::size_t>(m_frame);
    webrtc::AudioFrame near;
    for (std::size_t at = 0; at + frame <= samples.size(); at += frame) {
        const std::span<std::int16_t> piece = samples.subspan(at, frame);
        if (m_cleaning.echoCancellation && farEnd != nullptr) {
            FeedFarEnd(first + at, *farEnd, farOffset);
        }
        std::ranges::copy(piece, ShapeFrame(near, m_rate, frame).begin());
        if (m_cleaning.echoCancellation) {
            // The canceller wants a delay with every frame; the delay-agnostic mode finds the
            // real one itself, from the signals.
            m_apm->set_stream_delay_ms(0);
        }
        if (m_apm->ProcessStream(&near) == webrtc::AudioProcessing::kNoError) {
            std::copy(near.data_, near.data_ + frame, piece.begin());
        }
    }
}

} // namespace parlavox
