/*
 * Keeps one failure record per address: Failed sets the tick that WaitFor compares with, and
 * Expire drops old records.
 */
#include "server/PasswordGuard.h"

#include <algorithm>

namespace parlavox {

namespace {

// Whether tick `a` lies before tick `b`, across the wrap of the tick count.
bool Before(uint32_t a, uint32_t b)
{
    // Holds for ticks less than 2^31 apart: 0xFFFFFFFF minus 1 is -2 as signed, so it lies before
    // 1.
    return static_cast<int32_t>(a - b) < 0;
}

} // namespace

bool SamePassword(std::string_view a, std::string_view b)
{
    // Starting at 1 for unequal lengths keeps "ab" from matching "abc", whose common part is
    // equal.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

uint32_t CPasswordGuard::WaitFor(const asio::ip::address& address, uint32_t now) const
{
    const auto it = m_addresses.find(address);
    if (it == m_addresses.end() || !Before(now, it->second.allowedFrom))
        return 0;
    return it->second.allowedFrom - now;
}

uint32_t CPasswordGuard::Failed(const asio::ip::address& address, uint32_t now)
{
    if (m_addresses.size() >= kMaxAddresses && m_addresses.count(address) == 0) {
        // Compares ages, not raw ticks, so the greatest age comes first even after a wrap; an
        // address already recorded evicts nobody.
        const auto oldest = std::ranges::min_element(m_addresses, [now](const auto& a, const auto& b) {
            return now - a.second.lastFailure > now - b.second.lastFailure;
        });
        m_addresses.erase(oldest);
    }
    Record& record = m_addresses[address];
    ++record.failures;
    record.lastFailure = now;
    record.allowedFrom = now + PasswordHoldMs(record.failures);
    return record.failures;
}

void CPasswordGuard::Expire(uint32_t now)
{
    std::erase_if(m_addresses, [now](const auto& entry) { return now - entry.second.lastFailure >= kMemoryMs; });
}

} // namespace parlavox
