// The client's line dispatcher and one handler per command the server sends: each reads its
// fields in order and stops at the first one missing; the tree changes under the model lock and
// the notice goes out after the lock is released.

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "client/ClientThread.h"
#include "protocol/ChannelPath.h"
#include "protocol/Commands.h"
#include "protocol/ErrorNumbers.h"
#include "protocol/LineDispatch.h"
#include "protocol/LineFields.h"
#include "protocol/PasswordHold.h"

namespace parlavox {

namespace {

// Reads the fields of one line in order; once one is missing the rest are not read and Ok()
// stays false.
class CFieldReader {
public:
    explicit CFieldReader(std::string_view line) : m_line(line) {}

    CFieldReader& Int(std::string_view key, int32_t& value)
    {
        m_ok = m_ok && GetIntField(m_line, key, value);
        return *this;
    }
    CFieldReader& String(std::string_view key, std::string& value)
    {
        m_ok = m_ok && GetStringField(m_line, key, value);
        return *this;
    }
    CFieldReader& Ids(std::string_view key, std::set<int32_t>& ids)
    {
        m_ok = m_ok && GetIdListField(m_line, key, ids);
        return *this;
    }
    bool Ok() const { return m_ok; }

private:
    std::string_view m_line;
    bool m_ok = true;
};

// The fields that describe a user, and which of them a command carries besides the ones all
// four (accepted, adduser, updateuser, youare) have.
struct UserFields {
    enum Extra : unsigned {
        kChannel = 1,
        kFramesPerPacket = 2,
        kForward = 4,
        kStatus = 8,
    };
    int32_t id = 0;
    std::string nick;
    std::string address;
    int32_t soundPort = 0;
    std::string channel;
    int32_t bandMode = 0;
    int32_t frameSize = 0;
    int32_t encodedFrameSize = 0;
    int32_t framesPerPacket = 0;
    int32_t forward = 0;
    int32_t statusMode = 0;
    std::string statusMessage;
};

// Reads the fields in the order the commands write them; false at the first one missing.
bool ReadUserFields(std::string_view line, unsigned extras, UserFields& fields)
{
    CFieldReader reader(line);
    reader.Int("id", fields.id).String("nick", fields.nick).String("address", fields.address);
    reader.Int("soundport", fields.soundPort);
    if ((extras & UserFields::kChannel) != 0) {
        reader.String("channel", fields.channel);
    }
    reader.Int("bandmode", fields.bandMode).Int("framesize", fields.frameSize);
    reader.Int("encodedframesize", fields.encodedFrameSize);
    if ((extras & UserFields::kFramesPerPacket) != 0) {
        reader.Int("fpp", fields.framesPerPacket);
    }
    if ((extras & UserFields::kForward) != 0) {
        reader.Int("forward", fields.forward);
    }
    if ((extras & UserFields::kStatus) != 0) {
        reader.Int("statusmode", fields.statusMode).String("statusmessage", fields.statusMessage);
    }
    return reader.Ok();
}

// Sets what the fields carry on a user; the id, channel and forward flag are the caller's.
void ApplyUserFields(CUserRecord& user, unsigned extras, const UserFields& fields)
{
    user.SetNickname(fields.nick);
    user.SetAddress(fields.address);
    user.SetSoundPort(fields.soundPort);
    user.SetBandMode(fields.bandMode);
    user.SetFrameSize(fields.frameSize);
    user.SetEncodedFrameSize(fields.encodedFrameSize);
    if ((extras & UserFields::kFramesPerPacket) != 0) {
        user.SetFramesPerPacket(fields.framesPerPacket);
    }
    if ((extras & UserFields::kStatus) != 0) {
        user.SetStatusMode(fields.statusMode);
        user.SetStatusMessage(fields.statusMessage);
    }
}

// The fields of addchannel and updatechannel.
struct ChannelFields {
    std::string path;
    int32_t isProtected = 0;
    std::string topic;
    std::set<int32_t> operators;
};

bool ReadChannelFields(std::string_view line, ChannelFields& fields)
{
    return CFieldReader(line)
        .String("channel", fields.path)
        .Int("protected", fields.isProtected)
        .String("topic", fields.topic)
        .Ids("operators", fields.operators)
        .Ok();
}

void ApplyChannelFields(CClientChannel& channel, const ChannelFields& fields)
{
    channel.SetProtected(fields.isProtected == 1 ? 1 : 0);
    channel.SetTopic(fields.topic);
    channel.SetOperators(fields.operators);
}

// What a line said of a user whom the picture does not hold.
UserValue ValueOf(const UserFields& fields)
{
    UserValue value;
    value.id = fields.id;
    value.nickname = fields.nick;
    value.channelPath = fields.channel;
    value.statusMode = fields.statusMode;
    value.statusMessage = fields.statusMessage;
    value.address = fields.address;
    value.soundPort = fields.soundPort;
    value.bandMode = fields.bandMode;
    value.frameSize = fields.frameSize;
    value.encodedFrameSize = fields.encodedFrameSize;
    value.framesPerPacket = fields.framesPerPacket;
    value.forward = fields.forward == 1;
    return value;
}

} // namespace

// The handler of each command the server sends: it reads the line's fields in order and
// changes the connection's picture and voice. Client thread.
class CClientThread::CLineHandlers {
public:
    static void OnQuit(CClientThread& client, std::string_view /*line*/)
    {
        // The closure that follows is the server's doing, not a lost connection.
        client.DetachControlSocket();
        client.Notify(ServerQuit{});
    }

