#pragma once

#include <asio.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/EncoderThread.h"
#include "client/ClientAudio.h"
#include "client/UserPlayback.h"
#include "client/VoiceRoutes.h"
#include "common/Clock.h"
#include "common/Notice.h"
#include "common/Result.h"
#include "protocol/Datagram.h"
#include "security/VoiceKeyLines.h"
#include "security/VoiceSeal.h"

namespace parlavox {

// What became of the sealed voice datagrams of one user that came from where its voice may
// come from; all but the opened ones were dropped unplayed.
struct SealFigures {
    uint32_t opened = 0;
    uint32_t malformed =
        0; // not a sealed datagram of the user, or plain voice of a user whose voice is sealed
    uint32_t unknownKey = 0; // sealed under a key not held (an old one after a rekey)
    uint32_t forged = 0;     // changed on the way, or sealed by somebody without the key
    uint32_t replayed = 0;
    uint32_t tooOld = 0; // below the replay window

    uint32_t Dropped() const { return malformed + unknownKey + forged + replayed + tooOld; }
    void Count(OpenOutcome outcome);
};

// What this client does with the sound of one user of my channel.
struct UserSound {
    int volume = -1;      // 0..255; -1 without a sound channel
    bool muted = true;    // true without a sound channel
    bool forward = false; // voice to the user goes through the server
    bool playing = false; // the user has a playback
    bool sealed = false;  // voice to and from the user is sealed
    PlaybackFigures figures;
    SealFigures seal;
};

// The voice of one connection: where voice goes (the routing table), the playback of each other
// user of my channel, the sending of the encoder's packets and the receiving of voice
// datagrams, and the sound of the connection (the encoder and the sound system, CClientAudio)
// with its commands. The connection (CClientThread) tells it who is in my channel; it knows
// nothing of lines or of the tree.
//
// Threads:
// - The client thread publishes the routes (Publish), starts and ends the playbacks and hands
//   every voice datagram to ReceiveVoice; it alone follows a table's playback pointers, and
//   every playback ends on it (or once it has ended), after a table without the playback is out.
// - The window's thread may publish too (a forward flag changed); the caller orders the
//   publishers (the connection's model lock). The window starts and takes the audio and calls
//   the sound commands and the user's sound.
// - The encoder thread calls SendVoicePacket; it reads the published table only.
// - The counters: any thread.
//
// The playback lock guards the routes as given, the playbacks and the order of the tables;
// it is taken after the connection's model lock, never before it, and a playback ends outside
// it. The audio lock guards the audio; neither lock is taken while holding the other.
class CVoiceLink final : public IVoicePacketSink {
public:
    // `factory` (may be null: the audio's playback, none without audio) makes each playback.
    CVoiceLink(INoticeSink& notices, IClock& clock, IPlaybackFactory* factory);
    ~CVoiceLink() override;
    CVoiceLink(const CVoiceLink&) = delete;
    CVoiceLink& operator=(const CVoiceLink&) = delete;

    // --- Routes and playbacks (client thread; Publish also on the window's thread) ---
    // Takes the routes of my channel as the connection's picture gives them (forward flags as the
    // users have them, no playbacks) and publishes them with each user's playback, capped
    // (CapDirectRoutes). Null: voice goes nowhere. The playbacks of users no longer among them
    // end once the table without them is out.
    void Publish(std::shared_ptr<const VoiceRoutes> given);
    // Makes the playback of a user (outside every lock) and keeps it if the user is among the
    // routes: of Opus in frames of `opusFrameMs` when that is not 0 (the user sends me Opus),
    // else of Speex. A playback that cannot be made leaves the user without sound.
    void StartPlayback(int32_t userId, const CodecFigures& figures, int opusFrameMs = 0);
    // Ends the user's playback, if any (a new record of the user gets a new one).
    void EndPlayback(int32_t userId);
    void StopAllPlayback();
    // A voice datagram that came in (plain or Opus): to the playback of the user it names, when
    // it comes from the user's announced endpoint or from the server and the playback takes its
    // codec. True when it came from the server's sound endpoint.
    bool ReceiveVoice(const SoundPacket& packet, const asio::ip::udp::endpoint& sender);
    // The same for a sealed voice datagram (SOUND_VOICE_SEALED, or SOUND_VARIABLE_SEALED with
    // the Opus packet number and the Opus packet in it) as it arrived: opened with the sender's
    // key and played by a playback of its codec, or dropped and counted.
    bool ReceiveSealedVoice(std::span<const uint8_t> bytes, const asio::ip::udp::endpoint& sender);

    // --- Voice keys (client thread) ---
    // The key my voice is sealed with from now on, `myId` the id it is sealed as.
    void SetOwnVoiceKey(uint16_t myId, uint16_t generation, const VoiceKey& key);
    // The key another user's voice opens with from now on.
    void SetPeerVoiceKey(const VoiceKeyGrant& grant);
    // The user is gone: its key and figures with it.
    void ForgetPeerVoiceKey(int32_t userId);
    // Every key, mine too (a connection torn down).
    void ForgetVoiceKeys();
    // Seals `plaintext` as a datagram of `type` into `out` (SealAs of my sealer), numbered
    // `counter` or, when that was taken already, the next free one. Nothing before my key has
    // come. Any thread (the encoder's).
    std::optional<std::size_t> SealPacket(uint8_t type, uint64_t counter, std::span<const uint8_t> plaintext,
                                          std::span<uint8_t> out);

