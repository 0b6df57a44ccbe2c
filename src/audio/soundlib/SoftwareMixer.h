#pragma once

#include "audio/soundlib/Resampler.h"
#include "audio/soundlib/SoundLib.h"
#include "audio/soundlib/SoundSources.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace parlavox {

class CMixBus;

// The software mixer: a fixed set of channels, each playing a memory sample or a pull stream
// resampled from the channel's frequency to the mixing rate, mixed into 16-bit with
// saturation. A channel whose sound starts well below the mixing rate (voice at 8000, 16000,
// 32000 Hz) is resampled to the nearest bus above it, and each bus's sum is resampled to the
// mixing rate once (see CMixBus); the others go straight to the mixing rate.
//
// Thread contract:
// - Render runs on the mixer thread (the device's output thread), one call at a time. It
//   takes no lock and allocates nothing; it calls stream fill and end callbacks.
// - The parameter operations (volume, frequency, pause, mute, IsPlaying) are lock-free and may
//   be called from any thread, also from inside a callback.
// - Start and MarkSourceStopping are called under the library's control lock (they pick
//   slots and read or write the slots' sources); Stop may be called from any thread.
// A slot's state moves Free -> Reserved (Start) -> Playing -> Stopping (Stop) -> Free; the
// mixer frees slots whose sound ended (Playing -> Free) and slots marked Stopping. A slot's
// source and the mixer's own state of it are only touched by the mixer while it is Playing.
class CSoftwareMixer {
public:
    CSoftwareMixer(int mixRate, int channels);
    ~CSoftwareMixer();
    CSoftwareMixer(const CSoftwareMixer&) = delete;
    CSoftwareMixer& operator=(const CSoftwareMixer&) = delete;

    // False when the channels' resamplers could not be made (out of memory).
    bool IsValid() const { return m_valid; }
    int MixRate() const { return m_mixRate; }
    int ChannelCount() const { return m_channelCount; }

    // Mixes out.size() frames. Mixer thread.
    void Render(std::span<std::int16_t> out);
    // True on the thread inside Render (and so inside a callback of this mixer).
    bool OnMixerThread() const;
    // Returns when the round of Render running now, if any, has ended. Returns at once on the
    // mixer thread.
    void WaitForRound() const;

    // Puts the sample or the stream on a free channel at `frequency`, volume 255, unmuted.
    // kNoChannel when none is free. Caller holds the control lock.
    ChannelHandle Start(const CSampleData* sample, CStreamSource* stream, int frequency, bool paused);
    // Stops the channel; off the mixer thread it returns once the mixer no longer plays it.
    // False for a handle that does not play.
    bool Stop(ChannelHandle channel);
    // Marks every channel playing `sample` or `stream` (one of them null) as stopping and
    // returns them. Caller holds the control lock.
    std::vector<ChannelHandle> MarkSourceStopping(const CSampleData* sample, const CStreamSource* stream);
    // Off the mixer thread: waits for the mixer's round in progress (always, since a sound
    // that ended by itself may still be in its end callback), then frees the marked channels.
    // Caller holds no lock that a callback takes.
    void FinishStopping(const std::vector<ChannelHandle>& channels);
    bool IsPlayingSource(const CSampleData* sample) const;
    void StopAll();

    bool SetVolume(ChannelHandle channel, int volume);
    std::optional<int> GetVolume(ChannelHandle channel) const;
    bool SetFrequency(ChannelHandle channel, int hz);
    std::optional<int> GetFrequency(ChannelHandle channel) const;
    bool SetPaused(ChannelHandle channel, bool paused);
    std::optional<bool> GetPaused(ChannelHandle channel) const;
    bool SetMute(ChannelHandle channel, bool mute);
    std::optional<bool> GetMute(ChannelHandle channel) const;
    bool IsPlaying(ChannelHandle channel) const;
    void SetGlobalMute(bool mute) { m_globalMute.store(mute); }
    bool GetGlobalMute() const { return m_globalMute.load(); }

    // Frames of mixing per inner step; Render splits longer requests.
    static constexpr std::size_t kChunkFrames = 512;
    // Source samples converted per resampler call.
    static constexpr std::size_t kInputFrames = 512;

private:
    enum class SlotState : std::uint8_t { Free, Reserved, Playing, Stopping };
    struct CSlot;

    CSlot* Find(ChannelHandle channel) const;
    // One field of a playing channel's slot; false / nothing when the channel is not playing.
    template <typename T>
    bool StoreInSlot(ChannelHandle channel, std::atomic<T> CSlot::*field, T value,
                     std::memory_order order = std::memory_order_seq_cst);
    template <typename T>
    std::optional<T> LoadFromSlot(ChannelHandle channel, const std::atomic<T> CSlot::*field,
                                  std::memory_order order = std::memory_order_seq_cst) const;
    // Mixer thread: mixes one chunk of `frames` into m_mix.
    void MixChunk(std::size_t frames);
    // Mixer thread: produces `frames` samples of the slot at the mixing rate into m_resampled;
    // false when the sound ended.
    bool Pull(CSlot& slot, std::size_t frames);
    void Prepare(CSlot& slot);
    void Release(CSlot& slot, SlotState from);
    void ReleaseStopped(ChannelHandle channel);

    int m_mixRate;
    int m_channelCount;
    bool m_valid = true;
    std::unique_ptr<CSlot[]> m_slots;
    std::vector<std::unique_ptr<CMixBus>> m_buses; // slowest first
    std::atomic<bool> m_globalMute{false};
    // Odd while Render runs; bumped at its start and end so that WaitForRound can wait.
    mutable std::atomic<std::uint64_t> m_round{0};
    // Mixer-thread buffers, made once.
    std::vector<float> m_mix;       // the sum of the channels of one chunk
    std::vector<float> m_input;     // a channel's source samples, converted for the resampler
    std::vector<float> m_resampled; // a channel's samples at the mixing rate
};

} // namespace parlavox
