#include "server/ServerChannel.h"

#include <algorithm>

#include "protocol/Commands.h"
#include "server/ServerUser.h"

namespace parlavox {

CServerChannel::~CServerChannel()
{
    Clear();
    m_password.clear();
}

std::string CServerChannel::GetPath() const
{
    std::string path = m_name + "/";
    for (const CServerChannel* ancestor = m_parent; ancestor != nullptr; ancestor = ancestor->m_parent)
        path.insert(0, ancestor->m_name + "/");
    return path;
}

int CServerChannel::GetDepth() const
{
    int depth = 0;
    for (const CServerChannel* ancestor = m_parent; ancestor != nullptr; ancestor = ancestor->m_parent)
        ++depth;
    return depth;
}

CServerChannel* CServerChannel::FindChannel(const std::string& name) const
{
    const auto it = std::ranges::find_if(m_channels, [&](const auto& child) { return child->m_name == name; });
    return it == m_channels.end() ? nullptr : it->get();
}

CServerChannel* CServerChannel::FindPath(const std::vector<std::string>& names)
{
    CServerChannel* current = this;
    for (const std::string& name : names) {
        current = current->FindChannel(name);
        if (current == nullptr)
            break;
    }
    return current;
}

CServerChannel& CServerChannel::AddChannel(std::string name)
{
    m_channels.push_back(std::make_unique<CServerChannel>(std::move(name), this));
    return *m_channels.back();
}

void CServerChannel::RemoveChannel(const std::string& name)
{
    const auto it = std::ranges::find_if(m_channels, [&](const auto& child) { return child->m_name == name; });
    if (it == m_channels.end())
        return;
    // Taken out of the list first, so that nothing reaches it through this channel while it is
    // destroyed.
    std::unique_ptr<CServerChannel> removed = std::move(*it);
    m_channels.erase(it);
}

void CServerChannel::AddUser(CServerUser& user)
{
    m_users[user.GetUserID()] = &user;
    user.SetChannel(this);
}

void CServerChannel::RemoveUser(CServerUser& user)
{
    const auto it = m_users.find(user.GetUserID());
    if (it != m_users.end() && it->second == &user)
        m_users.erase(it);
    user.SetChannel(nullptr);
    if (m_operators.erase(user.GetUserID()) != 0)
        m_addChannelLine.reset();
}

void CServerChannel::Clear()
{
    for (auto& channel : m_channels)
        channel->Clear();
    m_channels.clear();
    for (auto& [id, member] : m_users)
        member->SetChannel(nullptr);
    m_users.clear();
    m_operators.clear();
    m_addChannelLine.reset();
}

void CServerChannel::SetPassword(const std::string& password)
{
    m_password = password;
    m_protected = password.empty() ? 0 : 1;
    m_addChannelLine.reset();
}

void CServerChannel::SetTopic(const std::string& topic)
{
    m_topic = topic;
    m_addChannelLine.reset();
}

void CServerChannel::AddOperator(int32_t id)
{
    if (m_operators.insert(id).second)
        m_addChannelLine.reset();
}

const SharedLine& CServerChannel::AddChannelLine() const
{
    if (!m_addChannelLine)
        m_addChannelLine = ShareLine(BuildAddChannel(*this));
    return m_addChannelLine;
}

std::string BuildAddChannel(const CServerChannel& channel)
{
    return BuildAddChannel(channel.GetPath(), channel.GetProtected(), channel.GetTopic(), channel.GetOperators());
}

std::string BuildUpdateChannel(const CServerChannel& channel)
{
    return BuildUpdateChannel(channel.GetPath(), channel.GetProtected(), channel.GetTopic(), channel.GetOperators());
}

} // namespace parlavox
