/*
 * Builds and tears down the sound of one connection and makes the playbacks of other users on top
 * of it. Start creates the encoder first, because the sound system's block size, and with Opus its
 * sample rate, are read from it. Stop takes the two apart again, the recorder's link first and the
 * encoder object last. Both creators of playbacks need the sound system and return null without
 * it. What CPlayback gives them goes through Adopt, which turns a failure into a notice.
 */
#include "client/ClientAudio.h"

#include "audio/Playback.h"
#include "audio/soundlib/PortAudioDevice.h"

namespace parlavox {

namespace {

CodecFigures FiguresOf(const CEncoderThread& encoder)
{
    return CodecFigures{encoder.GetBandMode(), encoder.GetFrameSize(), encoder.GetEncodedFrameSize(),
                        encoder.GetFramesPerPacket()};
}

// The audio layer's playback as the client drives it.
class CPlaybackAdapter final : public IUserPlayback {
public:
    CPlaybackAdapter(std::unique_ptr<CPlayback> playback, bool opus)
        : m_playback(std::move(playback)), m_opus(opus)
    {
    }

    void StorePacket(uint16_t packetNumber, std::span<const uint8_t> payload) override
    {
        m_playback->StorePacket(packetNumber, payload);
    }
    void SetUserVolume(int volume) override { m_playback->SetUserVolume(volume); }
    void SetUserMute(bool mute) override { m_playback->SetUserMute(mute); }
    UserPlaybackFigures Figures() const override
    {
        // Volume, mute and counters are taken from one readout, so they belong to the same call.
        const PlaybackReadout read = m_playback->Figures();
        return UserPlaybackFigures{read.volume, read.muted,
                                   PlaybackFigures{read.received, read.lost, read.playCursor, read.late,
                                                   read.jitterMs, read.depthMs}};
    }
    bool TakesOpus() const override { return m_opus; }

private:
    std::unique_ptr<CPlayback> m_playback;
    const bool m_opus;
};

} // namespace

CClientAudio::CClientAudio(IVoicePacketSink& sink, INoticeSink& notices, IClock& clock)
    : m_sink(sink), m_notices(notices), m_clock(clock)
{
}

CClientAudio::~CClientAudio()
{
    Stop();
}

Result<void> CClientAudio::Start(ClientAudioSetup setup)
{
    const bool opus = setup.bandMode == BAND_OPUS;
    // The encoder gets a Speex band mode with Opus too; EnableOpus then adds Opus as a separate
    // step, which has to come before the thread starts and before the block size is read below.
    m_encoder = std::make_unique<CEncoderThread>(&m_sink, SpeexBandModeOf(setup.bandMode), setup.quality,
                                                 setup.complexity);
    if (opus) {
        // A failure from here on leaves m_encoder set; Stop, or the destructor through it, clears
        // it.
        if (Result<void> enabled = m_encoder->EnableOpus(setup.opus); !enabled) {
            return enabled;
        }
        if (setup.opus.application == OpusApplication::Music) {
            setup.cleaning = CaptureCleaning::Off(); // an instrument is played in as it sounds
        }
    }
    if (!m_encoder->Start()) {
        return Failure{kEncoderThreadFailed};
    }
    SoundSystemConfig config;
    // Opus records at 48 kHz in frames; Speex at the rate given, in packets.
    config.sampleRate = opus ? m_encoder->GetBlockRate() : setup.sampleRate;
    config.blockSize = m_encoder->GetBlockSamples();
    config.outputSystem = setup.outputSystem;
    config.inputDriver = setup.inputDriver;
    config.outputDriver = setup.outputDriver;
    config.softwareChannels = setup.softwareChannels;
    config.cleaning = setup.cleaning;
    std::shared_ptr<IDeviceBackend> device = setup.device;
    if (!device) {
        device = std::make_shared<CPortAudioDevice>();
    }
    // The sound system is kept even when Init fails, and Stop closes it. The poll timer is moved
    // out of `setup`, which this method owns by value.
    m_soundSystem = std::make_unique<CSoundSystem>(config, std::move(device), std::move(setup.pollTimer));
    m_soundSystem->SetEncoderLink(m_encoder.get());
    Result<void> opened = m_soundSystem->Init();
    if (opened) {
        // The notice sink is attached only after success; a failed Init reaches the caller as the
        // returned result.
        m_soundSystem->SetNoticeWindow(&m_notices);
    }
    return opened;
}

Result<void> CClientAudio::StartRecording()
{
    if (!m_soundSystem) {
        return {};
    }
    return m_soundSystem->StartRecording();
}

void CClientAudio::Stop()
{
    if (m_soundSystem) {
        // The link is cut before recording stops, so that no further block is handed to an encoder
        // that is about to stop.
        m_soundSystem->SetEncoderLink(nullptr);
        m_soundSystem->StopRecording();
        m_soundSystem->StopTransmit();
    }
    if (m_encoder) {
        // No packet reaches the client once this returns.
        m_encoder->Stop();
    }
    if (m_soundSystem) {
        // The sink is detached first, so the sound system has none to post to while it closes.
        m_soundSystem->SetNoticeWindow(nullptr);
        m_soundSystem->Close();
        m_soundSystem.reset();
    }
    // The sound system was given a raw pointer to the encoder, so the encoder object must outlive
    // it and goes last.
    m_encoder.reset();
}

CodecFigures CClientAudio::GetCodecFigures() const
{
    // Default figures stand for no encoder, as before Start and after Stop.
    return m_encoder ? FiguresOf(*m_encoder) : CodecFigures{};
}

CodecFigures CClientAudio::CodecFiguresOf(int bandMode, int quality, int complexity)
{
    // This encoder has no packet sink and is not started; it exists only for its figures to be
    // read. Going through the same class keeps them equal to those of a running encoder with the
    // same settings.
    const CEncoderThread encoder(nullptr, SpeexBandModeOf(bandMode), quality, complexity);
    return FiguresOf(encoder);
}

int CClientAudio::SpeexBandModeOf(int bandMode)
{
    return bandMode == BAND_OPUS ? kOpusSpeexBandMode : bandMode;
}

std::unique_ptr<IUserPlayback> CClientAudio::CreatePlayback(int32_t userId, const CodecFigures& figures)
{
    if (!m_soundSystem) {
        return nullptr;
    }
    // Figures a peer chose are not worth a message box each time it announces them; the user
    // simply has no sound. Every other failure is this machine's and is shown.
    if (!CPlayback::CheckCodecFigures(figures.bandMode, figures.frameSize, figures.encodedFrameSize,
                                      figures.framesPerPacket)) {
        return nullptr;
    }
    return Adopt(CPlayback::Create(userId, figures.bandMode, figures.frameSize, figures.encodedFrameSize,
                                   figures.framesPerPacket, *m_soundSystem, m_clock, &m_notices),
                 false);
}

std::unique_ptr<IUserPlayback> CClientAudio::CreateOpusPlayback(int32_t userId, int frameMs)
{
    if (!m_soundSystem || !IsOpusFrameMs(frameMs)) {
        return nullptr; // a peer's figure: no box for it
    }
    return Adopt(CPlayback::CreateOpus(userId, frameMs, *m_soundSystem, m_clock, &m_notices), true);
}

// A success is wrapped in a CPlaybackAdapter, which takes over the CPlayback; `opus` is what its
// TakesOpus will answer. Null figures checks in the two creators return before this point and so
// post nothing.
std::unique_ptr<IUserPlayback> CClientAudio::Adopt(Result<std::unique_ptr<CPlayback>> playback, bool opus)
{
    if (!playback) {
        m_notices.PostNotice(Notice(PlaybackFailed{playback.GetFailure().message}));
        return nullptr;
    }
    return std::make_unique<CPlaybackAdapter>(std::move(playback).Value(), opus);
}

} // namespace parlavox
