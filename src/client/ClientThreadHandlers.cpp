// The client's line dispatcher and one handler per command the server sends: each reads its
// fields in order and stops at the first one missing; the tree changes under the model lock and
// the notice goes out after the lock is released.

#include <set>
#include <string>
#include <string_view>

#include "client/ClientThread.h"
#include "protocol/Commands.h"
#include "protocol/LineDispatch.h"
#include "protocol/LineFields.h"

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

CChannel* FindChannel(CChannel* root, const std::string& path)
{
    return root != nullptr ? FindChannelByPath(root, SplitChannelPath(path)) : nullptr;
}

// Whether `channel` is `ancestor` or lies below it.
bool IsWithin(const CChannel* channel, const CChannel* ancestor)
{
    for (; channel != nullptr; channel = channel->GetParent()) {
        if (channel == ancestor) {
            return true;
        }
    }
    return false;
}

} // namespace

void CClientThread::Dispatch(const std::string& received)
{
    if (received.size() < kMinLineLength) {
        return;
    }
    const std::string_view line = StripClientTerminator(received);
    const std::string_view word = CommandWord(line);

    if (IsCommand(word, cmd::Quit)) {
        HandleQuit();
    } else if (IsCommand(word, cmd::Welcome)) {
        HandleWelcome(line);
    } else if (IsCommand(word, cmd::Accepted)) {
        HandleAccepted(line);
    } else if (IsCommand(word, cmd::AddUser)) {
        HandleAddUser(line);
    } else if (IsCommand(word, cmd::UpdateUser)) {
        HandleUpdateUser(line);
    } else if (IsCommand(word, cmd::RemoveUser)) {
        HandleRemoveUser(line);
    } else if (IsCommand(word, cmd::AddChannel)) {
        HandleAddChannel(line);
    } else if (IsCommand(word, cmd::UpdateChannel)) {
        HandleUpdateChannel(line);
    } else if (IsCommand(word, cmd::RemoveChannel)) {
        HandleRemoveChannel(line);
    } else if (IsCommand(word, cmd::YouAre)) {
        HandleYouAre(line);
    } else if (IsCommand(word, cmd::Joined)) {
        HandleJoined(line);
    } else if (IsCommand(word, cmd::Pong)) {
        HandlePong();
    } else if (IsCommand(word, cmd::MessageDeliver)) {
        HandleMessageDeliver(line);
    } else if (IsCommand(word, cmd::Kicked)) {
        HandleKicked();
    } else if (IsCommand(word, cmd::ServerUpdate)) {
        HandleServerUpdate(line);
    } else if (IsCommand(word, cmd::Error)) {
        HandleError(line);
    }
    // Anything else (the server also sends pwc) is ignored.
}

void CClientThread::HandleQuit()
{
    // The closure that follows is the server's doing, not a lost connection.
    DetachControlSocket();
    Notify(UM_SERVER_QUIT);
}

void CClientThread::HandleWelcome(std::string_view line)
{
    int32_t id = 0;
    if (!GetIntField(line, "id", id)) {
        return;
    }
    {
        const std::lock_guard lock(m_modelLock);
        m_myId = id;
        m_myself->SetUserID(id);
    }
    std::string serverName;
    if (!GetStringField(line, "servername", serverName)) {
        return;
    }
    {
        const std::lock_guard lock(m_modelLock);
        m_serverName = serverName;
    }
    StartPingWatchdog();
    Post([this] { StartSoundLink(); }); // TM_START_SOUND_LINK
}

void CClientThread::HandleAccepted(std::string_view line)
{
    int32_t id = 0, soundPort = 0, bandMode = 0, frameSize = 0, encodedFrameSize = 0, framesPerPacket = 0;
    std::string nick, address;
    if (!CFieldReader(line)
             .Int("id", id)
             .String("nick", nick)
             .String("address", address)
             .Int("soundport", soundPort)
             .Int("bandmode", bandMode)
             .Int("framesize", frameSize)
             .Int("encodedframesize", encodedFrameSize)
             .Int("fpp", framesPerPacket)
             .Ok()) {
        return;
    }
    {
        const std::lock_guard lock(m_modelLock);
        m_myself->SetUserID(id);
        m_myself->SetNickname(nick);
        m_myself->SetAddress(address);
        m_myself->SetSoundPort(soundPort);
        m_myself->SetBandMode(bandMode);
        m_myself->SetFrameSize(frameSize);
        m_myself->SetEncodedFrameSize(encodedFrameSize);
        m_myself->SetFramesPerPacket(framesPerPacket);
    }
    Notify(UM_CHANNELS_CHANGED);
}

