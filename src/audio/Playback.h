#pragma once

#include "audio/ArrivalJitter.h"
#include "audio/JitterRing.h"
#include "audio/VoiceDecoder.h"
#include "audio/soundlib/SoundLib.h"
#include "common/Clock.h"
#include "common/Notice.h"
#include "common/Result.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace parlavox {

class CSoundSystem;

// What the user information dialog and the volume and mute commands read of one playback, taken
// at one moment.
struct PlaybackReadout {
    int volume = kMaxVolume; // the user's volume 0..255
    bool muted = false;      // the user's own mute
    int received = 0;        // packets received
    int lost = 0;            // packets that were missing at their turn
    int playCursor = -1;     // the next packet number to play; -1 before the first packet
    int late = 0;            // packets that came after their turn (also counted as lost)
    double jitterMs = 0;     // the arrival jitter measured
    double depthMs = 0;      // the sound waiting to be played (as GetBacklogMs)
};

// The playback of one other user of my channel: a decoder for the user's codec (IVoiceDecoder:
// Speex in the user's band mode, or Opus at 48 kHz) and a pull stream of the sound library at the
// codec's rate that asks for 5 ms at a time (the mixer's block; the mixer resamples to its own rate).
// Received packets wait in a 25-slot ring by packet number; at each packet's turn the fill callback decodes
// it into the user's buffer and serves it on in 5 ms pieces, so a packet starts playing within 5 ms of its
// turn instead of waiting a packet duration in the stream.
//
// How deep the playback runs (how long a packet waits before it plays) follows the measured
// arrival jitter (CArrivalJitter): every packet of the last two seconds would have been in
// time, with kMarginMs to spare. The depth is steered there without being heard: the rate
// moves by at most 1 % (kMaxRateChange), a pitch change nobody hears; bigger corrections are
// made where there is no voice: a stretch of silence is played longer (the first packet after
// silence waits until the depth is reached; silence is added before a quiet packet) or a quiet
// packet is shortened by whole pieces or left out. Only a backlog far beyond the target (a
// burst after a stall) leaves out packets with voice in them. A missing packet counts as lost
// and plays what the codec makes in its place: silence for Speex; for Opus the FEC copy in the
// next packet when that has arrived, concealment otherwise. While a codec that recovers from the
// next packet is losing packets (the last loss less than kLossReserveMs ago), the depth keeps
// one packet more in hand, so that the next packet is there at a missing one's turn. A packet
// that comes after its turn is dropped, so it is lost too.
//
// A playback holds one of the mixer's sound channels only while the user is heard: the first
// packet after a pause takes a free channel, and two seconds after the ring ran dry the stream
// gives it back (its fill ends the stream), so a channel of many users needs only as many sound
// channels as talk at once. A packet that finds no free channel is not played, and
// UserUnheard is posted once until a channel is had again. The user's volume and mute are
// the playback's own and are put on each channel it takes.
//
// UserTalking is posted when a received packet starts playing after
// silence, UserSilent when nothing has played for a packet duration plus the jitter and
// the margin: one of each per talk spurt, and UserSilent also when the playback is
// destroyed while the user talks (the user left). A user without a playback (Create failed)
// has no sound: the client shows its volume as -1 and its mute as true.
//
// Locks, in the order they may be taken:
// - the client's model lock (outside this class: it keeps the playback alive for callers);
// - m_channelLock: guards the channel registered with the sound system and the unheard
//   notice; serialises taking a channel and the changes of the user's volume and mute. Taken by
//   StorePacket (the client's thread) and the volume and mute operations (any thread but the
//   mixer's).
// - m_ringLock: guards the ring, the jitter measure, the decoded buffer and the play state,
//   the decoder, the user's volume and mute (written under both locks, read under either, so
//   that Figures reads everything under this one), and whether a channel is held (so that a
//   packet stored while the fill callback gives the channel back cannot be left waiting
//   without one).
//   Taken by StorePacket and the read-outs (the client's thread) and by the fill callback
//   (the mixer thread). Nothing under it waits for the mixer: only the lock-free channel
//   operations are called under it.
// - the sound system's volume lock (registering a channel, SetUserVolume; never under
//   m_ringLock).
//
// Lifetime: the sound system (and its library) must outlive the playback. Destruction closes
// the stream and returns only when the fill callback is not running and will not run again.
class CPlayback {
    struct PrivateTag {};

public:
    // The stream's piece: what each fill callback gives the mixer. As long as the device's
    // output block: a piece is asked for up to a piece before it plays, and a packet that came
    // just after a request waits up to a piece.
    static constexpr int kPieceMs = kDeviceBlockMs;
    // Time to spare for the latest packet of the last seconds.
    static constexpr double kMarginMs = 2.0;
    // The playback rate stays within R x (1 -+ this).
    static constexpr double kMaxRateChange = 0.01;
    // Depth errors (ms) within this band leave the rate at R; at kRateFullScaleMs beyond the
    // target the whole kMaxRateChange applies.
    static constexpr double kRateDeadbandMs = 0.5;
    static constexpr double kRateFullScaleMs = 8.0;
    // Below this RMS a decoded packet counts as quiet: it may be left out or have silence
    // added before it.
    static constexpr double kQuietLevel = 200.0;
    // Deeper than the target by a packet and this much, packets with voice are left out too.
    static constexpr double kForcedDropMs = 30.0;
    // The stream is paused when it has had nothing to play for this long after draining.
    static constexpr uint32_t kPauseAfterMs = 2000;
    // After a packet was concealed for want of the next one, a codec that recovers from the next
    // packet plays a packet deeper for this long.
    static constexpr uint32_t kLossReserveMs = 10000;

