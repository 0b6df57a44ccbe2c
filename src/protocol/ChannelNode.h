#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace parlavox {

// The place of one channel in a tree of channels, as both sides keep one (the server's
// CServerChannel, the client's CClientChannel derive from it): its name, its parent, its
// sub-channels and the paths between them. `Channel` is the deriving class, built as
// Channel(name, parent). A channel owns its sub-channels.
// Not thread-safe: each tree says what guards it.
template <class Channel> class CChannelNode {
public:
    using ChannelList = std::vector<std::unique_ptr<Channel>>;

    CChannelNode(const CChannelNode&) = delete;
    CChannelNode& operator=(const CChannelNode&) = delete;

    const std::string& GetName() const { return m_name; }
    // "/" for the root, "/A/B/" below it.
    std::string GetPath() const
    {
        std::string path = m_name + "/";
        for (const CChannelNode* ancestor = m_parent; ancestor != nullptr; ancestor = ancestor->m_parent) {
            path.insert(0, ancestor->m_name + "/");
        }
        return path;
    }
    // The owner; null for the root and for a channel taken out of its tree.
    Channel* GetParent() const { return m_parent; }
    // How far below the root: 0 for the root.
    int GetDepth() const
    {
        int depth = 0;
        for (const CChannelNode* ancestor = m_parent; ancestor != nullptr; ancestor = ancestor->m_parent) {
            ++depth;
        }
        return depth;
    }
    // Whether this is `ancestor` or lies below it.
    bool IsWithin(const Channel* ancestor) const
    {
        for (const CChannelNode* channel = this; channel != nullptr; channel = channel->m_parent) {
            if (channel == ancestor) {
                return true;
            }
        }
        return false;
    }

    // In the order they were added.
    const ChannelList& GetChannels() const { return m_channels; }
    int32_t GetChannelsCount() const { return static_cast<int32_t>(m_channels.size()); }
    // The sub-channel of exactly that name, or null.
    Channel* FindChannel(const std::string& name) const
    {
        const auto it = Find(m_channels, name);
        return it == m_channels.end() ? nullptr : it->get();
    }
    // The channel reached from here by the names (SplitChannelPath), or null as soon as one is
    // missing.
    Channel* FindPath(const std::vector<std::string>& names)
    {
        Channel* current = &Self();
        for (const std::string& name : names) {
            current = current->FindChannel(name);
            if (current == nullptr) {
                break;
            }
        }
        return current;
    }
    Channel& AddChannel(std::string name)
    {
        m_channels.push_back(std::make_unique<Channel>(std::move(name), &Self()));
        return *m_channels.back();
    }
    // Takes the sub-channel of that name (and all below it) out of the tree, its parent null;
    // null when there is none. Nothing reaches it through this channel afterwards.
    std::unique_ptr<Channel> TakeChannel(const std::string& name)
    {
        const auto it = Find(m_channels, name);
        if (it == m_channels.end()) {
            return nullptr;
        }
        std::unique_ptr<Channel> taken = std::move(*it);
        m_channels.erase(it);
        static_cast<CChannelNode&>(*taken).m_parent = nullptr;
        return taken;
    }
    // This channel and every channel below it.
    int CountChannels() const
    {
        int count = 1;
        for (const auto& child : m_channels) {
            count += child->CountChannels();
        }
        return count;
    }

protected:
    CChannelNode(std::string name, Channel* parent) : m_name(std::move(name)), m_parent(parent) {}
    ~CChannelNode() = default;

    // Destroys the sub-channels (and all below them) now, for a channel that must see them go
    // before its own members.
    void DestroyChannels() { m_channels.clear(); }

private:
    Channel& Self() { return static_cast<Channel&>(*this); }
    template <class List> static auto Find(List& channels, const std::string& name)
    {
        return std::ranges::find_if(channels, [&](const auto& child) { return child->GetName() == name; });
    }

    std::string m_name;
    Channel* m_parent;
    ChannelList m_channels;
};

} // namespace parlavox