    static void OnWelcome(CClientThread& client, std::string_view line)
    {
        int32_t id = 0;
        if (!GetIntField(line, "id", id)) {
            return;
        }
        {
            const std::lock_guard lock(client.m_modelLock);
            client.m_myId = id;
            client.m_picture.myself->SetUserID(id);
            client.PublishRoutes();
            client.m_picture.offeredExtensions.clear();
            client.m_picture.usedExtensions.clear();
            GetStringField(line, "extensions", client.m_picture.offeredExtensions);
        }
        std::string serverName;
        if (!GetStringField(line, "servername", serverName)) {
            // Nothing starts; the protocol line is what a plain client has sent by now.
            client.SendProtocolOnce();
            return;
        }
        {
            const std::lock_guard lock(client.m_modelLock);
            client.m_picture.serverName = serverName;
        }
        // TLS first when offered; then the server's identity decides before anything more is sent.
        client.AfterWelcome();
    }

    static void OnAccepted(CClientThread& client, std::string_view line)
    {
        if (auto myself = UpdateMyself(client, line, UserFields::kFramesPerPacket))
            client.Notify(Accepted{std::move(*myself)});
    }

    static std::optional<UserValue> UpdateMyself(CClientThread& client, std::string_view line,
                                                 unsigned extras)
    {
        UserFields fields;
        if (!ReadUserFields(line, extras, fields))
            return std::nullopt;
        const std::lock_guard lock(client.m_modelLock);
        client.m_picture.myself->SetUserID(fields.id);
        ApplyUserFields(*client.m_picture.myself, extras, fields);
        client.PublishRoutes();
        return client.m_picture.myself->GetValue();
    }

