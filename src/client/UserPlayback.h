#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace parlavox {

// The codec figures a user announced in `adduser`: band mode, samples per codec frame (N),
// bytes per encoded frame (E) and frames per voice packet (F). They come from another client
// through the server, which forwards them unchecked.
struct CodecFigures {
    int32_t bandMode = -1;
    int32_t frameSize = -1;
    int32_t encodedFrameSize = -1;
    int32_t framesPerPacket = -1;
};

// What a user's playback has seen of the user's voice (the user information dialog shows
// "Packetloss" as lost/received and "Current packet" as the play cursor).
struct PlaybackFigures {
    int received = 0;
    int lost = 0;
    int playCursor = -1;
    int late = 0;        // came after their turn (counted in lost as well)
    double jitterMs = 0; // the arrival jitter the playback measured
    double depthMs = 0;  // the sound waiting to be played
};

// What the window reads of a user's playback (the user information dialog, the volume and mute
// commands), taken at one moment.
struct UserPlaybackFigures {
    int volume = 255; // 0..255
    bool muted = false;
    PlaybackFigures counts;
};

// The playback of one other user of my channel, as the client drives it. The audio layer's
// per-user playback implements it; tests implement it to see which packets reach a user.
// Destroying it stops the stream (and waits for a fill callback in progress to return).
class IUserPlayback {
public:
    virtual ~IUserPlayback() = default;

    // Stores one received voice packet (at most MAX_VOICE_PAYLOAD bytes, an Opus one at most
    // MAX_OPUS_PAYLOAD); the payload is copied. Thread contract: the client thread (without the voice link's
    // lock, while other threads call the rest); must not block.
    virtual void StorePacket(uint16_t packetNumber, std::span<const uint8_t> payload) = 0;

    // Thread contract for the rest: any thread that holds the voice link's playback lock (which
    // keeps the playback alive); the playback guards its own state.
    // 0..255 after clamping.
    virtual void SetUserVolume(int volume) = 0;
    virtual void SetUserMute(bool mute) = 0;
    // The user's volume and mute with the packet counts, in one call (one taking of the
    // playback's own lock).
    virtual UserPlaybackFigures Figures() const = 0;
    // True for a playback of Opus packets (the user sends me Opus), false for Speex. Any thread.
    virtual bool TakesOpus() const { return false; }
};

// Makes the playback of a user who is in my channel. It is where a user's announced codec
// figures are checked before anything is sized from them (the audio layer's
// CPlayback::CheckCodecFigures, run by CPlayback::Create): band mode 0..2,
// frame size equal to that band mode's codec frame size, encoded frame size 1..139, frames per
// packet 1..139/E. A user who fails the check, or for whom no sound channel is free, gets no
// playback: null, and the user stays in the tree without sound (volume -1, muted).
// Thread contract: CreatePlayback is called on the client thread, outside the client's locks.
class IPlaybackFactory {
public:
    virtual ~IPlaybackFactory() = default;
    virtual std::unique_ptr<IUserPlayback> CreatePlayback(int32_t userId, const CodecFigures& figures) = 0;
    // The playback of a user who sends me Opus in frames of `frameMs` (10 or 20; another value
    // gets none). Null where the factory plays no Opus.
    virtual std::unique_ptr<IUserPlayback> CreateOpusPlayback(int32_t /*userId*/, int /*frameMs*/)
    {
        return nullptr;
    }
};

} // namespace parlavox
