#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/SendQueue.h"

namespace parlavox {

// Where a server keeps its channels' chat history: nowhere, in memory, or in memory and, for
// permanent channels, on disk as well (`channel-history` of the configuration).
enum class ChannelHistoryMode { Off, Memory, Disk };

// What the channel history keeps at most.
struct ChannelHistoryBounds {
    std::size_t linesPerChannel = 200;
    std::size_t bytesPerChannel = 64 * 1024;
    std::size_t bytesInAll = 16 * 1024 * 1024; // every channel together
};

// The recent chat lines of each channel, as they are given to a newcomer (each the complete
// line, kept once and shared by every queue it is sent to), keyed by the channel's path. A line
// costs its length; past a channel's bound its oldest lines go, past the bound of all channels
// the oldest line of any channel goes, so a few busy channels cannot take every other
// channel's history.
// Not thread-safe: used on the server thread only.
class CChannelHistory {
public:
    explicit CChannelHistory(ChannelHistoryBounds bounds = {}) : m_bounds(bounds) {}

    // Keeps `line` as the channel's newest; a line longer than a channel's bound is not kept.
    void Add(const std::string& channel, SharedLine line);
    // Puts the channel's lines back as they were kept (from disk), oldest first, within the
    // bounds; whatever the channel held before is replaced. Not marked as changed.
    void Restore(const std::string& channel, const std::vector<std::string>& lines);
    // The channel's lines, oldest first; empty for a channel without any.
    std::vector<SharedLine> Lines(const std::string& channel) const;
    // Forgets the channel's lines (a channel removed, an admin's clear).
    void Clear(const std::string& channel);

    // The channels whose lines changed since the last call (added to, trimmed or cleared).
    std::set<std::string> TakeChanged();
    std::size_t BytesInAll() const { return m_bytesInAll; }

private:
    struct Kept {
        uint64_t order = 0; // over all channels, for the bound of all
        SharedLine line;
    };
    struct Channel {
        std::deque<Kept> lines;
        std::size_t bytes = 0;
    };

    void Push(const std::string& channel, SharedLine line);
    void DropOldest(std::map<std::string, Channel>::iterator channel);

    ChannelHistoryBounds m_bounds;
    std::map<std::string, Channel> m_channels;
    // The first line of every channel that has one, by its order: the oldest of all is first.
    std::map<uint64_t, std::string> m_oldest;
    std::set<std::string> m_changed;
    std::size_t m_bytesInAll = 0;
    uint64_t m_nextOrder = 0;
};

} // namespace parlavox
