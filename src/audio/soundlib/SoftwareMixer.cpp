#include "audio/soundlib/SoftwareMixer.h"

#include "audio/soundlib/MixBus.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace parlavox {

namespace {

// Speex resampler quality of the channels' own step (their frequency to their bus's rate, a
// ratio near 1 for voice): a 16-tap filter, far better than linear interpolation and cheap
// enough for 32 channels. The buses' fixed step to the mixing rate filters with more taps.
constexpr int kChannelQuality = 1;
// A channel goes to the slowest bus at least 1/32 above its starting frequency: 8000, 16000
// and 32000 Hz go to 8820, 17640 and 33075 Hz at 44100 Hz, with room for the playback's rate
// control of +500 Hz. Above its bus's rate a channel is filtered down to that rate's band.
constexpr int kBusHeadroomDivisor = 32;

// A handle is the slot index in its low bits and the slot's generation above them.
constexpr int kIndexBits = 10;
constexpr int kIndexMask = (1 << kIndexBits) - 1;
constexpr std::uint32_t kGenerationLimit = 1u << (31 - kIndexBits);
static_assert(kMaxSoftwareChannels <= (1 << kIndexBits));

// The mixer whose Render runs on this thread, if any.
thread_local const CSoftwareMixer* t_mixing = nullptr;

ChannelHandle MakeHandle(int index, std::uint32_t generation)
{
    return static_cast<ChannelHandle>((generation << kIndexBits) | static_cast<std::uint32_t>(index));
}

std::int16_t Saturate(float value)
{
    const float clamped = std::clamp(value, -32768.0f, 32767.0f);
    return static_cast<std::int16_t>(std::lrintf(clamped));
}

} // namespace

struct CSoftwareMixer::CSlot {
    // Shared between the control threads and the mixer.
    std::atomic<SlotState> state{SlotState::Free};
    std::atomic<std::uint32_t> generation{0};
    std::atomic<int> volume{kMaxVolume};
    std::atomic<int> frequency{0};
    std::atomic<bool> paused{false};
    std::atomic<bool> muted{false};
    // The source: written by Start while the slot is Reserved, read by the mixer while it is
    // Playing. Exactly one is set. Not owned.
    const CSampleData* sample = nullptr;
    CStreamSource* stream = nullptr;
    // The mixer thread's own state of the slot.
    std::unique_ptr<CResampler> resampler; // the frequency to outRate
    CMixBus* bus = nullptr;                // where it plays into; null: straight into the mix
    int outRate = 0;
    std::uint32_t preparedGeneration = 0;
    std::size_t position = 0; // next sample of a memory sample
    int drainLeft = 0;        // zeros still to feed after a sample's end
};

CSoftwareMixer::CSoftwareMixer(int mixRate, int channels)
    : m_mixRate(mixRate), m_channelCount(channels), m_slots(std::make_unique<CSlot[]>(channels)),
      m_mix(kChunkFrames), m_input(kInputFrames), m_resampled(kChunkFrames + CMixBus::kSlack)
{
    // Buses at the mixing rate times p/q for small q, slowest first.
    std::vector<int> rates;
    for (int q = 2; q <= 6; ++q) {
        for (int p = 1; p < q; ++p) {
            if (std::gcd(p, q) == 1 && mixRate % q == 0) {
                rates.push_back(mixRate / q * p);
            }
        }
    }
    std::sort(rates.begin(), rates.end());
    rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
    for (const int rate : rates) {
        m_buses.push_back(std::make_unique<CMixBus>(rate, mixRate));
        m_valid = m_valid && m_buses.back()->IsValid();
    }
    const int slowest = rates.empty() ? mixRate : rates.front();
    for (int i = 0; i < channels && m_valid; ++i) {
        CSlot& slot = m_slots[i];
        slot.resampler = std::make_unique<CResampler>(mixRate, mixRate, kChannelQuality);
        m_valid = slot.resampler->IsValid();
        if (m_valid) {
            slot.resampler->Reserve(kMaxFrequency, slowest);
        }
    }
}

CSoftwareMixer::~CSoftwareMixer() = default;

bool CSoftwareMixer::OnMixerThread() const
{
    return t_mixing == this;
}

void CSoftwareMixer::WaitForRound() const
{
    if (OnMixerThread()) {
        return;
    }
    const std::uint64_t round = m_round.load();
    if ((round & 1u) != 0) {
        m_round.wait(round);
    }
}