    static void OnAddUser(CClientThread& client, std::string_view line)
    {
        constexpr unsigned extras =
            UserFields::kChannel | UserFields::kFramesPerPacket | UserFields::kForward | UserFields::kStatus;
        UserFields fields;
        if (!ReadUserFields(line, extras, fields)) {
            return;
        }
        // Only ids a server hands out, and never myself: voice goes to every user of my channel.
        if (fields.id < kMinUserId || fields.id > kMaxUserId || fields.id == client.m_myId.load()) {
            return;
        }
        bool inMyChannel = false;
        CodecFigures figures;
        UserValue added;
        std::unique_ptr<CClientUser> moved; // the record it replaces, if any
        {
            const std::lock_guard lock(client.m_modelLock);
            CClientChannel* channel = client.m_picture.FindChannel(fields.channel);
            if (channel == nullptr) {
                return; // the server names channels before users; a user of an unknown one is dropped
            }
            // A user is in one channel: a record of the id elsewhere is the user before it moved.
            bool routesChange = channel == client.m_picture.myChannel;
            if (CClientChannel* previous = client.m_picture.root->FindUserChannel(fields.id);
                previous != nullptr && previous != channel) {
                moved = previous->TakeUser(fields.id);
                routesChange = routesChange || previous == client.m_picture.myChannel;
            }
            auto user = std::make_unique<CClientUser>(fields.id);
            ApplyUserFields(*user, extras, fields);
            user->SetForward(fields.forward == 1 ? 1 : 0);
            int32_t encrypted = 0;
            user->SetEncrypted(client.IsEncrypted() && GetIntField(line, "encrypted", encrypted) &&
                               encrypted == 1);
            // The probe extension says which users answer path probes.
            int32_t probe = 0;
            user->SetUsesProbe(client.UsesProbe() && GetIntField(line, "probe", probe) && probe == 1);
            figures = user->GetCodecFigures();
            added = user->GetValue();
            added.channelPath = channel->GetPath();
            if (std::unique_ptr<CClientUser> replaced = channel->AddUser(std::move(user))) {
                moved = std::move(replaced);
            }
            inMyChannel = channel == client.m_picture.myChannel;
            if (routesChange) {
                client.PublishRoutes();
            }
        }
        moved.reset();
        if (inMyChannel) {
            // A new record is heard anew: the playback of the record it replaced ends first.
            client.m_voice.EndPlayback(fields.id);
            client.m_voice.StartPlayback(fields.id, figures);
        }
        client.Notify(UserAdded{std::move(added)});
    }

    static void OnUpdateUser(CClientThread& client, std::string_view line)
    {
        constexpr unsigned extras = UserFields::kChannel | UserFields::kFramesPerPacket | UserFields::kStatus;
        UserFields fields;
        if (!ReadUserFields(line, extras, fields)) {
            return;
        }
        UserValue updated = ValueOf(fields);
        {
            const std::lock_guard lock(client.m_modelLock);
            CClientChannel* channel = client.m_picture.FindChannel(fields.channel);
            if (CClientUser* user = channel != nullptr ? channel->FindUser(fields.id, false) : nullptr) {
                // Not moved, the forward flag kept, and the playback keeps the figures it was made with.
                ApplyUserFields(*user, extras, fields);
                updated = user->GetValue();
                if (channel == client.m_picture.myChannel) {
                    client.PublishRoutes(); // the endpoint may have changed
                }
            }
        }
        client.Notify(UserUpdated{std::move(updated)});
    }

    // The opus extension: a user of a channel takes Opus, and may send it; the playback of a user
    // of my channel who sends it becomes an Opus one.
    static void OnOpusUser(CClientThread& client, std::string_view line)
    {
        int32_t id = 0;
        std::string path;
        int32_t frameMs = 0;
        if (!CFieldReader(line).Int("id", id).String("channel", path).Int("frame", frameMs).Ok() ||
            (frameMs != 0 && !IsOpusFrameMs(frameMs))) {
            return;
        }
        CodecFigures figures;
        bool hearsOpus = false;
        {
            const std::lock_guard lock(client.m_modelLock);
            CClientChannel* channel = client.m_picture.FindChannel(path);
            CClientUser* user = channel != nullptr ? channel->FindUser(id, false) : nullptr;
            if (user == nullptr) {
                return;
            }
            user->SetOpus(frameMs);
            figures = user->GetCodecFigures();
            hearsOpus = channel == client.m_picture.myChannel;
            if (hearsOpus) {
                client.PublishRoutes();
            }
        }
        if (hearsOpus && frameMs != 0) {
            client.m_voice.EndPlayback(id);
            client.m_voice.StartPlayback(id, figures, frameMs);
        }
    }

    static void OnRemoveUser(CClientThread& client, std::string_view line)
    {
        int32_t id = 0;
        std::string path;
        if (!CFieldReader(line).Int("id", id).String("channel", path).Ok()) {
            return;
        }
        std::unique_ptr<CClientUser> removed;
        UserValue gone;
        gone.id = id;
        gone.channelPath = path;
        {
            const std::lock_guard lock(client.m_modelLock);
            CClientChannel* channel = client.m_picture.FindChannel(path);
            if (CClientUser* user = channel != nullptr ? channel->FindUser(id, false) : nullptr) {
                gone = user->GetValue();
                removed = channel->TakeUser(id); // no longer in the tree: nobody else can reach it
                if (channel == client.m_picture.myChannel) {
                    client.PublishRoutes(); // its playback ends there
                    client.m_voice.ForgetPeerVoiceKey(id);
                }
            }
        }
        removed.reset();
        client.Notify(UserRemoved{std::move(gone)});
    }

