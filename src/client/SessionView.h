#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/Conversation.h"
#include "common/Notice.h"

namespace parlavox {

// One channel of a session view's tree. Read-only to everyone but the view; the pointers stay
// valid until the channel is removed (ChannelRemoved) or the view is reset.
struct SessionChannel {
    std::string name;                                      // "" for the root
    ChannelValue value;                                    // path, topic, protection, operators
    SessionChannel* parent;                                // null for the root; not owned
    std::vector<std::unique_ptr<SessionChannel>> channels; // in the order the server named them
    std::map<int32_t, UserValue> users;                    // by id; myself is never among them
    // Everyone in view: the users of this channel whom only the presence lines name (never in
    // my channel, never one of `users`), by id, with nickname, path and status only.
    std::map<int32_t, UserValue> others;

    const std::string& GetPath() const { return value.path; }
    bool IsOperator(int32_t id) const { return value.operators.count(id) != 0; }
    // The sub-channel of that name, or null.
    const SessionChannel* FindChannel(std::string_view childName) const;
};

// The picture of one session as the window shows it, built only from the notices of the
// client: the tree of channels and users, myself and my channel, the server's name, who is
// talking, and the conversation with each user (also after the user has left).
//
// Thread contract: lives on the reader's thread (the window's, the command-line client's main
// thread) and is used only there; it has no lock. The reader passes every notice to Apply in
// the order they were posted.
//
// Sessions: the view shows one session generation at a time. Apply drops the notices of an
// older one, and a notice of a newer one first empties the picture (as Reset does). Notices
// that belong to no client session (the hosted server's, the keys) pass unapplied.
class CSessionView {
public:
    // Conversations of users who have left are kept for the newest this many of them.
    static constexpr std::size_t kMaxDepartedUsers = 256;

    CSessionView() { Reset(0); }

    // Empties the picture and shows the session `generation` from now on (the window calls it
    // with CClientThread::GetGeneration when it makes a client).
    void Reset(uint64_t generation);
    // Applies one notice. False when it was dropped: it comes from an older session than the
    // one shown, and the reader must not act on it either. True for everything else, also for
    // notices that change nothing here (VuLevel, CommandError, the hosted server's, the keys).
    bool Apply(const Notice& notice);
    // Whether the notice belongs to a client's session (and so to a view).
    static bool IsSessionNotice(const Notice& notice);

    uint64_t GetGeneration() const { return m_generation; }
    bool IsConnected() const { return m_connected && !m_ended; } // Connected seen, not ended
    bool IsLoggedIn() const { return m_loggedIn && !m_ended; }   // accepted seen, not ended
    // The connection failed, was lost, or the server ended it (quit, kicked).
    bool HasEnded() const { return m_ended; }
    // The server accepted my admin password in this session (AdminAccepted), not ended.
    bool IsAdmin() const { return m_admin && !m_ended; }
    const std::string& GetServerName() const { return m_serverName; }
    // Whether the server named the extension in its welcome (Connected), e.g. ext::Admin.
    bool IsOffered(std::string_view extension) const;

    // --- The tree ---
    const SessionChannel& GetRoot() const { return *m_root; }
    // By path ("/", "/A/B/", "A/B"); null when there is none.
    const SessionChannel* FindChannel(std::string_view path) const;
    // Never null: the root until I join a channel, and again when my channel is removed.
    const SessionChannel& GetMyChannel() const { return *m_myChannel; }
    // A user of the tree (of my channel, or of another shown through everyone in view), or
    // myself; null when the id is none of them.
    const UserValue* FindUser(int32_t id) const;
    // Whether the user is one of my channel, whom I hear and who hears me (myself included).
    bool IsInMyChannel(int32_t id) const;
    // Users of the channel and of every channel below it, myself included when there.
    std::size_t CountUsersWithin(const SessionChannel& channel) const;
    // Myself (id -1 before the login is accepted); its channel path is my channel's.
    const UserValue& GetMyself() const { return m_myself; }
    int32_t GetMyId() const { return m_myself.id; }
    // The user as the view knew it last: in the tree, myself, or one who left (newest
    // kMaxDepartedUsers); null otherwise. For naming the sender of an old message.
    const UserValue* FindLastKnown(int32_t id) const;
    bool IsTalking(int32_t id) const { return m_talking.count(id) != 0; }

