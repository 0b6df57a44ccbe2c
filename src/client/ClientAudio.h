#pragma once

#include <memory>

#include "audio/EncoderThread.h"
#include "client/UserPlayback.h"
#include "common/Clock.h"
#include "common/Notice.h"
#include "common/Prompt.h"

namespace parlavox {

// The sound of one connection: the encoder thread that hands packets to the client, the sound
// system that records into it, and the playback of each other user of my channel.
//
// Thread contract: constructed, started, stopped and destroyed on the window's thread (the
// client does this in StartAudio/StopAudio). GetCodecFigures and CreatePlayback are also called
// on the client thread (the client serialises them with StartAudio/StopAudio by its audio lock).
class CClientAudio final : public IPlaybackFactory {
public:
    CClientAudio(IVoicePacketSink& sink, INoticeSink& notices, IClock& clock, IPrompt& prompt);
    ~CClientAudio() override;
    CClientAudio(const CClientAudio&) = delete;
    CClientAudio& operator=(const CClientAudio&) = delete;

    // Starts the encoder ("Failed to create thread for encoder" when it cannot), then creates,
    // links and initialises the sound system and starts recording. The result of the
    // initialisation.
    bool Start(int bandMode, int quality, int complexity, int sampleRate, int outputSystem, int inputDriver,
               int outputDriver, int softwareChannels);
    // Unlinks the recorder from the encoder, stops recording and push-to-talk, stops the encoder,
    // closes the sound system. Harmless to repeat.
    void Stop();

    // What this client announces in `connect`.
    CodecFigures GetCodecFigures() const;
    // The same figures without a running encoder.
    static CodecFigures CodecFiguresOf(int bandMode, int quality, int complexity);

    void SetVoiceLevel(int level);
    void EnableVoiceActivation(bool enable);
    void StartTransmit();
    void StopTransmit();
    void SetMasterVolume(int volume);
    void SetMuteAll(bool mute);
    bool GetMuteAll() const;

    std::unique_ptr<IUserPlayback> CreatePlayback(int32_t userId, const CodecFigures& figures) override;

private:
    IVoicePacketSink& m_sink;
    INoticeSink& m_notices;
    IClock& m_clock;
    IPrompt& m_prompt;
    std::unique_ptr<CEncoderThread> m_encoder;
};

} // namespace parlavox