void CSoftwareMixer::Render(std::span<std::int16_t> out)
{
    const CSoftwareMixer* const outer = t_mixing;
    t_mixing = this;
    m_round.fetch_add(1);

    for (std::size_t offset = 0; offset < out.size(); offset += kChunkFrames) {
        const std::size_t frames = std::min(kChunkFrames, out.size() - offset);
        MixChunk(frames);
        for (std::size_t k = 0; k < frames; ++k) {
            out[offset + k] = Saturate(m_mix[k]);
        }
    }
    // Channels a callback stopped after the mixer had passed them are free before the round ends.
    for (int i = 0; i < m_channelCount; ++i) {
        if (m_slots[i].state.load() == SlotState::Stopping) {
            Release(m_slots[i], SlotState::Stopping);
        }
    }

    m_round.fetch_add(1);
    m_round.notify_all();
    t_mixing = outer;
}

void CSoftwareMixer::MixChunk(std::size_t frames)
{
    std::fill_n(m_mix.begin(), frames, 0.0f);
    const bool globalMute = m_globalMute.load(std::memory_order_relaxed);

    // First the new sounds are set up, so that each bus knows whether it plays in this chunk.
    for (auto& bus : m_buses) {
        bus->m_usedMark = false;
    }
    for (int i = 0; i < m_channelCount; ++i) {
        CSlot& slot = m_slots[i];
        if (slot.state.load() != SlotState::Playing) {
            continue;
        }
        const std::uint32_t generation = slot.generation.load();
        if (generation != slot.preparedGeneration) {
            slot.preparedGeneration = generation;
            Prepare(slot);
        }
        if (slot.bus != nullptr && !slot.paused.load(std::memory_order_relaxed)) {
            slot.bus->m_usedMark = true;
        }
    }
    for (auto& bus : m_buses) {
        bus->BeginChunk(frames, bus->m_usedMark);
    }

    for (int i = 0; i < m_channelCount; ++i) {
        CSlot& slot = m_slots[i];
        const SlotState state = slot.state.load();
        if (state == SlotState::Stopping) {
            Release(slot, SlotState::Stopping);
            continue;
        }
        // A sound started by a callback during this chunk waits for the next one.
        if (state != SlotState::Playing || slot.generation.load() != slot.preparedGeneration ||
            slot.paused.load(std::memory_order_relaxed)) {
            continue;
        }
        CMixBus* const bus = slot.bus;
        if (bus != nullptr && !bus->Awake()) {
            continue; // unpaused by a callback during this chunk
        }
        const std::size_t count = bus != nullptr ? bus->Wanted() : frames;
        CStreamSource* const stream = slot.stream;
        const bool goesOn = Pull(slot, count);
        if (slot.state.load() != SlotState::Playing) {
            // Stopped from inside its own callback.
            Release(slot, SlotState::Stopping);
            continue;
        }
        const int volume = slot.volume.load(std::memory_order_relaxed);
        if (!globalMute && volume > 0 && !slot.muted.load(std::memory_order_relaxed)) {
            const float gain = static_cast<float>(volume) * (1.0f / kMaxVolume);
            float* const target = bus != nullptr ? bus->Input() : m_mix.data();
            for (std::size_t k = 0; k < count; ++k) {
                target[k] += m_resampled[k] * gain;
            }
        }
        if (!goesOn) {
            Release(slot, SlotState::Playing);
            if (stream != nullptr) {
                stream->NotifyEnd();
            }
        }
    }

    for (auto& bus : m_buses) {
        bus->EndChunk(std::span<float>(m_mix.data(), frames));
    }
}

void CSoftwareMixer::Prepare(CSlot& slot)
{
    const int frequency = slot.frequency.load(std::memory_order_relaxed);
    slot.bus = nullptr;
    for (auto& bus : m_buses) {
        if (bus->Rate() >= frequency + frequency / kBusHeadroomDivisor) {
            slot.bus = bus.get();
            break;
        }
    }
    slot.outRate = slot.bus != nullptr ? slot.bus->Rate() : m_mixRate;
    slot.resampler->SetRate(frequency, slot.outRate);
    slot.resampler->Restart();
    slot.position = 0;
    slot.drainLeft = slot.resampler->InputLatency();
    if (slot.stream != nullptr) {
        slot.stream->m_readPos = slot.stream->Buffer().size(); // empty: the first pull fills it
    }
}