    static void OnAddChannel(CClientThread& client, std::string_view line)
    {
        ChannelFields fields;
        if (!ReadChannelFields(line, fields)) {
            return;
        }
        ChannelsAdded added;
        {
            const std::lock_guard lock(client.m_modelLock);
            const std::vector<std::string> names = SplitChannelPath(fields.path);
            CClientChannel* current = client.m_picture.root.get();
            std::size_t known = 0;
            while (current != nullptr && known < names.size()) {
                CClientChannel* existing = current->FindChannel(names[known]);
                if (existing == nullptr) {
                    break;
                }
                current = existing; // an existing channel is not changed
                ++known;
            }
            const auto missing = static_cast<int>(names.size() - known);
            // A line past the bounds creates nothing at all.
            if (names.size() > kMaxChannelDepth || client.m_picture.channelCount + missing > kMaxChannels) {
                return;
            }
            for (std::size_t i = known; i < names.size() && current != nullptr; ++i) {
                CClientChannel& created = current->AddChannel(names[i]);
                ApplyChannelFields(created, fields);
                ++client.m_picture.channelCount;
                current = &created;
                added.channels.push_back(created.GetValue());
            }
        }
        client.Notify(std::move(added));
    }

    static void OnUpdateChannel(CClientThread& client, std::string_view line)
    {
        ChannelFields fields;
        if (!ReadChannelFields(line, fields)) {
            return;
        }
        ChannelUpdated updated{
            ChannelValue{fields.path, fields.topic, fields.isProtected == 1, fields.operators}};
        {
            const std::lock_guard lock(client.m_modelLock);
            if (CClientChannel* channel = client.m_picture.FindChannel(fields.path)) {
                ApplyChannelFields(*channel, fields);
                updated.channel = channel->GetValue();
            }
        }
        client.Notify(std::move(updated));
    }

    static void OnRemoveChannel(CClientThread& client, std::string_view line)
    {
        std::string path;
        if (!GetStringField(line, "channel", path)) {
            return;
        }
        ChannelRemoved removed{path};
        std::unique_ptr<CClientChannel> gone;
        {
            const std::lock_guard lock(client.m_modelLock);
            CClientChannel* channel = client.m_picture.FindChannel(path);
            CClientChannel* parent = channel != nullptr ? channel->GetParent() : nullptr;
            if (parent != nullptr) {
                removed.path = channel->GetPath();
                if (client.m_picture.myChannel != nullptr && client.m_picture.myChannel->IsWithin(channel)) {
                    // My channel goes with it: the root stands in for it until the next joined.
                    client.m_picture.myChannel = client.m_picture.root.get();
                    client.m_picture.myself->SetChannel(client.m_picture.myChannel);
                }
                client.m_picture.channelCount -= channel->CountChannels();
                gone = parent->TakeChannel(channel->GetName());
                client.PublishRoutes(); // the playbacks of its users end there
            }
        }
        gone.reset(); // with the records of its users
        client.Notify(std::move(removed));
    }

    static void OnYouAre(CClientThread& client, std::string_view line)
    {
        if (auto myself = UpdateMyself(client, line, 0))
            client.Notify(MyselfUpdated{std::move(*myself)});
    }

    static void OnJoined(CClientThread& client, std::string_view line)
    {
        std::string path;
        if (!GetStringField(line, "channel", path)) {
            return;
        }
        ChannelJoined joined;
        std::vector<std::unique_ptr<CClientUser>> left;
        {
            const std::lock_guard lock(client.m_modelLock);
            CClientChannel* target = client.m_picture.FindChannel(path);
            if (target == nullptr) {
                return; // the server announces a channel before anyone joins it
            }
            left = client.EmptyMyChannel();
            for (const auto& user : left) {
                client.m_voice.ForgetPeerVoiceKey(user->GetUserID()); // the new channel's come anew
            }
            client.m_picture.myChannel = target;
            client.m_picture.myself->SetChannel(target); // myself is not put into the target's user list
            joined.path = target->GetPath();
            client.PublishRoutes();
        }
        left.clear();
        client.Notify(std::move(joined));
    }