    // The check every announced set of codec figures passes before anything is sized from it:
    // band mode 0..2, frame size N equal to that band mode's codec frame size, encoded frame size
    // E 1..139 and frames per packet F 1..139 / E.
    // Thread contract: any thread.
    static bool CheckCodecFigures(int bandMode, int frameSize, int encodedFrameSize, int framesPerPacket);

    // Makes the playback of user `userId`, who announced the given codec figures: checks them,
    // creates the decoder and a stream of 5 ms per fill at the band mode's rate R, at volume
    // 255 (so it plays at the master volume). The stream takes a channel with the first packet.
    // `clock` gives the tick count of arrivals, turns and the pause; `notices` (may be null)
    // receives the talking notices; both must outlive the playback. Fails with "Cannot play the
    // voice of new user: its voice codec settings are not valid" (a text that names no figure: a
    // peer chose them, and whether to show it is the caller's decision), "... the voice decoder
    // could not be created", or "Cannot assign sound channel to new user: "<library text>"".
    // Thread contract: any thread but the mixer thread (the library makes streams only off that
    // thread); the client calls it on its own thread. It takes the library's control lock and
    // the sound system's volume lock, never m_ringLock of another playback.
    static Result<std::unique_ptr<CPlayback>> Create(int32_t userId, int bandMode, int frameSize,
                                                     int encodedFrameSize, int framesPerPacket,
                                                     CSoundSystem& sound, IClock& clock,
                                                     INoticeSink* notices);
    // The same for a user who sends Opus in frames of `frameMs` (10 or 20 ms): a stream at 48 kHz.
    // Another frame duration fails as codec settings that are not valid.
    static Result<std::unique_ptr<CPlayback>> CreateOpus(int32_t userId, int frameMs, CSoundSystem& sound,
                                                         IClock& clock, INoticeSink* notices);

    // What the window says for UserUnheard about the user of that nickname.
    static std::string UnheardText(const std::string& nickname);

    // Stops and closes the stream, unregisters its channel, frees the decoder; posts
    // UserSilent when the user was reported talking.
    // Thread contract: any thread but the mixer thread, with no lock held that the fill callback
    // or the sound system's volume operations take (it waits for the mixer's round). The client
    // may hold its model lock: the mixer never takes it.
    ~CPlayback();
    CPlayback(const CPlayback&) = delete;
    CPlayback& operator=(const CPlayback&) = delete;

    // Stores one received packet (the payload is copied; one the codec does not take, for Speex
    // longer than 139 bytes, for Opus malformed or of another duration, is refused with false) and plays the
    // stream, taking a channel when it holds none; without a free channel the packet is not played (true all
    // the same: it was a valid packet). Thread contract: the client's thread (network receive); takes
    // m_channelLock and m_ringLock, which the fill callback holds for one packet's decoding at most.
    bool StorePacket(uint16_t packetNumber, std::span<const uint8_t> payload);

    // Thread contract for the volume and mute operations: any thread but the mixer thread, not
    // under m_ringLock (the client calls them under its model lock from its own thread).
    // Clamps to 0..255 and keeps it as the user's volume, put on every channel the playback
    // takes (the sound system applies the master volume to it).
    void SetUserVolume(int volume);
    // Mutes this user alone; independent of "Mute all".
    void SetUserMute(bool mute);
    // The stored volume and mute with the packet counts, under one taking of m_ringLock.
    // Thread contract: any thread but the mixer thread.
    PlaybackReadout Figures() const;
    // The channel the playback plays on now, kNoChannel while it holds none.
    ChannelHandle GetChannel() const;

    // Read-outs for the user information dialog and tests.
    // Thread contract: any thread but the mixer thread; each takes m_ringLock.
    int GetReceived() const;   // packets received
    int GetLost() const;       // packets that were missing at their turn
    int GetRecovered() const;  // missing packets played from the next packet's FEC
    int GetConcealed() const;  // missing packets played as the codec's concealment
    int GetPlayCursor() const; // the next packet number to play; -1 before the first packet
    int GetHighest() const;    // H; -1 before the first packet
    bool IsTalking() const;    // the user was last reported as talking
    int GetDropped() const;    // received packets left out to make the playback less deep
    // The sound waiting to be played, in ms: the rest of the packet that plays and the packets
    // up to the highest received.
    double GetBacklogMs() const;
    // The arrival jitter measured (ms).
    double GetJitterMs() const;

