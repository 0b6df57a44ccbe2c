#pragma once

#include "audio/JitterRing.h"
#include "audio/soundlib/SoundLib.h"
#include "common/Clock.h"
#include "common/Notice.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include <speex/speex_bits.h>

namespace parlavox {

class CSoundSystem;

// Why a user's playback could not be made.
enum class PlaybackFailure {
    None,
    CodecFigures,  // the announced codec figures cannot be decoded safely (CheckCodecFigures)
    Decoder,       // the codec could not make a decoder
    Stream,        // the sound library made no stream (soundError says why)
    OutOfChannels, // no free sound channel for the stream
};

class CPlayback;

// What CPlayback::Create gives: the playback, or null and the reason.
struct PlaybackStart {
    std::unique_ptr<CPlayback> playback;
    PlaybackFailure failure = PlaybackFailure::None;
    SoundError soundError = SoundError::None; // the library's code for Stream and OutOfChannels
};

// The playback of one other user of my channel: a Speex decoder for the user's band mode and a
// pull stream of the sound library that asks for one packet's worth of samples (S) at a time.
// Received packets wait in a 25-slot ring by packet number; the stream's fill callback decodes
// them in order, plays silence for a missing one, moves the playback rate in 50 Hz steps within
// R - 500 .. R + 500 to keep the backlog short, pauses the stream two seconds after the backlog
// ran dry, and posts UM_USER_TALKING / UM_USER_SILENT (wParam = the user id). A user without a
// playback (Create failed) has no sound: its volume reads -1 and its mute reads true.
//
// Locks, in the order they may be taken:
// - the client's model lock (outside this class: it keeps the playback alive for callers);
// - m_ringLock: guards the ring, its counters, the talking flag, the two ticks, the bit buffer
//   and the decoder, and the channel's pause state (so that a packet stored while the fill
//   callback decides to pause cannot be left waiting on a paused channel). Taken by StorePacket
//   and the read-outs (the client's thread) and by the fill callback (the mixer thread). Nothing
//   under it waits for the mixer: only the lock-free channel operations are called under it.
// - the sound system's volume lock (SetUserVolume / GetUserVolume; never under m_ringLock).
//
// Lifetime: the sound system (and its library) must outlive the playback. Destruction closes
// the stream and returns only when the fill callback is not running and will not run again.
class CPlayback {
    struct PrivateTag {};

public:
    // Sample rate changes of the rate control, and their bounds around the nominal rate R.
    static constexpr int kRateStepHz = 50;
    static constexpr int kRateRangeHz = 500;
    // After this long without a fill callback, the rate goes back to R.
    static constexpr uint32_t kRateResetMs = 3000;
    // The stream is paused when it has had nothing to play for this long after draining.
    static constexpr uint32_t kPauseAfterMs = 2000;
    // Rate control wants no more than this much sound waiting.
    static constexpr double kMaxWaitingSeconds = 0.25;

    // The check every announced set of codec figures passes before anything is sized from it:
    // band mode 0..2, frame size N equal to that band mode's codec frame size, encoded frame size
    // E 1..139 and frames per packet F 1..139 / E.
    // Thread contract: any thread.
    static bool CheckCodecFigures(int bandMode, int frameSize, int encodedFrameSize, int framesPerPacket);

    // Makes the playback of user `userId`, who announced the given codec figures: checks them,
    // creates the decoder, a stream of S = N x F samples per fill at the band mode's rate R,
    // plays it paused on a free channel at frequency R, registered with the sound system at
    // volume 255 (so it plays at the master volume). The stream starts with the first packet.
    // `clock` gives the tick count of the rate control and the pause; `notices` (may be null)
    // receives the talking notices; both must outlive the playback.
    // Thread contract: any thread but the mixer thread (the library makes streams only off that
    // thread); the client calls it on its own thread. It takes the library's control lock and
    // the sound system's volume lock, never m_ringLock of another playback.
    static PlaybackStart Create(int32_t userId, int bandMode, int frameSize, int encodedFrameSize,
                                int framesPerPacket, CSoundSystem& sound, IClock& clock,
                                INoticeSink* notices);