    static void OnPong(CClientThread& client, std::string_view /*line*/)
    {
        client.m_lastPongTick = client.m_clock.GetTickCount();
    }

    static void OnMessageDeliver(CClientThread& client, std::string_view line)
    {
        int32_t from = 0;
        std::string text;
        if (!CFieldReader(line).Int("from", from).String("message", text).Ok()) {
            return;
        }
        if (from == kServerSenderId) {
            client.Notify(ServerMessage{std::move(text)});
            return;
        }
        MessageReceived received;
        received.message = MessageRecord{from, client.m_myId.load(), std::move(text)};
        {
            const std::lock_guard lock(client.m_modelLock);
            if (CClientUser* sender = client.m_picture.FindUser(from)) {
                received.index = sender->AddMessage(received.message);
                received.senderKnown = true;
            } else if (client.m_picture.presence.count(from) != 0) {
                received.senderKnown = true; // of another channel: the reader keeps the conversation
            }
        }
        client.Notify(std::move(received));
    }

    static void OnPresence(CClientThread& client, std::string_view line)
    {
        if (!client.UsesExtension(ext::AllUsers))
            return;
        UserValue user;
        if (!CFieldReader(line)
                 .Int("id", user.id)
                 .String("nick", user.nickname)
                 .String("channel", user.channelPath)
                 .Int("statusmode", user.statusMode)
                 .String("statusmessage", user.statusMessage)
                 .Ok() ||
            user.id < kMinUserId || user.id > kMaxUserId || user.id == client.m_myId.load()) {
            return;
        }
        {
            const std::lock_guard lock(client.m_modelLock);
            if (const CClientChannel* channel = client.m_picture.FindChannel(user.channelPath))
                user.channelPath = channel->GetPath();
            client.m_picture.presence[user.id] = user;
        }
        client.Notify(PresenceChanged{std::move(user)});
    }

    static void OnPresenceGone(CClientThread& client, std::string_view line)
    {
        int32_t id = 0;
        if (!client.UsesExtension(ext::AllUsers) || !GetIntField(line, "id", id))
            return;
        UserValue gone;
        gone.id = id; // a user of my channel had no presence: the plain lines told of it
        {
            const std::lock_guard lock(client.m_modelLock);
            if (const auto found = client.m_picture.presence.find(id);
                found != client.m_picture.presence.end()) {
                gone = std::move(found->second);
                client.m_picture.presence.erase(found);
            }
        }
        client.Notify(PresenceGone{std::move(gone)});
    }

    static void OnAdminAccepted(CClientThread& client, std::string_view /*line*/)
    {
        client.Notify(AdminAccepted{});
    }

    static void OnChannelMessage(CClientThread& client, std::string_view line)
    {
        ChannelMessage message;
        if (!CFieldReader(line)
                 .Int("from", message.from)
                 .String("nick", message.nickname)
                 .String("channel", message.channelPath)
                 .String("time", message.time)
                 .String("text", message.text)
                 .Ok()) {
            return;
        }
        int32_t history = 0;
        message.history = GetIntField(line, "history", history) && history != 0;
        client.Notify(std::move(message));
    }

    static void OnSaid(CClientThread& client, std::string_view line)
    {
        ChannelMessageSent sent;
        if (CFieldReader(line).Int("delivered", sent.delivered).Int("missed", sent.missed).Ok())
            client.Notify(sent);
    }

    static void OnHistoryCleared(CClientThread& client, std::string_view line)
    {
        ChannelHistoryCleared cleared;
        if (GetStringField(line, "channel", cleared.channelPath))
            client.Notify(std::move(cleared));
    }

    static void OnKicked(CClientThread& client, std::string_view /*line*/)
    {
        client.DetachControlSocket();
        client.Notify(Kicked{});
    }