    // Fixed figures. Thread contract: any thread.
    int32_t GetUserId() const { return m_userId; }
    int GetSampleRate() const { return m_sampleRate; }             // R
    int GetSamplesPerPacket() const { return m_samplesPerPacket; } // S
    int GetPieceSamples() const { return m_pieceSamples; }         // R x 5 ms
    double GetPacketMs() const { return m_packetMs; }

    // Used by Create only (the tag keeps it private).
    CPlayback(PrivateTag, int32_t userId, std::unique_ptr<IVoiceDecoder> decoder, CSoundSystem& sound,
              IClock& clock, INoticeSink* notices);

private:
    // Makes the playback around `decoder` and opens its stream.
    // Thread contract: Create's thread, before the playback is handed out.
    static Result<std::unique_ptr<CPlayback>> Start(int32_t userId, std::unique_ptr<IVoiceDecoder> decoder,
                                                    CSoundSystem& sound, IClock& clock, INoticeSink* notices);
    Result<void> OpenStream();
    // Takes a free channel (paused) when the playback holds none and puts the user's volume and
    // mute on it. Thread contract: the client's thread, under m_channelLock, not under m_ringLock.
    enum class Hold { Held, NoneFree, NotYet };
    Hold HoldChannel();

    // The stream's fill callback. Thread contract: the mixer thread; takes m_ringLock.
    static bool FillStream(void* user, std::span<int16_t> buffer);
    bool Fill(std::span<int16_t> buffer);
    // The steps of a fill. Thread contract: the mixer thread, under m_ringLock.
    // Takes the next packet into the decoded buffer when its turn has come; false when there is
    // nothing to play yet (the ring is dry, or the first packet after silence waits for depth).
    bool TakePacket(uint32_t now);
    // The depth is more than wanted by this much (ms; negative: less) when the sample of sender
    // time `senderMs` is asked for at `atMs` (on the jitter measure's time line).
    double DepthError(double atMs, double senderMs) const;
    void SteerRate(uint32_t now);
    void SetRate(int frequency);
    // A piece without voice: the silent notice; false when the stream gives its channel back.
    bool PlayedNoVoice(uint32_t now);
    // Packet `number` is missing at the start of a spurt and plays late from the next one's FEC.
    bool RecoversLate(uint16_t number, uint32_t now);
    // Packet `number`, missing at its turn: what the codec plays in its place.
    void ReplaceMissing(uint16_t number, uint32_t now);
    bool IsQuiet() const;                 // the decoded buffer
    double BacklogMs() const;             // under m_ringLock
    template <class Event> void Notify(); // Event{the user id}

    const int32_t m_userId;
    const int m_sampleRate;       // R
    const int m_samplesPerPacket; // S
    const int m_pieceSamples;
    const double m_packetMs;
    CSoundSystem& m_sound;
    IClock& m_clock;
    INoticeSink* const m_notices;

    // Set before Create returns; constant afterwards.
    StreamId m_stream = kNoStream;
    // Set by the destructor before the stream is closed: a fill call still running returns false.
    std::atomic<bool> m_closing = false;

    mutable std::mutex m_channelLock;
    // Written under both locks, read under either.
    int m_userVolume = kMaxVolume;
    bool m_userMute = false;
    ChannelHandle m_registered = kNoChannel; // the channel last registered with the sound system
    bool m_unheardTold = false;

    mutable std::mutex m_ringLock;
    // The channel played on (written under both locks, read under either); whether it is held
    // is told by m_holdsChannel, since a channel given back leaves a stale handle.
    ChannelHandle m_channel = kNoChannel;
    bool m_holdsChannel = false;
    CJitterRing m_ring;
    CArrivalJitter m_jitter;
    // The packet that plays: decoded (or silence for a missing one), served from m_decodedPos.
    std::vector<int16_t> m_decoded;
    std::size_t m_decodedPos = 0;
    std::size_t m_decodedEnd = 0;
    bool m_decodedIsVoice = false; // a received packet, not a missing one
    std::size_t m_stretchLeft = 0; // samples of silence still to play before it
    double m_playSenderMs = 0;     // the sender's time of the next sample to play
    bool m_inSpurt = false;        // packets play one after the other (no dry stretch)
    double m_smoothedError = 0;    // the depth error, smoothed over some 160 ms
    int m_frequency = 0;           // the rate set on the channel
    int m_dropped = 0;
    int m_late = 0;
    int m_recovered = 0;
    int m_concealed = 0;
    double m_reserveMs = 0;      // the packet more in hand while packets are being lost
    uint32_t m_reserveUntil = 0; // when that ends
    bool m_talking = false;
    uint32_t m_lastHeardTick = 0; // when a received packet last played
    uint32_t m_drainedTick = 0;   // when the ring was last played dry
    const std::unique_ptr<IVoiceDecoder> m_decoder;
};

} // namespace parlavox
