#pragma once

#include <functional>
#include <memory>

#include "audio/EncoderThread.h"
#include "audio/PeriodicTimer.h"
#include "audio/SoundSystem.h"
#include "audio/soundlib/DeviceBackend.h"
#include "client/UserPlayback.h"
#include "common/Clock.h"
#include "common/Notice.h"
#include "common/Result.h"

namespace parlavox {

// How StartAudio opens the sound of a connection.
struct ClientAudioSetup {
    int bandMode = 1; // 0..2 Speex, BAND_OPUS
    int quality = 4;  // Speex (also the Speex an Opus user sends plain peers)
    int complexity = -1;
    int sampleRate = 16000;
    int outputSystem = 1;
    int inputDriver = 0;
    int outputDriver = 0;
    int softwareChannels = 32;
    OpusEncoderSettings opus;                          // with BAND_OPUS; Music turns the cleaning off
    CaptureCleaning cleaning = CaptureCleaning::Off(); // the microphone's cleaning
    std::shared_ptr<IDeviceBackend> device;            // null: PortAudio
    std::unique_ptr<IPeriodicTimer> pollTimer;         // null: a timer thread of the sound system's own
};

// The sound of one connection: the encoder thread that hands packets to the client, the sound
// system that records into it, and the playback of each other user of my channel.
//
// Thread contract: constructed, started, stopped and destroyed on the window's thread (the
// client does this in StartAudio/StopAudio); what fails there is returned to the window, which
// shows it. GetCodecFigures
// and CreatePlayback are also called on the client thread, serialised with Start and Stop by
// the voice link's audio lock; a playback that cannot be made there is reported as
// PlaybackFailed with its text.
class CPlayback;

class CClientAudio final : public IPlaybackFactory {
public:
    CClientAudio(IVoicePacketSink& sink, INoticeSink& notices, IClock& clock);
    ~CClientAudio() override;
    CClientAudio(const CClientAudio&) = delete;
    CClientAudio& operator=(const CClientAudio&) = delete;

    // The failure of the encoder's start: the window shows it as an error, unlike the sound
    // system's.
    static constexpr const char* kEncoderThreadFailed = "Failed to create thread for encoder";

    // Starts the encoder ("Failed to create thread for encoder" when it cannot), then creates
    // the sound system with a block of the encoder's samples per packet, links it to the
    // encoder and initialises it (its failure, "Can't initialize audio system. Error: ...").
    Result<void> Start(ClientAudioSetup setup);
    // Starts recording into the encoder; "Error while trying to start recording. Error: ..."
    // when it cannot (the sound plays on). Nothing before Start.
    Result<void> StartRecording();
    // Unlinks the recorder from the encoder, stops recording and push-to-talk, stops the encoder,
    // closes the sound system. Harmless to repeat.
    void Stop();

    // What this client announces in `connect` (with the Opus band mode its Speex figures).
    CodecFigures GetCodecFigures() const;
    // The same figures without a running encoder.
    static CodecFigures CodecFiguresOf(int bandMode, int quality, int complexity);
    // The Speex band mode of a band mode (the Opus band mode's Speex for plain peers).
    static int SpeexBandModeOf(int bandMode);

    // Null before Start and after Stop; the voice link gives it the window's sound commands.
    CSoundSystem* GetSoundSystem() const { return m_soundSystem.get(); }

    std::unique_ptr<IUserPlayback> CreatePlayback(int32_t userId, const CodecFigures& figures) override;
    std::unique_ptr<IUserPlayback> CreateOpusPlayback(int32_t userId, int frameMs) override;

private:
    // The playback made, or null (a failure of this machine posted as PlaybackFailed).
    std::unique_ptr<IUserPlayback> Adopt(Result<std::unique_ptr<CPlayback>> playback, bool opus);

    IVoicePacketSink& m_sink;
    INoticeSink& m_notices;
    IClock& m_clock;
    std::unique_ptr<CEncoderThread> m_encoder;
    std::unique_ptr<CSoundSystem> m_soundSystem;
};

} // namespace parlavox
