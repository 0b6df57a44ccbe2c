#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "client/Conversation.h"
#include "client/UserPlayback.h"
#include "common/Notice.h"
#include "protocol/UserRecord.h"

namespace parlavox {

class CClientChannel;

// The client's record of a user: the fields the lines carry (CUserRecord), the channel it is
// in, and the conversation with the user. (The user's playback is the voice link's.)
//
// Lifetime: owned by the channel whose user list holds it (the client's tree), or by the client
// itself for myself. Every access from outside the client thread holds the client's model lock,
// which keeps the record alive.
class CClientUser final : public CUserRecord {
public:
    // The conversation's bounds (CConversation).
    static constexpr std::size_t kMaxMessages = CConversation::kMaxMessages;
    static constexpr std::size_t kMaxMessageBytes = CConversation::kMaxMessageBytes;

    explicit CClientUser(int32_t id) : CUserRecord(id) {}
    CClientUser(const CClientUser&) = delete;
    CClientUser& operator=(const CClientUser&) = delete;

    // The channel whose list holds the record (set by the channel), or for myself my channel;
    // null while in none.
    void SetChannel(CClientChannel* channel) { m_channel = channel; }
    CClientChannel* GetChannel() const { return m_channel; }

    CodecFigures GetCodecFigures() const;
    // The opus extension (the server's `opususer` line): the user takes Opus, and sends it in
    // frames of so many ms (0: sends Speex).
    void SetOpus(int frameMs)
    {
        m_takesOpus = true;
        m_opusFrameMs = frameMs;
    }
    bool TakesOpus() const { return m_takesOpus; }
    int GetOpusFrameMs() const { return m_opusFrameMs; }
    // The server says the user answers path probes (probe extension). Client thread, under the
    // model lock.
    bool UsesProbe() const { return m_usesProbe; }
    void SetUsesProbe(bool uses) { m_usesProbe = uses; }
    // The record as a value for a notice, with the path of its channel (none: empty).
    UserValue GetValue() const;
    // The server said the user's connection is encrypted (told only to encrypted clients): its
    // voice and mine to it go sealed.
    bool IsEncrypted() const { return m_encrypted; }
    void SetEncrypted(bool encrypted) { m_encrypted = encrypted; }

    // --- Messages (any thread; guarded by the message lock) ---
    // Appends a record and returns its index. Indexes count every message ever appended, so an
    // index stays valid for its record until newer ones have pushed it out (kMaxMessages,
    // kMaxMessageBytes).
    int AddMessage(MessageRecord record);
    // One past the index of the newest record (0 when none was ever appended).
    int GetMessageCount() const;
    // Index of the oldest record still held.
    int GetFirstMessageIndex() const;
    // The record at `index`, or nothing when it was pushed out or never existed.
    std::optional<MessageRecord> GetMessage(int index) const;

private:
    CClientChannel* m_channel = nullptr; // not owned
    bool m_encrypted = false;
    bool m_takesOpus = false;
    int m_opusFrameMs = 0;
    bool m_usesProbe = false;

    // Guards m_conversation; taken briefly by the client thread (received messages) and by
    // readers of the picture.
    mutable std::mutex m_messageLock;
    CConversation m_conversation;
};

} // namespace parlavox
