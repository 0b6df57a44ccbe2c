#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/ClientUser.h"
#include "protocol/ChannelNode.h"

namespace parlavox {

// One channel of the client's picture of the server: its place in the tree (CChannelNode), what
// the lines describing it carry, and the records of the users in it. A channel owns its
// sub-channels and the records of its users; myself is in no channel's list (the client owns
// that record).
// Not thread-safe: the client's model lock guards the whole tree.
class CClientChannel final : public CChannelNode<CClientChannel> {
public:
    using UserMap = std::map<int32_t, std::unique_ptr<CClientUser>>;

    CClientChannel(std::string name, CClientChannel* parent) : CChannelNode(std::move(name), parent) {}
    // The users' records go with the channel.
    ~CClientChannel();

    const UserMap& GetUsers() const { return m_users; }
    int32_t GetUsersCount() const { return static_cast<int32_t>(m_users.size()); }
    // Lists the record under its id and sets its channel. A record already listed under the id
    // is handed back to the caller (who decides where it ends: outside the model lock).
    std::unique_ptr<CClientUser> AddUser(std::unique_ptr<CClientUser> user);
    // Takes the user out of the list (its channel becomes null, its operator right here goes);
    // null when the id is not listed here.
    std::unique_ptr<CClientUser> TakeUser(int32_t id);
    // Takes every user out of this channel's list (not of the sub-channels).
    std::vector<std::unique_ptr<CClientUser>> TakeUsers();
    // The user of that id here, or, with `recursive`, here or below.
    CClientUser* FindUser(int32_t id, bool recursive) const;
    // The channel at or below this one whose list holds the id, or null.
    CClientChannel* FindUserChannel(int32_t id);

    int32_t GetProtected() const { return m_protected; }
    void SetProtected(int32_t isProtected) { m_protected = isProtected; }
    const std::string& GetTopic() const { return m_topic; }
    void SetTopic(const std::string& topic) { m_topic = topic; }
    const std::set<int32_t>& GetOperators() const { return m_operators; }
    void SetOperators(const std::set<int32_t>& operators) { m_operators = operators; }
    bool IsOperator(int32_t id) const { return m_operators.count(id) != 0; }

    // The channel as a value for a notice.
    ChannelValue GetValue() const;

private:
    UserMap m_users;
    std::set<int32_t> m_operators;
    std::string m_topic;
    int32_t m_protected = 0;
};

} // namespace parlavox
