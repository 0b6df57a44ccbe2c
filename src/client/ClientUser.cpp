#include "client/ClientUser.h"

#include <algorithm>

namespace parlavox {

CodecFigures CClientUser::GetCodecFigures() const
{
    return CodecFigures{GetBandMode(), GetFrameSize(), GetEncodedFrameSize(), GetFramesPerPacket()};
}

void CClientUser::StorePacket(uint16_t packetNumber, std::span<const uint8_t> payload)
{
    if (m_playback) {
        m_playback->StorePacket(packetNumber, payload);
    }
}

void CClientUser::SetUserVolume(int volume)
{
    if (m_playback) {
        m_playback->SetUserVolume(std::clamp(volume, 0, 255));
    }
}

int CClientUser::GetUserVolume() const
{
    return m_playback ? m_playback->GetUserVolume() : -1;
}

void CClientUser::SetUserMute(bool mute)
{
    if (m_playback) {
        m_playback->SetUserMute(mute);
    }
}

bool CClientUser::GetUserMute() const
{
    return m_playback ? m_playback->GetUserMute() : true;
}

PlaybackFigures CClientUser::GetPlaybackFigures() const
{
    return m_playback ? m_playback->GetPlaybackFigures() : PlaybackFigures{};
}

int CClientUser::AddMessage(MessageRecord record)
{
    const std::lock_guard lock(m_messageLock);
    m_messageBytes += record.text.size();
    m_messages.push_back(std::move(record));
    while (m_messages.size() > 1 && (m_messages.size() > kMaxMessages || m_messageBytes > kMaxMessageBytes)) {
        m_messageBytes -= m_messages.front().text.size();
        m_messages.pop_front();
        ++m_firstMessageIndex;
    }
    return m_firstMessageIndex + static_cast<int>(m_messages.size()) - 1;
}

int CClientUser::GetMessageCount() const
{
    const std::lock_guard lock(m_messageLock);
    return m_firstMessageIndex + static_cast<int>(m_messages.size());
}

int CClientUser::GetFirstMessageIndex() const
{
    const std::lock_guard lock(m_messageLock);
    return m_firstMessageIndex;
}

std::optional<MessageRecord> CClientUser::GetMessage(int index) const
{
    const std::lock_guard lock(m_messageLock);
    if (index < m_firstMessageIndex || index - m_firstMessageIndex >= static_cast<int>(m_messages.size())) {
        return std::nullopt;
    }
    return m_messages[static_cast<std::size_t>(index - m_firstMessageIndex)];
}

} // namespace parlavox
