#include "audio/JitterRing.h"

#include <algorithm>
#include <limits>

namespace parlavox {

namespace {

// How far `to` lies ahead of `from` on the 16-bit counter (0..65535).
uint16_t Distance(uint16_t from, uint16_t to)
{
    return static_cast<uint16_t>(to - from);
}

// Adds to a counter that a sender drives; it stops at its largest value instead of running over.
void CountUp(int& counter, int amount)
{
    counter = counter > std::numeric_limits<int>::max() - amount ? std::numeric_limits<int>::max()
                                                                 : counter + amount;
}

// `number` lies ahead of `from` (by 1..32767).
bool IsAhead(uint16_t from, uint16_t number)
{
    const uint16_t distance = Distance(from, number);
    return distance != 0 && distance < 0x8000;
}

} // namespace

CJitterRing::CJitterRing(std::size_t maxPacketBytes)
    : m_maxPacketBytes(std::min<std::size_t>(maxPacketBytes, std::numeric_limits<uint16_t>::max())),
      m_bytes(kSlots * m_maxPacketBytes)
{
}

CJitterRing::Arrival CJitterRing::Store(uint16_t number, std::span<const uint8_t> payload)
{
    if (payload.size() > m_maxPacketBytes) {
        return Arrival::TooLong;
    }
    CountUp(m_received, 1);

    Arrival arrival = Arrival::Stored;
    if (!m_started) {
        m_started = true;
        m_cursor = number;
        m_highest = number;
        arrival = Arrival::First;
    } else {
        const uint16_t ahead = Distance(m_cursor, number);
        const uint16_t behind = Distance(number, m_cursor);
        if (behind != 0 && behind <= kRestartDistance) {
            return Arrival::Late;
        }
        if (ahead >= 0x8000) {
            // Far behind the cursor: the sender counts from somewhere new.
            Reset();
            m_started = true;
            m_cursor = number;
            m_highest = number;
            arrival = Arrival::Restart;
        } else if (ahead >= kSlots) {
            SkipAheadFor(number);
            arrival = Arrival::Skipped;
        }
    }

    Put(number, payload);
    // After a skip the new packet is the newest whatever H was.
    if (arrival == Arrival::Skipped || IsAhead(m_highest, number)) {
        m_highest = number;
    }
    m_last = number;
    return arrival;
}

void CJitterRing::SkipAheadFor(uint16_t number)
{
    // The cursor goes to the oldest packet still held among the kSlots - 1 numbers before
    // `number`, or to `number` itself when none of them is held.
    uint16_t cursor = number;
    for (uint16_t back = kSlots - 1; back > 0; --back) {
        const auto candidate = static_cast<uint16_t>(number - back);
        if (Holds(candidate)) {
            cursor = candidate;
            break;
        }
    }
    CountUp(m_lost, Distance(m_cursor, cursor));
    m_cursor = cursor;
}

void CJitterRing::Put(uint16_t number, std::span<const uint8_t> payload)
{
    Slot& slot = SlotOf(number);
    slot.full = true;
    slot.number = number;
    slot.length = static_cast<uint16_t>(payload.size());
    std::copy(payload.begin(), payload.end(), BytesOf(number));
}

bool CJitterRing::Holds(uint16_t number) const
{
    const Slot& slot = m_slots[number % kSlots];
    return slot.full && slot.number == number;
}

std::span<const uint8_t> CJitterRing::Find(uint16_t number) const
{
    if (!Holds(number)) {
        return {};
    }
    return {BytesOf(number), m_slots[number % kSlots].length};
}

int CJitterRing::WaitingCount() const
{
    if (!m_started) {
        return 0;
    }
    const uint16_t distance = Distance(m_cursor, m_highest);
    // The cursor one past H (distance 65535) means drained.
    return distance < 0x8000 ? distance + 1 : 0;
}

CJitterRing::Next CJitterRing::TakeNext()
{
    const int waiting = WaitingCount();
    if (waiting == 0) {
        return {};
    }
    Next next;
    next.turn = waiting > 1 ? Turn::Backlog : Turn::LastWaiting;
    Slot& slot = SlotOf(m_cursor);
    if (slot.full && slot.number == m_cursor) {
        slot.full = false;
        next.payload = std::span<const uint8_t>(BytesOf(m_cursor), slot.length);
    } else {
        next.missing = true;
        CountUp(m_lost, 1);
    }
    ++m_cursor;
    return next;
}

void CJitterRing::Reset()
{
    for (Slot& slot : m_slots) {
        slot.full = false;
    }
    m_started = false;
    m_cursor = 0;
    m_highest = 0;
    m_last = 0;
}

} // namespace parlavox
