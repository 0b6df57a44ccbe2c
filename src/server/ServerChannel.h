#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "protocol/ChannelNode.h"
#include "server/SendQueue.h"

namespace parlavox {

class CServerUser;

// A channel of the server's tree: its place in the tree (CChannelNode), what the lines
// describing it carry, its password and its users. A channel owns its sub-channels; its users
// belong to the server's users map and are only listed here. Announcing changes is the
// server's job, not the channel's.
// Not thread-safe: the tree is changed and walked on the server thread only.
class CServerChannel final : public CChannelNode<CServerChannel> {
public:
    using UserMap = std::map<int32_t, CServerUser*>; // not owned

    CServerChannel(std::string name, CServerChannel* parent) : CChannelNode(std::move(name), parent) {}
    // Unlists the users (their channel becomes null) and forgets the password.
    ~CServerChannel();

    // Destroys the sub-channel of that name, if there is one.
    void RemoveChannel(const std::string& name) { TakeChannel(name); }

    const UserMap& GetUsers() const { return m_users; }
    int32_t GetUsersCount() const { return static_cast<int32_t>(m_users.size()); }
    // Lists the user and sets its channel to this one.
    void AddUser(CServerUser& user);
    // Takes the user out, sets its channel to null and takes its operator right here away.
    void RemoveUser(CServerUser& user);
    // Destroys the sub-channels and unlists every user (their channel becomes null).
    void Clear();

    int32_t GetProtected() const { return m_protected; }
    const std::string& GetTopic() const { return m_topic; }
    void SetTopic(const std::string& topic);
    const std::set<int32_t>& GetOperators() const { return m_operators; }
    void AddOperator(int32_t id);
    bool IsOperator(int32_t id) const { return m_operators.count(id) != 0; }
    const std::string& GetPassword() const { return m_password; }
    // A non-empty password also marks the channel protected.
    void SetPassword(const std::string& password);
    // A permanent channel stays when its last user leaves.
    bool IsPermanent() const { return m_permanent; }
    void SetPermanent(bool permanent) { m_permanent = permanent; }

    // The channel's addchannel line as it is now, built once for every newcomer that is sent
    // the tree until the channel changes.
    const SharedLine& AddChannelLine() const;

private:
    UserMap m_users;
    std::set<int32_t> m_operators;
    std::string m_topic;
    std::string m_password;
    int32_t m_protected = 0;
    bool m_permanent = false;
    mutable SharedLine m_addChannelLine; // null until asked for and after a change
};

// The addchannel line of the channel.
std::string BuildAddChannel(const CServerChannel& channel);
std::string BuildUpdateChannel(const CServerChannel& channel);

} // namespace parlavox