    static void OnServerUpdate(CClientThread& client, std::string_view line)
    {
        std::string serverName;
        if (!GetStringField(line, "servername", serverName)) {
            return;
        }
        {
            const std::lock_guard lock(client.m_modelLock);
            client.m_picture.serverName = serverName;
        }
        client.Notify(ServerUpdated{serverName});
    }

    static void OnStartTls(CClientThread& client, std::string_view line) { client.OnStartTlsAnswer(line); }

    static void OnError(CClientThread& client, std::string_view line)
    {
        int32_t number = 0;
        if (!GetIntField(line, "number", number)) {
            return;
        }
        if (client.m_awaitingStartTls) {
            // The server offered TLS and then refused to switch: nothing more goes to it.
            client.m_awaitingStartTls = false;
            client.OnControlTlsFailed("it refused to switch (error " + std::to_string(number) + ")");
            client.DetachControlSocket();
            if (client.m_controlSocket) {
                client.m_controlSocket->Close();
            }
            return;
        }
        if (number == ERR_WRONG_CHANNEL_PASSWORD) {
            ++client.m_wrongJoinPasswords;
            client.m_joinHeldUntil =
                client.m_clock.GetTickCount() + PasswordHoldMs(client.m_wrongJoinPasswords);
        }
        client.Notify(CommandError{number});
    }
};

void CClientThread::Dispatch(const std::string& received)
{
    if (received.size() < kMinLineLength) {
        return;
    }
    const std::string_view line = StripClientTerminator(received);
    const std::string_view word = CommandWord(line);

    // In this order, the first match wins.
    using Handler = void (*)(CClientThread&, std::string_view);
    static constexpr std::pair<std::string_view, Handler> kHandlers[] = {
        {cmd::Quit, &CLineHandlers::OnQuit},
        {cmd::Welcome, &CLineHandlers::OnWelcome},
        {cmd::Accepted, &CLineHandlers::OnAccepted},
        {cmd::AddUser, &CLineHandlers::OnAddUser},
        {cmd::UpdateUser, &CLineHandlers::OnUpdateUser},
        {cmd::RemoveUser, &CLineHandlers::OnRemoveUser},
        {cmd::AddChannel, &CLineHandlers::OnAddChannel},
        {cmd::UpdateChannel, &CLineHandlers::OnUpdateChannel},
        {cmd::RemoveChannel, &CLineHandlers::OnRemoveChannel},
        {cmd::YouAre, &CLineHandlers::OnYouAre},
        {cmd::Joined, &CLineHandlers::OnJoined},
        {cmd::Pong, &CLineHandlers::OnPong},
        {cmd::MessageDeliver, &CLineHandlers::OnMessageDeliver},
        {cmd::Kicked, &CLineHandlers::OnKicked},
        {cmd::ServerUpdate, &CLineHandlers::OnServerUpdate},
        {cmd::Error, &CLineHandlers::OnError},
        {cmd::AdminAccepted, &CLineHandlers::OnAdminAccepted},
        {cmd::VoiceKeyLine, &CClientThread::OnVoiceKeyLine},
        {cmd::RegistrationKeyLine, &CClientThread::OnRegistrationKeyLine},
        {cmd::OpusUser, &CLineHandlers::OnOpusUser},
        {cmd::Presence, &CLineHandlers::OnPresence},
        {cmd::PresenceGone, &CLineHandlers::OnPresenceGone},
        {cmd::StartTls, &CLineHandlers::OnStartTls},
        {cmd::ChannelMessage, &CLineHandlers::OnChannelMessage},
        {cmd::Said, &CLineHandlers::OnSaid},
        {cmd::HistoryCleared, &CLineHandlers::OnHistoryCleared},
    };
    for (const auto& [command, handler] : kHandlers) {
        if (IsCommand(word, command)) {
            handler(*this, line);
            return;
        }
    }
    // Anything else (the server also sends pwc) is ignored.
}

std::vector<std::unique_ptr<CClientUser>> CClientThread::EmptyMyChannel()
{
    const std::lock_guard lock(m_modelLock);
    if (m_picture.myChannel == nullptr) {
        return {};
    }
    return m_picture.myChannel->TakeUsers();
}

} // namespace parlavox
