#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace parlavox {

// --- What a notice carries: plain values, copied when it is posted, so that a reader never
// needs the sender's lock or records to show it. ---

// A user as the client knew it when the notice was posted.
struct UserValue {
    int32_t id = -1;
    std::string nickname;
    std::string channelPath; // "/A/B/"; empty while in no channel
    int32_t statusMode = 0;  // 0 online, 1 away
    std::string statusMessage;
    std::string address;
    int32_t soundPort = -1;
    int32_t bandMode = -1;
    int32_t frameSize = -1;
    int32_t encodedFrameSize = -1;
    int32_t framesPerPacket = -1;
    bool forward = false; // voice to this user goes through the server
    // The server said the user's connection is encrypted (it tells only encrypted clients): its
    // voice and mine to it go sealed.
    bool encrypted = false;
    bool operator==(const UserValue&) const = default;
};

// One channel without its users and sub-channels.
struct ChannelValue {
    std::string path; // "/" for the root, "/A/B/" below it
    std::string topic;
    bool isProtected = false;
    std::set<int32_t> operators;
    bool operator==(const ChannelValue&) const = default;
};

// One message of a conversation: received ones have my id as recipient, sent ones the other
// user's id.
struct MessageRecord {
    int32_t senderId = 0;
    int32_t recipientId = 0;
    std::string text;
    bool operator==(const MessageRecord&) const = default;
};

// --- The events: one struct for each thing that happened, with what the reader needs of it. ---

// The client's connection to the server: the control connection and the sound link are up.
struct Connected {
    std::string serverName;      // the name the server welcomed with
    std::string extensions = {}; // the extensions its welcome offered, "a,b" (none: empty)
    // The control connection runs inside TLS (the tls extension): how ("TLS 1.3, AES-256-GCM",
    // DescribeTls) and the fingerprint of the server's key ("AB:CD:..."); both empty in plain.
    bool encrypted = false;
    std::string encryption = {};
    std::string fingerprint = {};
    bool operator==(const Connected&) const = default;
};

// The connection could not be made.
struct ConnectFailed {
    std::string text; // in the user's words; may be empty
    // What failed in one word: "host-not-found", "refused", "connect-error", "no-sound-answer",
    // "socket"; may be empty.
    std::string reason{};
    bool operator==(const ConnectFailed&) const = default;
};

// A connection that was up went down (closed, or no keep-alive came back).
struct ConnectionLost {
    bool operator==(const ConnectionLost&) const = default;
};

// The server ended the session: it quits, or it kicked me.
struct ServerQuit {
    bool operator==(const ServerQuit&) const = default;
};
struct Kicked {
    bool operator==(const Kicked&) const = default;
};

// The login went through (`accepted`): myself as the server took me.
struct Accepted {
    UserValue myself;
    bool operator==(const Accepted&) const = default;
};

// Myself changed (`youare`, a changed nickname or status).
struct MyselfUpdated {
    UserValue myself;
    bool operator==(const MyselfUpdated&) const = default;
};

// A user came into a channel of the picture, changed, or left it. A removal carries the user
// as it was.
struct UserAdded {
    UserValue user;
    bool operator==(const UserAdded&) const = default;
};
struct UserUpdated {
    UserValue user;
    bool operator==(const UserUpdated&) const = default;
};
struct UserRemoved {
    UserValue user;
    bool operator==(const UserRemoved&) const = default;
};

// Everyone in view (allusers extension): a user of another channel, as the server says it is
// now (id, nickname, channel path and status; the rest of the record stays empty), and a user
// who logged out, as last known. Users of my own channel come as UserAdded and the rest.
struct PresenceChanged {
    UserValue user;
    bool operator==(const PresenceChanged&) const = default;
};
struct PresenceGone {
    UserValue user;
    bool operator==(const PresenceGone&) const = default;
};

// The channels an `addchannel` created, parents before children (none when the path existed).
struct ChannelsAdded {
    std::vector<ChannelValue> channels;
    bool operator==(const ChannelsAdded&) const = default;
};

