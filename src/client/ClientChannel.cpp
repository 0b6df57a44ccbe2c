#include "client/ClientChannel.h"

#include <algorithm>
#include <utility>

namespace parlavox {

CClientChannel::~CClientChannel()
{
    // Sub-channels first, then the users of this one, each record unlisted before it goes.
    m_channels.clear();
    for (std::unique_ptr<CClientUser>& user : TakeUsers()) {
        user.reset();
    }
}

std::string CClientChannel::GetPath() const
{
    std::string path = m_name + "/";
    for (const CClientChannel* ancestor = m_parent; ancestor != nullptr; ancestor = ancestor->m_parent) {
        path.insert(0, ancestor->m_name + "/");
    }
    return path;
}

bool CClientChannel::IsWithin(const CClientChannel* ancestor) const
{
    for (const CClientChannel* channel = this; channel != nullptr; channel = channel->m_parent) {
        if (channel == ancestor) {
            return true;
        }
    }
    return false;
}

CClientChannel* CClientChannel::FindChannel(const std::string& name) const
{
    const auto it = std::ranges::find_if(m_channels, [&](const auto& child) { return child->m_name == name; });
    return it == m_channels.end() ? nullptr : it->get();
}

CClientChannel* CClientChannel::FindPath(const std::vector<std::string>& names)
{
    CClientChannel* current = this;
    for (const std::string& name : names) {
        current = current->FindChannel(name);
        if (current == nullptr) {
            break;
        }
    }
    return current;
}

CClientChannel& CClientChannel::AddChannel(std::string name)
{
    m_channels.push_back(std::make_unique<CClientChannel>(std::move(name), this));
    return *m_channels.back();
}

std::unique_ptr<CClientChannel> CClientChannel::TakeChannel(const std::string& name)
{
    const auto it = std::ranges::find_if(m_channels, [&](const auto& child) { return child->m_name == name; });
    if (it == m_channels.end()) {
        return nullptr;
    }
    std::unique_ptr<CClientChannel> taken = std::move(*it);
    m_channels.erase(it);
    taken->m_parent = nullptr;
    return taken;
}

int CClientChannel::CountChannels() const
{
    int count = 1;
    for (const auto& child : m_channels) {
        count += child->CountChannels();
    }
    return count;
}

std::unique_ptr<CClientUser> CClientChannel::AddUser(std::unique_ptr<CClientUser> user)
{
    if (!user) {
        return nullptr;
    }
    user->SetChannel(this);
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
    m_users.clear();
    return taken;
}

CClientUser* CClientChannel::FindUser(int32_t id, bool recursive) const
{
    if (const auto it = m_users.find(id); it != m_users.end()) {
        return it->second.get();
    }
    if (recursive) {
        for (const auto& child : m_channels) {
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
    for (const auto& child : m_channels) {
        if (CClientChannel* found = child->FindUserChannel(id)) {
            return found;
        }
    }
    return nullptr;
}

ChannelValue CClientChannel::GetValue() const
{
    return ChannelValue{GetPath(), m_topic, m_protected != 0, m_operators};
}

} // namespace parlavox