    // The message for a failure: "Cannot assign sound channel to new user: \"Out of sound
    // channels\"" when no channel was free; for codec figures, a text that names no figure (a
    // peer chose them; whether to show it is the caller's decision).
    // Thread contract: any thread.
    static std::string FailureText(PlaybackFailure failure, SoundError soundError = SoundError::None);

    // Stops and closes the stream, unregisters its channel, frees the decoder.
    // Thread contract: any thread but the mixer thread, with no lock held that the fill callback
    // or the sound system's volume operations take (it waits for the mixer's round). The client
    // may hold its model lock: the mixer never takes it.
    ~CPlayback();
    CPlayback(const CPlayback&) = delete;
    CPlayback& operator=(const CPlayback&) = delete;

    // Stores one received packet (the payload is copied; at most 139 bytes, a longer one is
    // refused with false) and resumes a paused stream.
    // Thread contract: the client's thread (network receive), under the client's model lock;
    // takes m_ringLock, which the fill callback holds for one packet's decoding at most.
    bool StorePacket(uint16_t packetNumber, std::span<const uint8_t> payload);

    // Thread contract for the volume and mute operations: any thread but the mixer thread, not
    // under m_ringLock (the client calls them under its model lock from its own thread).
    // Clamps to 0..255 and stores it as the channel's volume in the sound system, which applies
    // the master volume to it.
    void SetUserVolume(int volume);
    // The stored volume 0..255.
    int GetUserVolume() const;
    // Mutes this user's channel alone; independent of "Mute all".
    void SetUserMute(bool mute);
    bool GetUserMute() const;

    // Read-outs for the user information dialog and tests.
    // Thread contract: any thread but the mixer thread; each takes m_ringLock.
    int GetReceived() const;   // packets received
    int GetLost() const;       // packets played as silence because they were missing
    int GetPlayCursor() const; // the next packet number to play; -1 before the first packet
    int GetHighest() const;    // H; -1 before the first packet
    bool IsTalking() const;    // the user was last reported as talking

    // Fixed figures. Thread contract: any thread.
    int32_t GetUserId() const { return m_userId; }
    ChannelHandle GetChannel() const { return m_channel; }
    int GetSampleRate() const { return m_sampleRate; }             // R
    int GetSamplesPerPacket() const { return m_samplesPerPacket; } // S
    // Packets per half second, at least 1: the rate is looked at when P is a multiple of it.
    int GetRateCheckInterval() const { return m_rateCheckInterval; }

    // Used by Create only (the tag keeps it private).
    CPlayback(PrivateTag, int32_t userId, int bandMode, int frameSize, int encodedFrameSize,
              int framesPerPacket, CSoundSystem& sound, IClock& clock, INoticeSink* notices);

private:
    // Thread contract: Create's thread, before the playback is handed out.
    bool OpenDecoder(int bandMode);
    bool OpenStream(PlaybackStart& start);

    // The stream's fill callback. Thread contract: the mixer thread; takes m_ringLock.
    static bool FillStream(void* user, std::span<int16_t> buffer);
    bool Fill(std::span<int16_t> buffer);
    // The steps of a fill. Thread contract: the mixer thread, under m_ringLock.
    void ControlRate();
    void Decode(std::span<const uint8_t> payload, std::span<int16_t> buffer);
    void Notify(UserMessage message);

    const int32_t m_userId;
    const int m_sampleRate;       // R
    const int m_frameSize;        // N
    const int m_encodedFrameSize; // E
    const int m_framesPerPacket;  // F
    const int m_samplesPerPacket; // S = N x F
    const int m_rateCheckInterval;
    CSoundSystem& m_sound;
    IClock& m_clock;
    INoticeSink* const m_notices;

    // Set before Create returns; constant afterwards.
    StreamId m_stream = kNoStream;
    ChannelHandle m_channel = kNoChannel;
    // Set by the destructor before the stream is closed: a fill call still running returns false.
    std::atomic<bool> m_closing = false;

    mutable std::mutex m_ringLock;
    CJitterRing m_ring;
    bool m_talking = false;
    uint32_t m_lastFillTick = 0; // 0: no fill callback yet
    uint32_t m_drainedTick = 0;  // when the backlog was last played empty
    void* m_decoder = nullptr;   // the libspeex decoder state
    SpeexBits m_bits{};
    bool m_bitsReady = false;
};

} // namespace parlavox
