#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/User.h"

namespace parlavox {

// One channel of a tree as the lines describe it, with plain user records (CUser): what the
// tests and tools build lines from (BuildAddChannel). A channel owns its sub-channels and the
// users in its map, and deletes them on Clear. The client's picture (CClientChannel) and the
// server's tree (CServerChannel) are trees of their own. Not thread-safe.
class CChannel {
public:
    using UserMap = std::map<int32_t, CUser*>;
    using ChannelList = std::vector<std::unique_ptr<CChannel>>;

    CChannel(std::string name, CChannel* parent) : m_name(std::move(name)), m_parent(parent) {}
    virtual ~CChannel();
    CChannel(const CChannel&) = delete;
    CChannel& operator=(const CChannel&) = delete;

    virtual std::string GetName() const { return m_name; }
    virtual void SetName(const std::string& name) { m_name = name; }
    virtual std::string GetPath() const;
    virtual void AddChannel(std::unique_ptr<CChannel> channel);
    virtual void RemoveChannel(const std::string& name);
    // Puts the user in under its id and sets its channel. The base class owns the users in its
    // map, so a different record already stored under that id is deleted.
    virtual void AddUser(CUser* user);
    // Takes the user out (when it is the record stored under its id), sets its channel to null and
    // takes its operator right here away. The caller owns the record afterwards.
    virtual void RemoveUser(CUser* user);
    virtual void Clear();
    virtual CUser* FindUser(int32_t id, bool recursive) const;
    virtual CChannel* FindChannel(const std::string& name) const;
    virtual CChannel* FindUserChannel(const CUser* user);
    virtual const ChannelList& GetChannels() const { return m_channels; }
    virtual CChannel* GetParent() const { return m_parent; }
    virtual void SetParent(CChannel* parent) { m_parent = parent; }
    virtual const UserMap& GetUsers() const { return m_users; }
    virtual bool IsSameChannel(const CChannel* other) const;
    virtual int32_t GetUsersCount() const { return static_cast<int32_t>(m_users.size()); }
    virtual int32_t GetChannelsCount() const { return static_cast<int32_t>(m_channels.size()); }
    virtual int32_t GetProtected() const { return m_protected; }
    virtual void SetProtected(int32_t isProtected) { m_protected = isProtected; }
    virtual void SetTopic(const std::string& topic) { m_topic = topic; }
    virtual std::string GetTopic() const { return m_topic; }
    virtual const std::set<int32_t>& GetOperators() const { return m_operators; }
    virtual void SetOperators(const std::set<int32_t>& operators) { m_operators = operators; }
    virtual void AddOperator(int32_t id) { m_operators.insert(id); }
    virtual bool IsOperator(int32_t id) const { return m_operators.count(id) != 0; }

protected:
    // The base form of Clear: destroys the sub-channels and deletes the users. Derived
    // destructors that own no users call their own Clear before this runs.
    void ClearOwned();

    std::string m_name;
    std::string m_topic;
    UserMap m_users;
    ChannelList m_channels;
    std::set<int32_t> m_operators;
    CChannel* m_parent;
    int32_t m_protected = 0;
};

// The names of a channel path in order: "/", "" and "//" give none; "A/B", "/A/B" and "/A/B/"
// give A and B. A slash preceded by a backslash belongs to the name (backslash kept).
std::vector<std::string> SplitChannelPath(std::string_view path);

// The channel reached from root by the names, or null as soon as one is missing.
CChannel* FindChannelByPath(CChannel* root, const std::vector<std::string>& names);

} // namespace parlavox