    // --- Sending (encoder thread; any thread in tests) ---
    // To every route in ascending id order, direct or through the server; nothing once
    // StopSending was called or while the sound link is down.
    // Speex goes to the routes not sent Opus (SendsOpusTo), Opus to the others, each with its
    // own packet counter. Sealed routes get the packet sealed once (nothing before my key has
    // come), the others plain, with the same number.
    void SendVoicePacket(std::vector<uint8_t> packet) override;
    void SendOpusPacket(std::span<const uint8_t> packet) override;
    // Speex while a route is sent Speex, Opus while one is sent Opus.
    VoiceAudience Audience() const override;
    // No voice leaves from here on (a client being dropped). Any thread.
    void StopSending() { m_sendingStopped = true; }
    // RX, TX and the voice packet counter back to 0 (a connection torn down).
    void ResetCounters();
    uint32_t GetRxBytes() const { return m_rxBytes.load(std::memory_order_relaxed); }
    uint32_t GetTxBytes() const { return m_txBytes.load(std::memory_order_relaxed); }

    // --- The sound of the connection (window's thread) ---
    // Makes and starts the audio (CClientAudio::Start) with this link as the encoder's sink;
    // the result of the start. The audio is kept also when it failed, for TakeAudio to close.
    Result<void> StartAudio(ClientAudioSetup setup);
    // Starts recording (CClientAudio::StartRecording); nothing without audio.
    Result<void> StartRecording();
    // The audio, taken out (null when none). The caller ends every playback on the client
    // thread before it stops the audio, so that none outlives the sound system.
    std::unique_ptr<CClientAudio> TakeAudio();
    // The codec figures of the running encoder; nothing without audio. Any thread.
    std::optional<CodecFigures> GetAudioCodecFigures() const;
    // Nothing without audio.
    void SetVoiceLevel(int level); // clamped to 0..20
    void EnableVoiceActivation(bool enable);
    void StartTransmit();
    void StopTransmit();
    void SetMasterVolume(int volume); // clamped to 0..255
    void SetMuteAll(bool mute);
    bool GetMuteAll() const;

    // --- The sound of each user of my channel (window's thread; the playback lock briefly) ---
    // Nothing when the user is not among the routes (not in my channel).
    std::optional<UserSound> GetUserSound(int32_t userId) const;
    void SetUserVolume(int32_t userId, int volume); // clamped to 0..255
    void SetUserMute(int32_t userId, bool mute);

private:
    // The given route of a user, or null. Under the playback lock.
    const VoiceRoute* FindGiven(int32_t userId) const;
    // The user's playback, or null. Under the playback lock.
    IUserPlayback* FindPlayback(int32_t userId) const;
    // Publishes the given routes with the playbacks as they are now. Under the playback lock.
    void StoreTable();
    // Sends one datagram to each route that `wanted` names, direct or forwarded.
    template <class Wanted, class Direct, class Forward>
    void SendToRoutes(const VoiceRoutes& routes, Wanted wanted, const Direct& direct, Forward forward);
    // Runs the command on the sound system, if the audio has one. Takes the audio lock.
    template <class Command> void WithSoundSystem(Command command) const;

    INoticeSink& m_notices;
    IClock& m_clock;
    IPlaybackFactory* m_factory; // not owned; null: the audio's

    // The table readers load; stored under the playback lock.
    CVoiceRoutesSlot m_routes;

    mutable std::mutex m_playbackLock;
    std::shared_ptr<const VoiceRoutes> m_given; // as the connection gave it; null: none
    std::map<int32_t, std::unique_ptr<IUserPlayback>> m_playbacks;

    mutable std::mutex m_audioLock;
    std::unique_ptr<CClientAudio> m_audio;

    std::atomic<uint32_t> m_rxBytes{0};
    std::atomic<uint32_t> m_txBytes{0};
    std::atomic<bool> m_sendingStopped{false};
    // The encoder thread's; its low 16 bits number the plain datagrams, the whole the sealed ones.
    std::atomic<uint64_t> m_voicePacketCounter{0};
    std::atomic<uint16_t> m_opusPacketCounter{0}; // the encoder thread's

    // Guards the sealer (the encoder thread seals, the client thread hands a new key over).
    std::mutex m_sealLock;
    std::optional<CVoiceSealer> m_sealer;
    uint16_t m_sealerId = 0;
    // Guards the openers; taken alone or after the playback lock, never before it.
    struct PeerOpener {
        explicit PeerOpener(uint16_t id) : opener(id) {}
        CVoiceOpener opener;
        SealFigures figures;
    };
    mutable std::mutex m_openLock;
    std::map<int32_t, PeerOpener> m_openers; // by sender; one per user of my channel heard or keyed
};

} // namespace parlavox
