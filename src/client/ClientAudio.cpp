#include "client/ClientAudio.h"

namespace parlavox {

namespace {

CodecFigures FiguresOf(const CEncoderThread& encoder)
{
    return CodecFigures{encoder.GetBandMode(), encoder.GetFrameSize(), encoder.GetEncodedFrameSize(),
                        encoder.GetFramesPerPacket()};
}

} // namespace

CClientAudio::CClientAudio(IVoicePacketSink& sink, INoticeSink& notices, IClock& clock, IPrompt& prompt)
    : m_sink(sink), m_notices(notices), m_clock(clock), m_prompt(prompt)
{
}

CClientAudio::~CClientAudio()
{
    Stop();
}

bool CClientAudio::Start(int bandMode, int quality, int complexity, int /*sampleRate*/, int /*outputSystem*/,
                         int /*inputDriver*/, int /*outputDriver*/, int /*softwareChannels*/)
{
    m_encoder = std::make_unique<CEncoderThread>(&m_sink, bandMode, quality, complexity);
    if (!m_encoder->Start()) {
        m_prompt.ShowMessage("Failed to create thread for encoder", PromptIcon::Error);
        return false;
    }
    return true;
}

void CClientAudio::Stop()
{
    if (m_encoder) {
        m_encoder->Stop();
    }
}

CodecFigures CClientAudio::GetCodecFigures() const
{
    return m_encoder ? FiguresOf(*m_encoder) : CodecFigures{};
}

CodecFigures CClientAudio::CodecFiguresOf(int bandMode, int quality, int complexity)
{
    const CEncoderThread encoder(nullptr, bandMode, quality, complexity);
    return FiguresOf(encoder);
}

void CClientAudio::SetVoiceLevel(int) {}
void CClientAudio::EnableVoiceActivation(bool) {}
void CClientAudio::StartTransmit() {}
void CClientAudio::StopTransmit() {}
void CClientAudio::SetMasterVolume(int) {}
void CClientAudio::SetMuteAll(bool) {}
bool CClientAudio::GetMuteAll() const
{
    return false;
}

std::unique_ptr<IUserPlayback> CClientAudio::CreatePlayback(int32_t, const CodecFigures&)
{
    return nullptr;
}

} // namespace parlavox