bool CSoftwareMixer::Pull(CSlot& slot, std::size_t frames)
{
    std::size_t produced = 0;
    bool goesOn = true;
    while (produced < frames) {
        const std::int16_t* in = nullptr; // null: zeros after a sample's end
        std::size_t available = 0;
        if (slot.stream != nullptr) {
            CStreamSource& stream = *slot.stream;
            if (stream.m_readPos >= stream.Buffer().size()) {
                if (!stream.Fill()) {
                    goesOn = false;
                    break;
                }
                stream.m_readPos = 0;
                // The callback may have stopped or paused its own channel.
                if (slot.state.load() != SlotState::Playing || slot.paused.load()) {
                    break;
                }
            }
            in = stream.Buffer().data() + stream.m_readPos;
            available = stream.Buffer().size() - stream.m_readPos;
        } else if (slot.position < slot.sample->data.size()) {
            in = slot.sample->data.data() + slot.position;
            available = slot.sample->data.size() - slot.position;
        } else if (slot.drainLeft > 0) {
            // Zeros behind a sample's end, so that the resampler plays out what it still holds.
            available = static_cast<std::size_t>(slot.drainLeft);
        } else {
            goesOn = false;
            break;
        }

        available = std::min(available, m_input.size());
        if (in != nullptr) {
            std::copy_n(in, available, m_input.begin());
        } else {
            std::fill_n(m_input.begin(), available, 0.0f);
        }
        slot.resampler->SetRate(slot.frequency.load(std::memory_order_relaxed), slot.outRate);
        std::size_t consumed = available;
        std::size_t written = frames - produced;
        slot.resampler->Process(m_input.data(), consumed, m_resampled.data() + produced, written);
        if (slot.stream != nullptr) {
            slot.stream->m_readPos += consumed;
        } else if (in != nullptr) {
            slot.position += consumed;
        } else {
            slot.drainLeft -= static_cast<int>(consumed);
        }
        produced += written;
        if (consumed == 0 && written == 0) {
            break;
        }
    }
    std::fill(m_resampled.begin() + static_cast<std::ptrdiff_t>(produced),
              m_resampled.begin() + static_cast<std::ptrdiff_t>(frames), 0.0f);
    return goesOn;
}

void CSoftwareMixer::Release(CSlot& slot, SlotState from)
{
    SlotState expected = from;
    if (!slot.state.compare_exchange_strong(expected, SlotState::Free) && expected == SlotState::Stopping) {
        slot.state.compare_exchange_strong(expected, SlotState::Free);
    }
}

ChannelHandle CSoftwareMixer::Start(const CSampleData* sample, CStreamSource* stream, int frequency,
                                    bool paused)
{
    for (int i = 0; i < m_channelCount; ++i) {
        CSlot& slot = m_slots[i];
        SlotState expected = SlotState::Free;
        if (!slot.state.compare_exchange_strong(expected, SlotState::Reserved)) {
            continue;
        }
        slot.sample = sample;
        slot.stream = stream;
        slot.volume.store(kMaxVolume);
        slot.frequency.store(std::clamp(frequency, kMinFrequency, kMaxFrequency));
        slot.paused.store(paused);
        slot.muted.store(false);
        std::uint32_t generation = slot.generation.load() + 1;
        if (generation >= kGenerationLimit) {
            generation = 1;
        }
        slot.generation.store(generation);
        slot.state.store(SlotState::Playing);
        return MakeHandle(i, generation);
    }
    return kNoChannel;
}

CSoftwareMixer::CSlot* CSoftwareMixer::Find(ChannelHandle channel) const
{
    if (channel < 0) {
        return nullptr;
    }
    const int index = channel & kIndexMask;
    const auto generation = static_cast<std::uint32_t>(channel) >> kIndexBits;
    if (index >= m_channelCount) {
        return nullptr;
    }
    CSlot& slot = m_slots[index];
    if (slot.generation.load() != generation || slot.state.load() != SlotState::Playing) {
        return nullptr;
    }
    return &slot;
}

bool CSoftwareMixer::Stop(ChannelHandle channel)
{
    CSlot* const slot = Find(channel);
    bool stopped = false;
    if (slot != nullptr) {
        SlotState expected = SlotState::Playing;
        stopped = slot->state.compare_exchange_strong(expected, SlotState::Stopping);
    }
    // Also for a sound that ended by itself: its end callback may still be running.
    if (!OnMixerThread()) {
        WaitForRound();
        if (stopped) {
            ReleaseStopped(channel);
        }
    }
    return stopped;
}

