#include "audio/OpusVoiceDecoder.h"

namespace parlavox {

Result<std::unique_ptr<COpusVoiceDecoder>> COpusVoiceDecoder::Create(int frameMs)
{
    Result<std::unique_ptr<COpusDecoder>> decoder = COpusDecoder::Create(frameMs);
    if (!decoder) {
        return decoder.GetFailure();
    }
    return std::unique_ptr<COpusVoiceDecoder>(new COpusVoiceDecoder(std::move(*decoder)));
}

bool COpusVoiceDecoder::Accepts(std::span<const uint8_t> payload) const
{
    return static_cast<bool>(COpusDecoder::CheckPacket(payload, m_decoder->FrameSamples()));
}

void COpusVoiceDecoder::Decode(std::span<const uint8_t> payload, std::span<int16_t> out)
{
    // A packet that passed Accepts and still fails plays as the silence Decode leaves.
    (void)m_decoder->Decode(payload, out);
}

Replacement COpusVoiceDecoder::Replace(std::span<const uint8_t> next, std::span<int16_t> out)
{
    if (!next.empty()) {
        // A next packet that cannot be read is concealed by DecodeFec.
        return m_decoder->DecodeFec(next, out) ? Replacement::Recovered : Replacement::Concealed;
    }
    m_decoder->Conceal(out);
    return Replacement::Concealed;
}

} // namespace parlavox