void CClientThread::HandleAddUser(std::string_view line)
{
    int32_t id = 0, soundPort = 0, bandMode = 0, frameSize = 0, encodedFrameSize = 0, framesPerPacket = 0;
    int32_t forward = 0, statusMode = 0;
    std::string nick, address, path, statusMessage;
    if (!CFieldReader(line)
             .Int("id", id)
             .String("nick", nick)
             .String("address", address)
             .Int("soundport", soundPort)
             .String("channel", path)
             .Int("bandmode", bandMode)
             .Int("framesize", frameSize)
             .Int("encodedframesize", encodedFrameSize)
             .Int("fpp", framesPerPacket)
             .Int("forward", forward)
             .Int("statusmode", statusMode)
             .String("statusmessage", statusMessage)
             .Ok()) {
        return;
    }
    bool inMyChannel = false;
    CodecFigures figures;
    {
        const std::lock_guard lock(m_modelLock);
        CChannel* channel = FindChannel(m_rootChannel.get(), path);
        if (channel == nullptr) {
            return; // the server names channels before users; a user of an unknown one is dropped
        }
        auto user = std::make_unique<CClientUser>(id);
        user->SetNickname(nick);
        user->SetAddress(address);
        user->SetSoundPort(soundPort);
        user->SetBandMode(bandMode);
        user->SetFrameSize(frameSize);
        user->SetEncodedFrameSize(encodedFrameSize);
        user->SetFramesPerPacket(framesPerPacket);
        user->SetForward(forward == 1 ? 1 : 0);
        user->SetStatusMode(statusMode);
        user->SetStatusMessage(statusMessage);
        figures = user->GetCodecFigures();
        // The channel owns its users (a record with the same id is replaced and deleted).
        channel->AddUser(user.release());
        inMyChannel = channel->IsSameChannel(m_myChannel);
    }
    if (inMyChannel) {
        StartPlaybackFor(id, figures);
    }
    Notify(UM_USER_ADDED, id);
}

void CClientThread::HandleUpdateUser(std::string_view line)
{
    int32_t id = 0, soundPort = 0, bandMode = 0, frameSize = 0, encodedFrameSize = 0, framesPerPacket = 0;
    int32_t statusMode = 0;
    std::string nick, address, path, statusMessage;
    if (!CFieldReader(line)
             .Int("id", id)
             .String("nick", nick)
             .String("address", address)
             .Int("soundport", soundPort)
             .String("channel", path)
             .Int("bandmode", bandMode)
             .Int("framesize", frameSize)
             .Int("encodedframesize", encodedFrameSize)
             .Int("fpp", framesPerPacket)
             .Int("statusmode", statusMode)
             .String("statusmessage", statusMessage)
             .Ok()) {
        return;
    }
    {
        const std::lock_guard lock(m_modelLock);
        CChannel* channel = FindChannel(m_rootChannel.get(), path);
        if (CUser* user = channel != nullptr ? channel->FindUser(id, false) : nullptr) {
            // The playback keeps the figures it was made with; it is not restarted.
            user->SetNickname(nick);
            user->SetAddress(address);
            user->SetSoundPort(soundPort);
            user->SetBandMode(bandMode);
            user->SetFrameSize(frameSize);
            user->SetEncodedFrameSize(encodedFrameSize);
            user->SetFramesPerPacket(framesPerPacket);
            user->SetStatusMode(statusMode);
            user->SetStatusMessage(statusMessage);
        }
    }
    Notify(UM_USER_UPDATED, id);
}

void CClientThread::HandleRemoveUser(std::string_view line)
{
    int32_t id = 0;
    std::string path;
    if (!CFieldReader(line).Int("id", id).String("channel", path).Ok()) {
        return;
    }
    std::unique_ptr<CUser> removed;
    {
        const std::lock_guard lock(m_modelLock);
        CChannel* channel = FindChannel(m_rootChannel.get(), path);
        if (CUser* user = channel != nullptr ? channel->FindUser(id, false) : nullptr) {
            channel->RemoveUser(user);
            removed.reset(user); // no longer in the tree: nobody else can reach it
        }
    }
    removed.reset(); // stops its playback
    Notify(UM_USER_REMOVED, id);
}

void CClientThread::HandleAddChannel(std::string_view line)
{
    int32_t isProtected = 0;
    std::string path, topic;
    std::set<int32_t> operators;
    if (!CFieldReader(line)
             .String("channel", path)
             .Int("protected", isProtected)
             .String("topic", topic)
             .Ids("operators", operators)
             .Ok()) {
        return;
    }
    {
        const std::lock_guard lock(m_modelLock);
        CChannel* current = m_rootChannel.get();
        for (const std::string& name : SplitChannelPath(path)) {
            if (current == nullptr) {
                break;
            }
            if (CChannel* existing = current->FindChannel(name)) {
                current = existing;
                continue;
            }
            auto created = std::make_unique<CChannel>(name, current);
            created->SetProtected(isProtected == 1 ? 1 : 0);
            created->SetTopic(topic);
            created->SetOperators(operators);
            CChannel* next = created.get();
            current->AddChannel(std::move(created));
            current = next;
        }
    }
    Notify(UM_CHANNELS_CHANGED);
}

