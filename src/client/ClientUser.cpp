/*
 * Hands out copies of what is known of one user. The field snapshots take no lock here and rely on
 * the caller's model lock; each message call takes m_messageLock by itself, so an index range read
 * earlier may have moved on before GetMessage runs.
 */
#include "client/ClientUser.h"

#include "client/ClientChannel.h"

namespace parlavox {

CodecFigures CClientUser::GetCodecFigures() const
{
    return CodecFigures{GetBandMode(), GetFrameSize(), GetEncodedFrameSize(), GetFramesPerPacket()};
}

UserValue CClientUser::GetValue() const
{
    UserValue value;
    value.id = GetUserID();
    value.nickname = GetNickname();
    value.channelPath = GetChannel() != nullptr ? GetChannel()->GetPath() : std::string();
    value.statusMode = GetStatusMode();
    value.statusMessage = GetStatusMessage();
    value.address = GetAddress();
    value.soundPort = GetSoundPort();
    value.bandMode = GetBandMode();
    value.frameSize = GetFrameSize();
    value.encodedFrameSize = GetEncodedFrameSize();
    value.framesPerPacket = GetFramesPerPacket();
    value.forward = GetForward() != 0;
    value.encrypted = IsEncrypted();
    return value;
}

int CClientUser::AddMessage(MessageRecord record)
{
    // Append and index share one lock, so concurrent callers get different indexes.
    const std::lock_guard lock(m_messageLock);
    return m_conversation.Add(std::move(record));
}

int CClientUser::GetMessageCount() const
{
    const std::lock_guard lock(m_messageLock);
    return m_conversation.GetCount();
}

int CClientUser::GetFirstMessageIndex() const
{
    const std::lock_guard lock(m_messageLock);
    return m_conversation.GetFirstIndex();
}

std::optional<MessageRecord> CClientUser::GetMessage(int index) const
{
    const std::lock_guard lock(m_messageLock);
    // Find points into the deque, where a later Add may drop the record, so it is copied before
    // the lock is released.
    const MessageRecord* record = m_conversation.Find(index);
    return record != nullptr ? std::optional<MessageRecord>(*record) : std::nullopt;
}

} // namespace parlavox
