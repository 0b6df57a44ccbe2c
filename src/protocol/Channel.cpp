/*
 * Keeps a tree of channels whose nodes own their children through unique_ptr and their users
 * through raw pointers that they delete themselves. AddUser, RemoveUser and ClearOwned set or
 * clear a user's channel pointer as the map changes. User searches run downwards from the channel
 * asked, while GetPath climbs the parent pointers. A path from a line is cut into names by
 * SplitChannelPath, then followed one level at a time by FindChannelByPath.
 */
#include "protocol/Channel.h"

#include <algorithm>

namespace parlavox {

CChannel::~CChannel()
{
    // Not Clear: a virtual call from a destructor would not reach an override in a derived class.
    ClearOwned();
}

std::string CChannel::GetPath() const
{
    std::string path = GetName() + "/";
    for (const CChannel* ancestor = GetParent(); ancestor != nullptr; ancestor = ancestor->GetParent()) {
        // Ancestors go in front: for B below A below a root with an empty name, "B/" grows to
        // "A/B/" and then "/A/B/".
        path.insert(0, ancestor->GetName() + "/");
    }
    return path;
}

void CChannel::AddChannel(std::unique_ptr<CChannel> channel)
{
    if (!channel) {
        return;
    }
    // Must come before the move, which leaves channel null.
    channel->SetParent(this);
    m_channels.push_back(std::move(channel));
}

void CChannel::RemoveChannel(const std::string& name)
{
    // Compares the stored names: GetName returns a copy, and a big tree is searched once per line.
    const auto it =
        std::ranges::find_if(m_channels, [&](const auto& child) { return child->m_name == name; });
    if (it == m_channels.end()) {
        return;
    }
    // Taken out of the sequence first, so that nothing reaches it through this channel while
    // it is destroyed.
    std::unique_ptr<CChannel> removed = std::move(*it);
    m_channels.erase(it);
}

void CChannel::AddUser(CUser* user)
{
    if (user == nullptr) {
        return;
    }
    // An existing entry is left as it is and returned, which tells a new id, the same record added
    // again and a different record apart.
    auto [it, inserted] = m_users.try_emplace(user->GetUserID(), user);
    if (!inserted && it->second != user) {
        // This channel owns the users in its map: the record it replaces would be lost.
        std::unique_ptr<CUser> replaced(it->second);
        replaced->SetChannel(nullptr);
        // The old record is deleted at the end of this block, after the map has stopped pointing
        // to it.
        it->second = user;
    }
    user->SetChannel(this);
}

void CChannel::RemoveUser(CUser* user)
{
    if (user == nullptr) {
        return;
    }
    const int32_t id = user->GetUserID();
    const auto it = m_users.find(id);
    if (it != m_users.end() && it->second == user) {
        m_users.erase(it);
    }
    user->SetChannel(nullptr);
    m_operators.erase(id);
}

void CChannel::Clear()
{
    ClearOwned();
}

void CChannel::ClearOwned()
{
    // Children and users are moved to locals first, so a call back into this channel during their
    // destruction finds it already empty.
    ChannelList children = std::move(m_channels);
    m_channels.clear();
    for (auto& child : children) {
        child->Clear();
        child.reset();
    }
    UserMap users = std::move(m_users);
    m_users.clear();
    for (auto& [id, user] : users) {
        std::unique_ptr<CUser> owned(user); // the base channel owns the users in its map
        owned->SetChannel(nullptr);
    }
    m_operators.clear();
}

CUser* CChannel::FindUser(int32_t id, bool recursive) const
{
    if (const auto it = m_users.find(id); it != m_users.end()) {
        return it->second;
    }
    if (!recursive) {
        return nullptr;
    }
    for (const auto& child : m_channels) {
        if (CUser* user = child->FindUser(id, true)) {
            return user;
        }
    }
    return nullptr;
}

CChannel* CChannel::FindChannel(const std::string& name) const
{
    // Compares the stored names: GetName returns a copy, and a big tree is searched once per line.
    const auto it =
        std::ranges::find_if(m_channels, [&](const auto& child) { return child->m_name == name; });
    return it == m_channels.end() ? nullptr : it->get();
}

CChannel* CChannel::FindUserChannel(const CUser* user)
{
    if (user == nullptr) {
        return nullptr;
    }
    // Goes by id alone, so another record with the same id counts as a match.
    if (m_users.count(user->GetUserID()) != 0) {
        return this;
    }
    for (const auto& child : m_channels) {
        if (CChannel* found = child->FindUserChannel(user)) {
            return found;
        }
    }
    return nullptr;
}

bool CChannel::IsSameChannel(const CChannel* other) const
{
    // Compares paths, not objects, so channels of two separate trees can be the same.
    return other != nullptr && GetPath() == other->GetPath();
}

std::vector<std::string> SplitChannelPath(std::string_view path)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '/') {
            continue;
        }
        if (i == 0) {
            // The first character is handled apart, as it has no predecessor to test for a
            // backslash.
            start = 1;
        } else if (path[i - 1] != '\\') {
            if (i > start) {
                names.emplace_back(path.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    if (!path.empty() && path.back() != '/' && path.size() > start) {
        names.emplace_back(path.substr(start));
    }
    return names;
}

CChannel* FindChannelByPath(CChannel* root, const std::vector<std::string>& names)
{
    CChannel* current = root;
    for (const std::string& name : names) {
        // Covers a null root as well as a missing name; with no names at all the root itself is
        // returned.
        if (current == nullptr) {
            break;
        }
        current = current->FindChannel(name);
    }
    return current;
}

} // namespace parlavox
