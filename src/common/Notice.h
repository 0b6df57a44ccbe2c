#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace parlavox {

// The notices that the server, the client and the audio code send to the window.
// Numbers are those of the window messages they stand for (1024 + n).
enum UserMessage : int {
    UM_CONNECTION_LOST = 1024 + 50,
    UM_CONNECT_FAILED = 1024 + 51,
    UM_CONNECTED = 1024 + 52,
    UM_USER_ADDED = 1024 + 53,
    UM_USER_UPDATED = 1024 + 54,
    UM_USER_REMOVED = 1024 + 55,
    UM_CHANNELS_CHANGED = 1024 + 56,
    UM_SERVER_QUIT = 1024 + 57,
    UM_COMMAND_ERROR = 1024 + 58,
    UM_MESSAGE_RECEIVED = 1024 + 59,
    UM_KICKED = 1024 + 60,
    UM_SERVER_UPDATED = 1024 + 61,
    // The server took my admin password (admin extension).
    UM_ADMIN_ACCEPTED = 1024 + 62,
    // A line of text from the server itself (its welcome), not from a user.
    UM_SERVER_MESSAGE = 1024 + 70,
    // A join was sent while the server still holds joins after a wrong password; the text says
    // why its answer is slow.
    UM_JOIN_HELD = 1024 + 71,
    UM_SERVER_START_FAILED = 1024 + 250,
    UM_VU_LEVEL = 1024 + 600,
    UM_VOICE_STARTED = 1024 + 601,
    UM_VOICE_STOPPED = 1024 + 602,
    UM_USER_TALKING = 1024 + 700,
    UM_USER_SILENT = 1024 + 701,
    // A user of my channel got no sound on this machine; the text says why.
    UM_PLAYBACK_FAILED = 1024 + 702,
    // A user of my channel talks while every sound channel already plays someone: not heard
    // until one is free. Told once each time it happens to the user.
    UM_USER_UNHEARD = 1024 + 703,
    UM_HOTKEY = 1024 + 800,
    UM_TRAY_NOTIFY = 1024 + 900,
    UM_OPEN_HOST_FILE = 1024 + 901,
    UM_MESSAGES_CLOSED = 1024 + 1000,
};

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
    bool operator==(const UserValue&) const = default;
};

// Myself (accepted, youare, a changed nickname or status).
struct MyselfValue {
    UserValue user;
    bool operator==(const MyselfValue&) const = default;
};

// One channel without its users and sub-channels.
struct ChannelValue {
    std::string path; // "/" for the root, "/A/B/" below it
    std::string topic;
    bool isProtected = false;
    std::set<int32_t> operators;
    bool operator==(const ChannelValue&) const = default;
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

// One message of a conversation: received ones have my id as recipient, sent ones the other
// user's id.
struct MessageRecord {
    int32_t senderId = 0;
    int32_t recipientId = 0;
    std::string text;
    bool operator==(const MessageRecord&) const = default;
};

// A received message. `index` is its place in the client's conversation with the sender;
// `senderKnown` is false (and index 0) when the sender is in no channel of the client's picture
// (myself among them), and the client kept nothing of it.
struct MessageValue {
    MessageRecord message;
    int index = 0;
    bool senderKnown = false;
    bool operator==(const MessageValue&) const = default;
};

struct ErrorValue {
    int32_t number = 0; // the server's error number (ErrorNumbers.h)
    bool operator==(const ErrorValue&) const = default;
};

struct UserIdValue {
    int32_t id = 0;
    bool operator==(const UserIdValue&) const = default;
};

struct LevelValue {
    int32_t level = 0; // 0 to about 102
    bool operator==(const LevelValue&) const = default;
};

struct TextValue {
    std::string text;
    bool operator==(const TextValue&) const = default;
};

struct ServerValue {
    std::string name;
    bool operator==(const ServerValue&) const = default;
};

// A failure in the user's words ("Error creating socket on port 10300"); may be empty when
// nothing more is known than the notice itself says.
struct FailureValue {
    std::string text;
    // For UM_CONNECT_FAILED, what failed in one word: "host-not-found", "refused",
    // "connect-error", "no-sound-answer", "socket"; empty otherwise.
    std::string reason{};
    bool operator==(const FailureValue&) const = default;
};

// The window's own notices.
struct HotKeyValue {
    int32_t virtualKey = 0;
    int32_t keyMessage = 0;
    bool operator==(const HotKeyValue&) const = default;
};
struct PathValue {
    std::string path;
    bool operator==(const PathValue&) const = default;
};

using NoticePayload = std::variant<std::monostate, UserValue, MyselfValue, ChannelsAdded, ChannelUpdated,
                                   ChannelRemoved, ChannelJoined, MessageValue, ErrorValue, UserIdValue,
                                   LevelValue, ServerValue, FailureValue, HotKeyValue, PathValue, TextValue>;

// One notice: its kind, what it carries, and the session it belongs to.
//
// What each kind carries:
//   UM_CONNECTED            ServerValue (the name the server welcomed with)
//   UM_CONNECT_FAILED       FailureValue
//   UM_CONNECTION_LOST, UM_SERVER_QUIT, UM_KICKED, UM_VOICE_STARTED, UM_VOICE_STOPPED,
//   UM_ADMIN_ACCEPTED: nothing
//   UM_USER_ADDED, UM_USER_REMOVED: UserValue (for a removal, the user as it was)
//   UM_USER_UPDATED         UserValue, or MyselfValue for myself (youare, ChangeNick, ChangeStatus)
//   UM_CHANNELS_CHANGED     MyselfValue (accepted), ChannelsAdded, ChannelUpdated, ChannelRemoved
//                           or ChannelJoined
//   UM_MESSAGE_RECEIVED     MessageValue
//   UM_COMMAND_ERROR        ErrorValue
//   UM_SERVER_UPDATED       ServerValue
//   UM_SERVER_MESSAGE, UM_JOIN_HELD: TextValue
//   UM_SERVER_START_FAILED  FailureValue
//   UM_PLAYBACK_FAILED      FailureValue
//   UM_VU_LEVEL             LevelValue
//   UM_USER_TALKING, UM_USER_SILENT, UM_USER_UNHEARD: UserIdValue
//
// `generation` tells the sessions apart: every connection of a client and every run of a
// hosted server takes a new one (NextSessionGeneration), greater than all before it, and
// stamps it on each notice. A reader drops what comes from a session older than the one it
// shows, so that a late notice of a dropped connection never acts on the next one.
struct Notice {
    Notice() = default;
    Notice(UserMessage kind, NoticePayload value = {}, uint64_t session = 0)
        : message(kind), payload(std::move(value)), generation(session)
    {
    }

    UserMessage message = UM_CONNECTED;
    NoticePayload payload;
    uint64_t generation = 0;

    // The payload as T, or null when it carries something else.
    template <class T> const T* Get() const { return std::get_if<T>(&payload); }
};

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
