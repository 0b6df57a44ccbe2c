/*
 * Holds recent chat lines under a bound per channel and one over all channels. Add and Restore
 * both store through Push, which makes room with DropOldest. Lines are numbered in the order they
 * come, and m_oldest maps the number of each channel's first line to its channel, so its first
 * entry leads to the oldest line of all. The deques, m_oldest and both byte counts must change
 * together.
 */
#include "server/ChannelHistory.h"

namespace parlavox {

void CChannelHistory::Add(const std::string& channel, SharedLine line)
{
    Push(channel, std::move(line));
    m_changed.insert(channel);
}

void CChannelHistory::Restore(const std::string& channel, const std::vector<std::string>& lines)
{
    Clear(channel);
    for (const std::string& line : lines)
        Push(channel, ShareLine(line));
    // Clear and DropOldest may have marked this channel. Other channels trimmed to make room stay
    // marked, as their lines did change.
    m_changed.erase(channel);
}

void CChannelHistory::Push(const std::string& channel, SharedLine line)
{
    const std::size_t size = line->size();
    // A line that could never fit is refused before anything is dropped for it, which also
    // guarantees that both loops below end.
    if (size > m_bounds.bytesPerChannel || size > m_bounds.bytesInAll || m_bounds.linesPerChannel == 0)
        return;
    auto it = m_channels.try_emplace(channel).first;
    while (!it->second.lines.empty() && (it->second.lines.size() >= m_bounds.linesPerChannel ||
                                         it->second.bytes + size > m_bounds.bytesPerChannel))
        DropOldest(it);
    while (m_bytesInAll + size > m_bounds.bytesInAll) {
        auto oldest = m_channels.find(m_oldest.begin()->second);
        DropOldest(oldest);
        // The channel being added to keeps its entry even when emptied, because `it` is used again
        // below.
        if (oldest == it && it->second.lines.empty())
            continue;
        if (oldest->second.lines.empty())
            m_channels.erase(oldest);
    }
    const uint64_t order = m_nextOrder++;
    if (it->second.lines.empty())
        m_oldest.emplace(order, channel);
    it->second.lines.push_back(Kept{order, std::move(line)});
    it->second.bytes += size;
    m_bytesInAll += size;
}

void CChannelHistory::DropOldest(std::map<std::string, Channel>::iterator channel)
{
    Channel& kept = channel->second;
    const Kept& first = kept.lines.front();
    // `first` refers into the deque, so its order and size are used before pop_front.
    m_oldest.erase(first.order);
    kept.bytes -= first.line->size();
    m_bytesInAll -= first.line->size();
    kept.lines.pop_front();
    if (!kept.lines.empty())
        m_oldest.emplace(kept.lines.front().order, channel->first);
    m_changed.insert(channel->first);
}

std::vector<SharedLine> CChannelHistory::Lines(const std::string& channel) const
{
    std::vector<SharedLine> lines;
    const auto it = m_channels.find(channel);
    if (it == m_channels.end())
        return lines;
    lines.reserve(it->second.lines.size());
    for (const Kept& kept : it->second.lines)
        lines.push_back(kept.line);
    return lines;
}

void CChannelHistory::Clear(const std::string& channel)
{
    const auto it = m_channels.find(channel);
    if (it == m_channels.end())
        return;
    if (!it->second.lines.empty()) {
        m_oldest.erase(it->second.lines.front().order);
        m_bytesInAll -= it->second.bytes;
    }
    m_channels.erase(it);
    m_changed.insert(channel);
}

std::set<std::string> CChannelHistory::TakeChanged()
{
    return std::exchange(m_changed, {});
}

} // namespace parlavox
