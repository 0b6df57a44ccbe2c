/*
 * Tallies connections and pending logins per address, expecting for a user one Connected, then at
 * most one LoggedIn, then one Removed.
 */
#include "server/AddressCounts.h"

namespace parlavox {

CAddressCounts::Counts CAddressCounts::Get(const asio::ip::address& address) const
{
    const auto it = m_counts.find(address);
    return it == m_counts.end() ? Counts{} : it->second;
}

void CAddressCounts::Connected(const asio::ip::address& address)
{
    Counts& counts = m_counts[address];
    ++counts.connections;
    ++counts.pending;
}

void CAddressCounts::LoggedIn(const asio::ip::address& address)
{
    const auto it = m_counts.find(address);
    if (it != m_counts.end() && it->second.pending > 0)
        --it->second.pending;
}

void CAddressCounts::Removed(const asio::ip::address& address, bool wasLoggedIn)
{
    const auto it = m_counts.find(address);
    if (it == m_counts.end())
        return;
    // A user who logged in already left `pending` in LoggedIn, so `wasLoggedIn` must be right or
    // the user is counted off twice.
    if (!wasLoggedIn && it->second.pending > 0)
        --it->second.pending;
    if (--it->second.connections <= 0)
        m_counts.erase(it);
}

} // namespace parlavox