    // --- What I chose to hear (this machine's choice, not a notice) ---
    // A user of my channel muted or heard again. The mark goes with the user's record: when the
    // user leaves, moves or is added again, the client makes a new record that is heard.
    void SetMuted(int32_t id, bool muted);
    // Whether I muted the user by hand (Mute), apart from Mute all.
    bool IsMuted(int32_t id) const { return m_muted.count(id) != 0; }
    // Mute all: nobody of my channel is heard; the new session starts with everybody heard.
    void SetMuteAll(bool muteAll) { m_muteAll = muteAll; }
    bool IsMuteAll() const { return m_muteAll; }
    // Whether I do not hear the user: muted by hand, or one of my channel under Mute all
    // (never myself).
    bool IsMutedForMe(int32_t id) const;

    // --- The chat of my channel (chat extension) ---
    // Its lines as they came since I joined it (the kept ones first), oldest first; at most
    // kMaxChatLines and kMaxChatBytes of text, the newest kept.
    static constexpr std::size_t kMaxChatLines = 200;
    static constexpr std::size_t kMaxChatBytes = 64 * 1024;
    const std::deque<ChannelMessage>& GetChannelChat() const { return m_chat; }

    // --- Conversations ---
    // The messages with a user; null when none was ever exchanged (or the user left long ago).
    const CConversation* FindConversation(int32_t userId) const;
    // Appends a message I sent to the user; its index in the conversation.
    int AddSentMessage(int32_t recipientId, std::string text);

private:
    SessionChannel* Find(std::string_view path) const;
    void UpdateChannel(const ChannelValue& value);
    void AddChannels(const ChannelsAdded& added);
    void RemoveChannel(const std::string& path);
    void Join(const std::string& path);
    void AddUser(const UserValue& user);
    // The stored record of `user` in the channel its path names (null when not there), as the
    // client looks a user up for an update or a removal; `channel` is that channel.
    UserValue* FindInNamedChannel(const UserValue& user, SessionChannel*& channel) const;
    void UpdateUser(const UserValue& user);
    void RemoveUser(const UserValue& user);
    void ReceiveMessage(const MessageReceived& received);
    void ChangePresence(const UserValue& user);
    void EndPresence(const UserValue& user);
    // Puts the user among the others of the channel its presence names, or nowhere: while it is
    // a user of my channel, unknown to presence, or its channel is unknown or mine.
    void PlaceOther(int32_t id);
    void UnplaceOther(int32_t id);
    // Places again every user whose presence names one of these paths.
    void PlaceOthersIn(const std::set<std::string>& paths);
    void ReceiveChannelMessage(const ChannelMessage& message);
    void ClearChat();
    // Takes the users out of the channel (not its sub-channels), keeping what is known of them.
    void EmptyChannel(SessionChannel& channel);
    void EmptySubtree(SessionChannel& channel);
    void Depart(const UserValue& user);
    void SetMyChannel(SessionChannel& channel);

    uint64_t m_generation = 0;
    bool m_connected = false;
    bool m_loggedIn = false;
    bool m_ended = false;
    bool m_admin = false;
    std::string m_serverName;
    std::string m_offeredExtensions; // "a,b"
    std::unique_ptr<SessionChannel> m_root;
    SessionChannel* m_myChannel = nullptr; // into m_root's tree
    UserValue m_myself;
    std::map<int32_t, SessionChannel*> m_userChannels;  // where each user of the tree is
    std::map<int32_t, UserValue> m_presence;            // where the server says each user is
    std::map<int32_t, SessionChannel*> m_otherChannels; // where each of the others is placed
    std::set<int32_t> m_talking;
    std::set<int32_t> m_muted;
    bool m_muteAll = false;
    std::map<int32_t, CConversation> m_conversations;
    std::deque<ChannelMessage> m_chat;
    std::size_t m_chatBytes = 0; // text of m_chat
    std::map<int32_t, UserValue> m_departed;
    std::deque<int32_t> m_departedOrder; // oldest first
};

} // namespace parlavox
