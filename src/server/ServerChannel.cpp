#include "server/ServerChannel.h"

#include "protocol/Commands.h"
#include "protocol/Forwarding.h"
#include "server/ServerUser.h"

namespace parlavox {

CServerChannel::~CServerChannel()
{
    CServerChannel::Clear();
    m_password.clear();
}

void CServerChannel::AddUser(CUser* user)
{
    user->SetChannel(this);
    const std::string path = GetPath();
    const std::string newcomerAddress = user->GetAddress();
    for (const auto& [id, member] : m_users) {
        if (id == user->GetUserID())
            continue;
        const std::string memberAddress = member->GetAddress();
        AsServerUser(*user).SendLine(
            BuildAddUser(*member, path, ForwardValue(newcomerAddress, memberAddress)));
        AsServerUser(*member).SendLine(
            BuildAddUser(*user, path, ForwardValue(memberAddress, newcomerAddress)));
    }
    m_users[user->GetUserID()] = user;
}

void CServerChannel::RemoveUser(CUser* user)
{
    const std::string line = BuildRemoveUser(user->GetUserID(), GetPath());
    for (const auto& [id, member] : m_users) {
        if (id != user->GetUserID())
            AsServerUser(*member).SendLine(line);
    }
    CChannel::RemoveUser(user);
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
}

void CServerChannel::UpdateUser(CUser* user)
{
    const std::string line = BuildUpdateUser(*user, GetPath());
    for (const auto& [id, member] : m_users) {
        if (id != user->GetUserID())
            AsServerUser(*member).SendLine(line);
    }
}

} // namespace parlavox