// A channel's topic, protection or operators changed (`updatechannel`).
struct ChannelUpdated {
    ChannelValue channel;
    bool operator==(const ChannelUpdated&) const = default;
};

// A channel and everything below it went. When my channel was within it, the root stands in
// for my channel until the next `joined`, and the users of my channel went with it.
struct ChannelRemoved {
    std::string path;
    bool operator==(const ChannelRemoved&) const = default;
};

// I am in this channel now; the users of my previous channel left the picture with me.
struct ChannelJoined {
    std::string path;
    bool operator==(const ChannelJoined&) const = default;
};

// A received message. `index` is its place in the client's conversation with the sender;
// `senderKnown` is false (and index 0) when the sender is in no channel of the client's picture
// (myself among them), and the client kept nothing of it.
struct MessageReceived {
    MessageRecord message;
    int index = 0;
    bool senderKnown = false;
    bool operator==(const MessageReceived&) const = default;
};

// The server refused a command.
struct CommandError {
    int32_t number = 0; // the server's error number (ErrorNumbers.h)
    bool operator==(const CommandError&) const = default;
};

// The server's name changed (`serverupdate`).
struct ServerUpdated {
    std::string name;
    bool operator==(const ServerUpdated&) const = default;
};

// The server took my admin password (admin extension).
struct AdminAccepted {
    bool operator==(const AdminAccepted&) const = default;
};

// A chat line of my channel (chat extension): live, or kept by the server from before and given
// when I joined (`history`). The nickname is the sender's as it was when it wrote; the time is
// the server's, UTC, "2026-12-19T21:04:05Z".
struct ChannelMessage {
    int32_t from = 0;
    std::string nickname;
    std::string channelPath;
    std::string time;
    std::string text;
    bool history = false;
    bool operator==(const ChannelMessage&) const = default;
};
// The answer to my chat line: how many of my channel's other members got it and how many did
// not (plain clients, members that do not keep up).
struct ChannelMessageSent {
    int32_t delivered = 0;
    int32_t missed = 0;
    bool operator==(const ChannelMessageSent&) const = default;
};
// An admin cleared the kept chat of a channel (mine, or the one the admin named).
struct ChannelHistoryCleared {
    std::string channelPath;
    bool operator==(const ChannelHistoryCleared&) const = default;
};
// A line of text from the server itself (its welcome), not from a user.
struct ServerMessage {
    std::string text;
    bool operator==(const ServerMessage&) const = default;
};

// A join was sent while the server still holds joins after a wrong password; the text says
// why its answer is slow.
struct JoinHeld {
    std::string text;
    bool operator==(const JoinHeld&) const = default;
};

// The hosted server could not start ("Error creating socket on port 10300"; may be empty).
struct ServerStartFailed {
    std::string text;
    bool operator==(const ServerStartFailed&) const = default;
};

// My microphone: the level of the last block, and the voice gate opening and closing.
struct VuLevel {
    int32_t level = 0; // 0 to about 102
    bool operator==(const VuLevel&) const = default;
};
struct VoiceStarted {
    bool operator==(const VoiceStarted&) const = default;
};
struct VoiceStopped {
    bool operator==(const VoiceStopped&) const = default;
};

// A user of my channel is heard (a talk spurt starts playing) and is silent again.
struct UserTalking {
    int32_t id = 0;
    bool operator==(const UserTalking&) const = default;
};
struct UserSilent {
    int32_t id = 0;
    bool operator==(const UserSilent&) const = default;
};

// A user of my channel got no sound on this machine; the text says why.
struct PlaybackFailed {
    std::string text;
    bool operator==(const PlaybackFailed&) const = default;
};

// A user of my channel talks while every sound channel already plays someone: not heard
// until one is free. Told once each time it happens to the user.
struct UserUnheard {
    int32_t id = 0;
    bool operator==(const UserUnheard&) const = default;
};

