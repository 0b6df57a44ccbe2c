/*
 * Keeps the user records of one channel and passes their ownership in and out. A record's channel
 * pointer is kept in step with the list: set when it is added, null when it is taken or replaced.
 * Searches look in this channel's map first and then go depth first through the sub-channels.
 */
#include "client/ClientChannel.h"

#include <utility>

namespace parlavox {

CClientChannel::~CClientChannel()
{
    // Sub-channels first, then the users of this one, each record unlisted before it goes.
    DestroyChannels();
    for (std::unique_ptr<CClientUser>& user : TakeUsers()) {
        user.reset();
    }
}

std::unique_ptr<CClientUser> CClientChannel::AddUser(std::unique_ptr<CClientUser> user)
{
    if (!user) {
        return nullptr;
    }
    user->SetChannel(this);
    // A new id gets an empty slot here, so the exchange below yields null and nothing was
    // replaced.
    std::unique_ptr<CClientUser>& slot = m_users[user->GetUserID()];
    std::unique_ptr<CClientUser> replaced = std::exchange(slot, std::move(user));
    if (replaced) {
        replaced->SetChannel(nullptr);
    }
    return replaced;
}

std::unique_ptr<CClientUser> CClientChannel::TakeUser(int32_t id)
{
    const auto it = m_users.find(id);
    if (it == m_users.end()) {
        return nullptr;
    }
    std::unique_ptr<CClientUser> taken = std::move(it->second);
    m_users.erase(it);
    taken->SetChannel(nullptr);
    // The operator right is tied to the stay: the same id added again is no operator until
    // SetOperators names it. Replacing a record in AddUser leaves the right alone.
    m_operators.erase(id);
    return taken;
}

std::vector<std::unique_ptr<CClientUser>> CClientChannel::TakeUsers()
{
    std::vector<std::unique_ptr<CClientUser>> taken;
    taken.reserve(m_users.size());
    for (auto& [id, user] : m_users) {
        user->SetChannel(nullptr);
        m_operators.erase(id);
        taken.push_back(std::move(user));
    }
    // Until this the map still lists the ids with emptied pointers.
    m_users.clear();
    return taken;
}

CClientUser* CClientChannel::FindUser(int32_t id, bool recursive) const
{
    if (const auto it = m_users.find(id); it != m_users.end()) {
        return it->second.get();
    }
    if (recursive) {
        for (const auto& child : GetChannels()) {
            if (CClientUser* user = child->FindUser(id, true)) {
                return user;
            }
        }
    }
    return nullptr;
}

CClientChannel* CClientChannel::FindUserChannel(int32_t id)
{
    if (m_users.count(id) != 0) {
        return this;
    }
    for (const auto& child : GetChannels()) {
        if (CClientChannel* found = child->FindUserChannel(id)) {
            return found;
        }
    }
    return nullptr;
}

ChannelValue CClientChannel::GetValue() const
{
    // Any nonzero m_protected counts as protected.
    return ChannelValue{GetPath(), m_topic, m_protected != 0, m_operators};
}

} // namespace parlavox
