#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "client/UserPlayback.h"
#include "protocol/User.h"

namespace parlavox {

// One message of a conversation: received ones have my id as recipient, sent ones the other
// user's id.
struct MessageRecord {
    int32_t senderId = 0;
    int32_t recipientId = 0;
    std::string text;
};

// The client's record of a user: the shared fields of CUser, the user's playback while the user
// is in my channel, and the conversation with the user.
//
// Lifetime: owned by the channel whose user list holds it (the client's tree), or by the client
// itself for myself. Every access from outside the client thread holds the client's model lock,
// which keeps the record alive.
class CClientUser final : public CUser {
public:
    // The conversation keeps the newest messages only; a peer cannot grow it without bound.
    static constexpr std::size_t kMaxMessages = 1000;
    // Nor its text past this many bytes (the newest message is always kept): a server can
    // announce thousands of users and fill each conversation with lines of 4 KiB.
    static constexpr std::size_t kMaxMessageBytes = 256 * 1024;

    explicit CClientUser(int32_t id) : CUser(id) {}
    // Stops the playback (if any) before the record goes.
    ~CClientUser() override = default;

    CodecFigures GetCodecFigures() const;

    // --- Playback (thread contract: the client thread; the getters also from any thread that
    // holds the model lock) ---
    // Takes the playback made for this user; null leaves the user without sound.
    void SetPlayback(std::unique_ptr<IUserPlayback> playback) { m_playback = std::move(playback); }
    void StopPlayback() { m_playback.reset(); }
    bool HasPlayback() const { return m_playback != nullptr; }
    // Without a playback the packet is dropped. Client thread, under the model lock.
    void StorePacket(uint16_t packetNumber, std::span<const uint8_t> payload);
    void SetUserVolume(int volume);
    int GetUserVolume() const; // -1 without sound
    void SetUserMute(bool mute);
    bool GetUserMute() const; // true without sound
    PlaybackFigures GetPlaybackFigures() const;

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
    std::unique_ptr<IUserPlayback> m_playback;

    // Guards m_messages, m_messageBytes and m_firstMessageIndex; taken briefly by the client thread (received
    // messages) and by the messages window (reading, and appending what it sent).
    mutable std::mutex m_messageLock;
    std::deque<MessageRecord> m_messages;
    std::size_t m_messageBytes = 0; // text of m_messages
    int m_firstMessageIndex = 0;
};

} // namespace parlavox