// The server's key is not the one pinned for it, or a server that encrypted before offers no
// encryption now: the connection waits, with nothing more sent, until the window answers
// (CClientThread::AnswerServerKey). Refusing is the safe answer.
struct ServerKeyQuestion {
    bool downgrade = false; // no encryption offered now; otherwise another key was shown
    std::string pinned;     // the key known before
    std::string offered;    // the key shown now; empty for a downgrade
    std::string text;       // the warning for the user, with both keys
    bool operator==(const ServerKeyQuestion&) const = default;
};

// The connection goes on, but the server's key could not be kept among the pins (the next
// connection meets it as new); the text says why.
struct ServerKeyNotKept {
    std::string text;
    bool operator==(const ServerKeyNotKept&) const = default;
};

// A key went down or up while the keyboard is watched for push-to-talk.
struct HotKeyEvent {
    int32_t virtualKey = 0;
    bool pressed = false; // true when the key went down, false when it came up
    bool operator==(const HotKeyEvent&) const = default;
};

// Every event a notice can carry. A reader handles them with std::visit; the main readers
// (the window's controller, the session view, the command-line client) name every one, so a
// new event does not compile until each of them says what it does with it.
using NoticeEvent =
    std::variant<Connected, ConnectFailed, ConnectionLost, ServerQuit, Kicked, Accepted, MyselfUpdated,
                 UserAdded, UserUpdated, UserRemoved, ChannelsAdded, ChannelUpdated, ChannelRemoved,
                 ChannelJoined, MessageReceived, CommandError, ServerUpdated, AdminAccepted, ServerMessage,
                 JoinHeld, ServerStartFailed, VuLevel, VoiceStarted, VoiceStopped, UserTalking, UserSilent,
                 PlaybackFailed, UserUnheard, HotKeyEvent, ServerKeyQuestion, ServerKeyNotKept,
                 PresenceChanged, PresenceGone, ChannelMessage, ChannelMessageSent, ChannelHistoryCleared>;

// One notice: what happened, and the session it belongs to.
//
// `generation` tells the sessions apart: every connection of a client and every run of a
// hosted server takes a new one (NextSessionGeneration), greater than all before it, and
// stamps it on each notice. A reader drops what comes from a session older than the one it
// shows, so that a late notice of a dropped connection never acts on the next one. The key
// events belong to no session and carry 0.
struct Notice {
    Notice() = default;
    Notice(NoticeEvent what, uint64_t session = 0) : event(std::move(what)), generation(session) {}

    NoticeEvent event;
    uint64_t generation = 0;

    // The event as E, or null when it is another.
    template <class E> const E* Get() const { return std::get_if<E>(&event); }
    template <class E> bool Is() const { return std::holds_alternative<E>(event); }
};

// For std::visit with one lambda per event: `std::visit(Overloaded{[](const UserAdded&) {...},
// ...}, notice.event)`.
template <class... Handlers> struct Overloaded : Handlers... {
    using Handlers::operator()...;
};

// For a handler of several events that a reader treats alike, named one by one so that a new
// event is still not taken in unseen: `[](const OneOf<VuLevel, VoiceStarted> auto&) {}`.
template <class E, class... Events>
concept OneOf = (std::is_same_v<E, Events> || ...);

// A new session generation: greater than every one handed out before in this process (the
// first is 1; 0 stands for no session). Thread contract: any thread.
uint64_t NextSessionGeneration();

// Where notices go. The window implements it by queueing each notice to its own thread;
// the command-line client prints; tests record.
// Thread contract: PostNotice is called from any thread (client, server, recorder, mixer);
// it must not block and must not call back into the sender.
class INoticeSink {
public:
    virtual ~INoticeSink() = default;
    virtual void PostNotice(Notice notice) = 0;
};

// A sink that drops everything, for code run without a window.
class CNullNoticeSink final : public INoticeSink {
public:
    void PostNotice(Notice) override {}
};

} // namespace parlavox