std::vector<ChannelHandle> CSoftwareMixer::MarkSourceStopping(const CSampleData* sample,
                                                              const CStreamSource* stream)
{
    std::vector<ChannelHandle> stopping;
    for (int i = 0; i < m_channelCount; ++i) {
        CSlot& slot = m_slots[i];
        if (slot.state.load() != SlotState::Playing) {
            continue;
        }
        const bool match =
            (sample != nullptr && slot.sample == sample) || (stream != nullptr && slot.stream == stream);
        SlotState expected = SlotState::Playing;
        if (match && slot.state.compare_exchange_strong(expected, SlotState::Stopping)) {
            stopping.push_back(MakeHandle(i, slot.generation.load()));
        }
    }
    return stopping;
}

void CSoftwareMixer::FinishStopping(const std::vector<ChannelHandle>& channels)
{
    if (OnMixerThread()) {
        return;
    }
    WaitForRound();
    for (const ChannelHandle channel : channels) {
        ReleaseStopped(channel);
    }
}

void CSoftwareMixer::ReleaseStopped(ChannelHandle channel)
{
    // Only if the mixer has not freed it already and it has not become another sound since.
    CSlot& slot = m_slots[channel & kIndexMask];
    if (slot.generation.load() == static_cast<std::uint32_t>(channel) >> kIndexBits) {
        SlotState expected = SlotState::Stopping;
        slot.state.compare_exchange_strong(expected, SlotState::Free);
    }
}

void CSoftwareMixer::StopAll()
{
    for (int i = 0; i < m_channelCount; ++i) {
        SlotState expected = SlotState::Playing;
        m_slots[i].state.compare_exchange_strong(expected, SlotState::Stopping);
    }
    WaitForRound();
    for (int i = 0; i < m_channelCount; ++i) {
        Release(m_slots[i], SlotState::Stopping);
    }
}

bool CSoftwareMixer::IsPlayingSource(const CSampleData* sample) const
{
    for (int i = 0; i < m_channelCount; ++i) {
        const CSlot& slot = m_slots[i];
        if (slot.state.load() == SlotState::Playing && slot.sample == sample) {
            return true;
        }
    }
    return false;
}

template <typename T>
bool CSoftwareMixer::StoreInSlot(ChannelHandle channel, std::atomic<T> CSlot::*field, T value,
                                 std::memory_order order)
{
    CSlot* const slot = Find(channel);
    if (slot == nullptr) {
        return false;
    }
    (slot->*field).store(value, order);
    return true;
}

template <typename T>
std::optional<T> CSoftwareMixer::LoadFromSlot(ChannelHandle channel, const std::atomic<T> CSlot::*field,
                                              std::memory_order order) const
{
    const CSlot* const slot = Find(channel);
    return slot != nullptr ? std::optional<T>((slot->*field).load(order)) : std::nullopt;
}

bool CSoftwareMixer::SetVolume(ChannelHandle channel, int volume)
{
    return StoreInSlot(channel, &CSlot::volume, std::clamp(volume, 0, kMaxVolume), std::memory_order_relaxed);
}

std::optional<int> CSoftwareMixer::GetVolume(ChannelHandle channel) const
{
    return LoadFromSlot(channel, &CSlot::volume, std::memory_order_relaxed);
}

bool CSoftwareMixer::SetFrequency(ChannelHandle channel, int hz)
{
    return StoreInSlot(channel, &CSlot::frequency, std::clamp(hz, kMinFrequency, kMaxFrequency),
                       std::memory_order_relaxed);
}

std::optional<int> CSoftwareMixer::GetFrequency(ChannelHandle channel) const
{
    return LoadFromSlot(channel, &CSlot::frequency, std::memory_order_relaxed);
}

bool CSoftwareMixer::SetPaused(ChannelHandle channel, bool paused)
{
    return StoreInSlot(channel, &CSlot::paused, paused);
}

std::optional<bool> CSoftwareMixer::GetPaused(ChannelHandle channel) const
{
    return LoadFromSlot(channel, &CSlot::paused);
}

bool CSoftwareMixer::SetMute(ChannelHandle channel, bool mute)
{
    return StoreInSlot(channel, &CSlot::muted, mute);
}

std::optional<bool> CSoftwareMixer::GetMute(ChannelHandle channel) const
{
    return LoadFromSlot(channel, &CSlot::muted);
}

bool CSoftwareMixer::IsPlaying(ChannelHandle channel) const
{
    return Find(channel) != nullptr;
}

} // namespace parlavox
