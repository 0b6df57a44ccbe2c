/*
 * Keeps a channel's user list and each user's channel pointer in step, and caches the channel's
 * addchannel line. A change of topic, password or operators drops the cache, and AddChannelLine
 * builds the line again when next asked. Users are held by plain pointer, so a user must be taken
 * out before it is destroyed.
 */
#include "server/ServerChannel.h"

#include "protocol/Commands.h"
#include "server/ServerUser.h"

namespace parlavox {

CServerChannel::~CServerChannel()
{
    Clear();
    m_password.clear();
}

void CServerChannel::AddUser(CServerUser& user)
{
    m_users[user.GetUserID()] = &user;
    user.SetChannel(this);
}

void CServerChannel::RemoveUser(CServerUser& user)
{
    const auto it = m_users.find(user.GetUserID());
    // The pointer is compared too, so another user listed under the same id stays listed.
    if (it != m_users.end() && it->second == &user)
        m_users.erase(it);
    user.SetChannel(nullptr);
    if (m_operators.erase(user.GetUserID()) != 0)
        m_addChannelLine.reset();
}

void CServerChannel::Clear()
{
    // Sub-channels are cleared before they are destroyed, so no user in them keeps a pointer to
    // one.
    for (const auto& channel : GetChannels())
        channel->Clear();
    DestroyChannels();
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
    // Dropping the cache does not disturb lines already queued, as each holder shares ownership.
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
