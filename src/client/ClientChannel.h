#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/ClientUser.h"

namespace parlavox {

// One channel of the client's picture of the server. A channel owns its sub-channels and the
// records of the users in it; myself is in no channel's list (the client owns that record).
// Not thread-safe: the client's model lock guards the whole tree.
class CClientChannel {
public:
    using UserMap = std::map<int32_t, std::unique_ptr<CClientUser>>;
    using ChannelList = std::vector<std::unique_ptr<CClientChannel>>;

    CClientChannel(std::string name, CClientChannel* parent) : m_name(std::move(name)), m_parent(parent) {}
    // The users' records go with the channel.
    ~CClientChannel();
    CClientChannel(const CClientChannel&) = delete;
    CClientChannel& operator=(const CClientChannel&) = delete;

    const std::string& GetName() const { return m_name; }
    // "/" for the root, "/A/B/" below it.
    std::string GetPath() const;
    CClientChannel* GetParent() const { return m_parent; }
    // Whether this is `ancestor` or lies below it.
    bool IsWithin(const CClientChannel* ancestor) const;

    const ChannelList& GetChannels() const { return m_channels; }
    int32_t GetChannelsCount() const { return static_cast<int32_t>(m_channels.size()); }
    CClientChannel* FindChannel(const std::string& name) const;
    // The channel reached from here by the names, or null as soon as one is missing.
    CClientChannel* FindPath(const std::vector<std::string>& names);
    CClientChannel& AddChannel(std::string name);
    // Takes the sub-channel of that name (and all below it) out of the tree; null when none.
    std::unique_ptr<CClientChannel> TakeChannel(const std::string& name);
    // This channel and every channel below it.
    int CountChannels() const;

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
    std::string m_name;
    CClientChannel* m_parent; // the owner; null for the root
    ChannelList m_channels;
    UserMap m_users;
    std::set<int32_t> m_operators;
    std::string m_topic;
    int32_t m_protected = 0;
};

} // namespace parlavox
