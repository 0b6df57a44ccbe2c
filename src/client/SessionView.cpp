#include "client/SessionView.h"

#include <algorithm>
#include <utility>

#include "protocol/ChannelPath.h"
#include "protocol/Commands.h"

namespace parlavox {

const SessionChannel* SessionChannel::FindChannel(std::string_view childName) const
{
    const auto it =
        std::ranges::find_if(channels, [&](const auto& child) { return child->name == childName; });
    return it == channels.end() ? nullptr : it->get();
}

void CSessionView::Reset(uint64_t generation)
{
    m_generation = generation;
    m_connected = false;
    m_loggedIn = false;
    m_ended = false;
    m_admin = false;
    m_serverName.clear();
    m_offeredExtensions.clear();
    // Assigning the new root destroys the old tree, so m_myChannel and the two maps of channel
    // pointers must be renewed in this same call, before anything looks a user up.
    m_root = std::make_unique<SessionChannel>();
    m_root->value.path = "/";
    m_root->parent = nullptr;
    m_myChannel = m_root.get();
    m_myself = UserValue{};
    m_myself.channelPath = m_root->GetPath();
    m_userChannels.clear();
    m_presence.clear();
    m_otherChannels.clear();
    m_talking.clear();
    m_muted.clear();
    m_muteAll = false;
    m_conversations.clear();
    ClearChat();
    m_departed.clear();
    m_departedOrder.clear();
}

bool CSessionView::IsSessionNotice(const Notice& notice)
{
    return !notice.Is<ServerStartFailed>() && !notice.Is<HotKeyEvent>();
}

bool CSessionView::Apply(const Notice& notice)
{
    if (!IsSessionNotice(notice)) {
        return true;
    }
    // With generation 5 shown, a notice of 4 is dropped, while one of 6 first empties the picture
    // and is then applied to it. The check must come before the visit, or a late notice would
    // change the new session's tree.
    if (notice.generation < m_generation) {
        return false;
    }
    if (notice.generation > m_generation) {
        Reset(notice.generation);
    }
    // There is no catch-all handler, so a new event type does not compile until it is either
    // handled or added to the list that changes nothing.
    std::visit(Overloaded{
                   [this](const Connected& connected) {
                       m_connected = true;
                       m_serverName = connected.serverName;
                       m_offeredExtensions = connected.extensions;
                   },
                   [this](const ServerUpdated& server) { m_serverName = server.name; },
                   [this](const OneOf<ConnectFailed, ConnectionLost, ServerQuit, Kicked> auto&) {
                       // Only the talking marks go. The tree, the chat and the conversations stay
                       // readable after the end, and the getters for connected, logged in and
                       // admin combine their flags with m_ended, so those need no clearing.
                       m_ended = true;
                       m_talking.clear();
                   },
                   [this](const Accepted& accepted) {
                       m_myself = accepted.myself;
                       // The view's own idea of my channel wins over the path in the record: only
                       // Join and the removal of my channel move me.
                       m_myself.channelPath = m_myChannel->GetPath();
                       m_loggedIn = true;
                   },
                   [this](const MyselfUpdated& myself) {
                       m_myself = myself.myself;
                       m_myself.channelPath = m_myChannel->GetPath();
                   },
                   [this](const ChannelsAdded& added) { AddChannels(added); },
                   [this](const ChannelUpdated& updated) { UpdateChannel(updated.channel); },
                   [this](const ChannelRemoved& removed) { RemoveChannel(removed.path); },
                   [this](const ChannelJoined& joined) { Join(joined.path); },
                   [this](const UserAdded& added) { AddUser(added.user); },
                   [this](const UserUpdated& updated) { UpdateUser(updated.user); },
                   [this](const UserRemoved& removed) { RemoveUser(removed.user); },
                   [this](const PresenceChanged& changed) { ChangePresence(changed.user); },
                   [this](const PresenceGone& gone) { EndPresence(gone.user); },
                   [this](const MessageReceived& received) { ReceiveMessage(received); },
                   [this](const UserTalking& talking) { m_talking.insert(talking.id); },
                   [this](const UserSilent& silent) { m_talking.erase(silent.id); },
                   [this](const AdminAccepted&) { m_admin = true; },
                   [this](const ChannelMessage& message) { ReceiveChannelMessage(message); },
                   [this](const ChannelHistoryCleared& cleared) {
                       if (cleared.channelPath == m_myChannel->GetPath())
                           ClearChat();
                   },
                   // Nothing of the picture.
                   [](const OneOf<CommandError, ServerMessage, JoinHeld, VuLevel, VoiceStarted, VoiceStopped,
                                  PlaybackFailed, UserUnheard, ServerStartFailed, HotKeyEvent,
                                  ServerKeyQuestion, ServerKeyNotKept, ChannelMessageSent> auto&) {},
               },
               notice.event);
    return true;
}

void CSessionView::UpdateChannel(const ChannelValue& value)
{
    if (SessionChannel* channel = Find(value.path)) {
        // This must be a copy: GetPath returns a reference to the very string that the next
        // assignment overwrites. Putting it back keeps the stored spelling of the path, whatever
        // spelling the update used.
        const std::string path = channel->GetPath();
        channel->value = value;
        channel->value.path = path;
    }
}

// Walks down one name at a time from the root. A path that splits into no names gives the root
// itself, and the first name without a match gives null.
SessionChannel* CSessionView::Find(std::string_view path) const
{
    SessionChannel* current = m_root.get();
    for (const std::string& name : SplitChannelPath(path)) {
        const auto it =
            std::ranges::find_if(current->channels, [&](const auto& child) { return child->name == name; });
        if (it == current->channels.end()) {
            return nullptr;
        }
        current = it->get();
    }
    return current;
}

const SessionChannel* CSessionView::FindChannel(std::string_view path) const
{
    return Find(path);
}

void CSessionView::AddChannels(const ChannelsAdded& added)
{
    std::set<std::string> paths;
    for (const ChannelValue& value : added.channels)
        paths.insert(value.path);
    for (const ChannelValue& value : added.channels) {
        std::vector<std::string> names = SplitChannelPath(value.path);
        if (names.empty()) {
            continue;
        }
        const std::string name = std::move(names.back());
        names.pop_back();
        // For "/A/B/" the name is B and the only ancestor is A. If A is not in the tree yet,
        // parent becomes null and the channel is skipped, so a batch must list parents before
        // their children.
        SessionChannel* parent = m_root.get();
        for (const std::string& ancestor : names) {
            const auto it = std::ranges::find_if(parent->channels,
                                                 [&](const auto& child) { return child->name == ancestor; });
            parent = it != parent->channels.end() ? it->get() : nullptr;
            if (parent == nullptr) {
                break;
            }
        }
        if (parent == nullptr || parent->FindChannel(name) != nullptr) {
            continue; // the client creates parents first and never a channel twice
        }
        auto channel = std::make_unique<SessionChannel>();
        channel->name = name;
        channel->value = value;
        // The path is built from the parent's rather than taken from the message: "/A/" and "B"
        // give "/A/B/". Stored paths thus share one form, which the comparisons with GetPath rely
        // on.
        channel->value.path = parent->GetPath() + name + "/";
        channel->parent = parent;
        parent->channels.push_back(std::move(channel));
    }
    if (!m_presence.empty())
        PlaceOthersIn(paths); // named by a presence line before their channel came
}

void CSessionView::RemoveChannel(const std::string& path)
{
    SessionChannel* channel = Find(path);
    if (channel == nullptr || channel->parent == nullptr) {
        return; // the root stays
    }
    for (const SessionChannel* mine = m_myChannel; mine != nullptr; mine = mine->parent) {
        if (mine == channel) {
            // My channel goes with it: the root stands in for it until the next joined.
            SetMyChannel(*m_root);
            break;
        }
    }
    // Erasing the channel destroys everything below it, so the id maps must first lose their
    // pointers into that subtree.
    EmptySubtree(*channel);
    std::vector<std::unique_ptr<SessionChannel>>& siblings = channel->parent->channels;
    const auto it = std::ranges::find_if(siblings, [&](const auto& child) { return child.get() == channel; });
    if (it != siblings.end()) {
        siblings.erase(it);
    }
}

void CSessionView::Join(const std::string& path)
{
    SessionChannel* target = Find(path);
    if (target == nullptr) {
        return;
    }
    // Only the users of my own channel are told about: those of the one I leave go (and
    // where the server shows everyone, come back as others of that channel).
    const std::set<std::string> paths{m_myChannel->GetPath(), target->GetPath()};
    EmptyChannel(*m_myChannel);
    SetMyChannel(*target);
    PlaceOthersIn(paths);
    ClearChat(); // the server gives the new channel's kept lines next
}

void CSessionView::ReceiveChannelMessage(const ChannelMessage& message)
{
    if (message.channelPath != m_myChannel->GetPath())
        return; // sent before I left that channel
    m_chat.push_back(message);
    m_chatBytes += message.text.size();
    // Drops the oldest lines until both limits hold: the 201st line pushes out the first. The
    // newest line stays even when its text alone exceeds kMaxChatBytes, so the deque is not
    // emptied here.
    while (m_chat.size() > 1 && (m_chat.size() > kMaxChatLines || m_chatBytes > kMaxChatBytes)) {
        m_chatBytes -= m_chat.front().text.size();
        m_chat.pop_front();
    }
}

void CSessionView::ClearChat()
{
    m_chat.clear();
    m_chatBytes = 0;
}

void CSessionView::SetMyChannel(SessionChannel& channel)
{
    m_myChannel = &channel;
    m_myself.channelPath = channel.GetPath();
}

void CSessionView::AddUser(const UserValue& user)
{
    SessionChannel* channel = Find(user.channelPath);
    if (channel == nullptr) {
        return;
    }
    // A user is in one channel: a record of the id elsewhere is the user before it moved.
    if (const auto where = m_userChannels.find(user.id);
        where != m_userChannels.end() && where->second != channel) {
        where->second->users.erase(user.id);
    }
    UserValue& stored = channel->users[user.id];
    stored = user;
    stored.channelPath = channel->GetPath();
    m_userChannels[user.id] = channel;
    // An id is either among the users or among the others, not both; otherwise CountUsersWithin
    // would count it twice.
    UnplaceOther(user.id);
    m_muted.erase(user.id); // the client's new record of the user is heard
    // A user who is back must leave the departed list, or a later trim in Depart would drop the
    // conversation of someone present.
    if (m_departed.erase(user.id) != 0) {
        std::erase(m_departedOrder, user.id);
    }
}

UserValue* CSessionView::FindInNamedChannel(const UserValue& user, SessionChannel*& channel) const
{
    channel = Find(user.channelPath);
    if (channel == nullptr) {
        return nullptr;
    }
    const auto it = channel->users.find(user.id);
    return it == channel->users.end() ? nullptr : &it->second;
}

void CSessionView::UpdateUser(const UserValue& user)
{
    SessionChannel* channel = nullptr;
    UserValue* stored = FindInNamedChannel(user, channel);
    if (stored == nullptr) {
        return;
    }
    *stored = user;
    stored->channelPath = channel->GetPath();
}

// Looks only in the channel the record names. If user 7 was already added to "/B/", a late removal
// naming "/A/" finds nothing and leaves the newer record alone.
void CSessionView::RemoveUser(const UserValue& user)
{
    SessionChannel* channel = nullptr;
    UserValue* stored = FindInNamedChannel(user, channel);
    if (stored == nullptr) {
        return;
    }
    // Depart must come first: it copies the record before the erase destroys it, and it clears the
    // m_userChannels entry that would make PlaceOther skip the user.
    Depart(*stored);
    channel->users.erase(user.id);
    PlaceOther(user.id); // moved to another channel, which its presence may name already
}

void CSessionView::EmptyChannel(SessionChannel& channel)
{
    for (const auto& [id, user] : channel.users) {
        Depart(user);
    }
    channel.users.clear();
}

void CSessionView::EmptySubtree(SessionChannel& channel)
{
    EmptyChannel(channel);
    // The others go without Depart, and their m_presence entries stay, so AddChannels can place
    // them again if the channel returns.
    for (const auto& [id, other] : channel.others)
        m_otherChannels.erase(id);
    channel.others.clear();
    for (const auto& child : channel.channels) {
        EmptySubtree(*child);
    }
}

void CSessionView::Depart(const UserValue& user)
{
    m_userChannels.erase(user.id);
    m_talking.erase(user.id);
    m_muted.erase(user.id);
    // Only an id not yet listed is appended, so m_departedOrder holds each id once. A user who
    // departs again while listed gets a fresh record but keeps the old place in the order.
    if (m_departed.insert_or_assign(user.id, user).second) {
        m_departedOrder.push_back(user.id);
    }
    // The 257th departed user pushes out the oldest, and the conversation goes with the record.
    while (m_departedOrder.size() > kMaxDepartedUsers) {
        const int32_t oldest = m_departedOrder.front();
        m_departedOrder.pop_front();
        m_departed.erase(oldest);
        m_conversations.erase(oldest);
    }
}

const UserValue* CSessionView::FindUser(int32_t id) const
{
    // The id is -1 until the login is accepted; the second test keeps a lookup of -1 from finding
    // me.
    if (id == m_myself.id && id >= 0) {
        return &m_myself;
    }
    if (const auto where = m_userChannels.find(id); where != m_userChannels.end()) {
        const auto it = where->second->users.find(id);
        return it != where->second->users.end() ? &it->second : nullptr;
    }
    if (const auto where = m_otherChannels.find(id); where != m_otherChannels.end()) {
        const auto it = where->second->others.find(id);
        return it != where->second->others.end() ? &it->second : nullptr;
    }
    return nullptr;
}

bool CSessionView::IsInMyChannel(int32_t id) const
{
    if (id == m_myself.id && id >= 0)
        return true;
    const auto where = m_userChannels.find(id);
    return where != m_userChannels.end() && where->second == m_myChannel;
}

std::size_t CSessionView::CountUsersWithin(const SessionChannel& channel) const
{
    // Myself is in neither map and is added separately. With two users, one other and me here, and
    // three users in a sub-channel, the result is 7.
    std::size_t count = channel.users.size() + channel.others.size();
    if (&channel == m_myChannel && m_myself.id > 0)
        ++count;
    for (const auto& child : channel.channels)
        count += CountUsersWithin(*child);
    return count;
}

void CSessionView::ChangePresence(const UserValue& user)
{
    // Stored even when the channel is unknown or mine, so that PlaceOthersIn can place the user
    // once that changes.
    m_presence[user.id] = user;
    PlaceOther(user.id);
}

void CSessionView::EndPresence(const UserValue& user)
{
    m_presence.erase(user.id);
    // A user held in `users` has no entry here and stays in the tree: only UserRemoved or the loss
    // of the channel takes that one out.
    if (const auto where = m_otherChannels.find(user.id); where != m_otherChannels.end()) {
        const auto it = where->second->others.find(user.id);
        if (it != where->second->others.end())
            Depart(it->second); // its conversation stays with what was known of it
        UnplaceOther(user.id);
    }
}

void CSessionView::UnplaceOther(int32_t id)
{
    const auto where = m_otherChannels.find(id);
    if (where == m_otherChannels.end())
        return;
    where->second->others.erase(id);
    m_otherChannels.erase(where);
}

void CSessionView::PlaceOther(int32_t id)
{
    // Taking the user out first makes the call fit for a move as well as a repeat: whichever test
    // below ends it, no old entry remains.
    UnplaceOther(id);
    const auto known = m_presence.find(id);
    if (known == m_presence.end() || m_userChannels.count(id) != 0 || id == m_myself.id)
        return;
    SessionChannel* channel = Find(known->second.channelPath);
    if (channel == nullptr || channel == m_myChannel)
        return; // mine: the plain lines tell of my channel's users
    UserValue& stored = channel->others[id];
    stored = known->second;
    stored.channelPath = channel->GetPath();
    m_otherChannels[id] = channel;
    if (m_departed.erase(id) != 0)
        std::erase(m_departedOrder, id);
}

void CSessionView::PlaceOthersIn(const std::set<std::string>& paths)
{
    // PlaceOther edits the channels and their maps but not m_presence, so this loop's iterators
    // stay valid.
    for (const auto& [id, user] : m_presence) {
        const SessionChannel* channel = Find(user.channelPath);
        if (channel != nullptr && paths.count(channel->GetPath()) != 0)
            PlaceOther(id);
    }
}

void CSessionView::SetMuted(int32_t id, bool muted)
{
    // Muting needs a record in m_userChannels, so myself, the others and unknown ids are ignored.
    // Depart and AddUser erase the mark, which ties it to that one record. Unmuting needs no
    // record.
    if (!muted) {
        m_muted.erase(id);
    } else if (m_userChannels.count(id) != 0) {
        m_muted.insert(id);
    }
}

bool CSessionView::IsOffered(std::string_view extension) const
{
    return HasExtensionName(m_offeredExtensions, extension);
}

bool CSessionView::IsMutedForMe(int32_t id) const
{
    const auto where = m_userChannels.find(id);
    if (where == m_userChannels.end()) {
        return false; // myself, or nobody of the tree
    }
    // A mute by hand counts wherever the user's record is, Mute all only in my channel.
    return m_muted.count(id) != 0 || (m_muteAll && where->second == m_myChannel);
}

const UserValue* CSessionView::FindLastKnown(int32_t id) const
{
    if (const UserValue* present = FindUser(id)) {
        return present;
    }
    const auto it = m_departed.find(id);
    return it != m_departed.end() ? &it->second : nullptr;
}

// An existing conversation is enough to accept a message, even when no record of the sender is
// left; AddSentMessage may have opened it.
void CSessionView::ReceiveMessage(const MessageReceived& received)
{
    const int32_t from = received.message.senderId;
    // Kept for everyone the view knows; a stranger's text would have nobody to be shown with.
    if (FindLastKnown(from) == nullptr && m_conversations.count(from) == 0) {
        return;
    }
    m_conversations[from].Add(received.message);
}

const CConversation* CSessionView::FindConversation(int32_t userId) const
{
    const auto it = m_conversations.find(userId);
    return it != m_conversations.end() ? &it->second : nullptr;
}

int CSessionView::AddSentMessage(int32_t recipientId, std::string text)
{
    // Opens the conversation if there is none, without checking that the recipient is known. The
    // sender is my current id, so call it only after the login is accepted.
    return m_conversations[recipientId].Add(MessageRecord{m_myself.id, recipientId, std::move(text)});
}

} // namespace parlavox