void CClientThread::HandleUpdateChannel(std::string_view line)
{
    int32_t isProtected = 0;
    std::string path, topic;
    std::set<int32_t> operators;
    if (!CFieldReader(line)
             .String("channel", path)
             .Int("protected", isProtected)
             .String("topic", topic)
             .Ids("operators", operators)
             .Ok()) {
        return;
    }
    {
        const std::lock_guard lock(m_modelLock);
        if (CChannel* channel = FindChannel(m_rootChannel.get(), path)) {
            channel->SetTopic(topic);
            channel->SetOperators(operators);
            channel->SetProtected(isProtected == 1 ? 1 : 0);
        }
    }
    Notify(UM_CHANNELS_CHANGED);
}

void CClientThread::HandleRemoveChannel(std::string_view line)
{
    std::string path;
    if (!GetStringField(line, "channel", path)) {
        return;
    }
    {
        const std::lock_guard lock(m_modelLock);
        CChannel* channel = FindChannel(m_rootChannel.get(), path);
        CChannel* parent = channel != nullptr ? channel->GetParent() : nullptr;
        if (parent != nullptr) {
            if (IsWithin(m_myChannel, channel)) {
                // My channel goes with it: the root stands in for it until the next joined.
                EmptyMyChannel();
                m_myChannel = m_rootChannel.get();
                m_myself->SetChannel(m_myChannel);
            }
            parent->RemoveChannel(channel->GetName());
        }
    }
    Notify(UM_CHANNELS_CHANGED);
}

void CClientThread::HandleYouAre(std::string_view line)
{
    int32_t id = 0, soundPort = 0, bandMode = 0, frameSize = 0, encodedFrameSize = 0;
    std::string nick, address;
    if (!CFieldReader(line)
             .Int("id", id)
             .String("nick", nick)
             .String("address", address)
             .Int("soundport", soundPort)
             .Int("bandmode", bandMode)
             .Int("framesize", frameSize)
             .Int("encodedframesize", encodedFrameSize)
             .Ok()) {
        return;
    }
    {
        const std::lock_guard lock(m_modelLock);
        m_myself->SetUserID(id);
        m_myself->SetNickname(nick);
        m_myself->SetAddress(address);
        m_myself->SetSoundPort(soundPort);
        m_myself->SetBandMode(bandMode);
        m_myself->SetFrameSize(frameSize);
        m_myself->SetEncodedFrameSize(encodedFrameSize);
    }
    Notify(UM_USER_UPDATED, id);
}

void CClientThread::HandleJoined(std::string_view line)
{
    std::string path;
    if (!GetStringField(line, "channel", path)) {
        return;
    }
    {
        const std::lock_guard lock(m_modelLock);
        CChannel* target = FindChannel(m_rootChannel.get(), path);
        if (target == nullptr) {
            return; // the server announces a channel before anyone joins it
        }
        EmptyMyChannel();
        m_myChannel = target;
        m_myself->SetChannel(target); // myself is not put into the target's user list
    }
    Notify(UM_CHANNELS_CHANGED);
}

void CClientThread::HandlePong()
{
    m_lastPongTick = m_clock.GetTickCount();
}

void CClientThread::HandleMessageDeliver(std::string_view line)
{
    int32_t from = 0;
    std::string text;
    if (!CFieldReader(line).Int("from", from).String("message", text).Ok()) {
        return;
    }
    int index = 0;
    {
        const std::lock_guard lock(m_modelLock);
        if (CClientUser* sender = FindUser(from)) {
            index = sender->AddMessage(MessageRecord{from, m_myId.load(), std::move(text)});
        }
    }
    Notify(UM_MESSAGE_RECEIVED, from, index);
}

void CClientThread::HandleKicked()
{
    DetachControlSocket();
    Notify(UM_KICKED);
}

void CClientThread::HandleServerUpdate(std::string_view line)
{
    std::string serverName;
    if (!GetStringField(line, "servername", serverName)) {
        return;
    }
    {
        const std::lock_guard lock(m_modelLock);
        m_serverName = serverName;
    }
    Notify(UM_SERVER_UPDATED);
}

void CClientThread::HandleError(std::string_view line)
{
    int32_t number = 0;
    if (!GetIntField(line, "number", number)) {
        return;
    }
    Notify(UM_COMMAND_ERROR, number);
}

void CClientThread::EmptyMyChannel()
{
    const std::lock_guard lock(m_modelLock);
    if (m_myChannel == nullptr) {
        return;
    }
    // A copy: RemoveUser changes the map.
    const CChannel::UserMap users = m_myChannel->GetUsers();
    for (const auto& [id, user] : users) {
        m_myChannel->RemoveUser(user);
        const std::unique_ptr<CUser> removed(user); // its playback stops as it goes
    }
}

} // namespace parlavox
