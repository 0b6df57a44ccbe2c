#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace parlavox {

// The voice packets of one sender that wait to be played, kept by packet number in 25 slots
// (slot = number modulo 25), with the play cursor P (the next number to play), the highest
// number received H and the number stored last L. Packet numbers are the sender's 16-bit
// counter; every comparison is modulo 65536, so the counter's wrap from 65535 to 0 needs no
// special case.
//
// Arrival, relative to the play cursor (distance = number - P modulo 65536):
// - the first packet ever becomes the play cursor, whatever its number;
// - 0..24 ahead: stored; a number that was never stored plays as silence and counts as lost;
// - 25 or more ahead (a gap longer than the ring, e.g. after a network outage): the cursor moves
//   up to the oldest packet still held within the 24 numbers before it (or to the packet itself);
//   every number skipped counts as lost;
// - 1..1024 behind (a late packet the cursor has passed): counted as received and dropped;
// - more than 1024 behind: the sender's counter started again; the ring starts over there.
// Each slot remembers its packet's number, so a slot whose packet was skipped is never played
// in place of another number.
//
// No allocation after construction: every slot holds up to the packet size given then (Speex's
// kMaxPacketBytes, or the longer packets of Opus).
// Thread contract: not synchronised; the owner serialises every call (CPlayback's ring lock).
class CJitterRing {
public:
    static constexpr std::size_t kSlots = 25;
    static constexpr std::size_t kMaxPacketBytes = 139; // MAX_VOICE_PAYLOAD
    // Further behind the cursor than this, a packet means that the sender started counting again.
    static constexpr uint16_t kRestartDistance = 1024;

    explicit CJitterRing(std::size_t maxPacketBytes = kMaxPacketBytes);

    enum class Arrival {
        First,   // the first packet: it is the play cursor now
        Stored,  // stored for playing
        Skipped, // stored; the cursor moved forward over numbers that can no longer be held
        Restart, // stored; the sender's counter started again and the ring with it
        Late,    // dropped: the cursor has passed it
        TooLong, // dropped: longer than the ring's packet size (not counted as received)
    };

    // What the next packet's time plays.
    enum class Turn {
        Backlog,     // packet P while more packets wait behind it
        LastWaiting, // packet P, the newest one: the ring is drained after it
        Empty,       // nothing waits (or nothing was ever received): silence, cursor unchanged
    };
    struct Next {
        Turn turn = Turn::Empty;
        // Packet P was never stored: its time is silence, and it counted as lost.
        bool missing = false;
        // The payload of packet P (empty when missing, and for Turn::Empty). Points into the
        // ring: valid until the next Store or Reset.
        std::span<const uint8_t> payload;
    };

    Arrival Store(uint16_t number, std::span<const uint8_t> payload);
    // Takes packet P out of its slot and moves the cursor on (Backlog, LastWaiting).
    Next TakeNext();
    // Back to the state before the first packet; the counters are kept.
    void Reset();

    bool HasStarted() const { return m_started; }
    // P, H and L; -1 before the first packet.
    int PlayCursor() const { return m_started ? m_cursor : -1; }
    int Highest() const { return m_started ? m_highest : -1; }
    int Last() const { return m_started ? m_last : -1; }
    // Packet numbers from P to H, both included: 0 when drained or not started.
    int WaitingCount() const;
    // Packet `number` waits in its slot.
    bool Holds(uint16_t number) const;
    // The payload of packet `number` when it waits in its slot, else empty. Points into the ring:
    // valid until the next Store, TakeNext or Reset.
    std::span<const uint8_t> Find(uint16_t number) const;
    std::size_t MaxPacketBytes() const { return m_maxPacketBytes; }
    // The packet stored last is the next one to play (the ring runs empty with it).
    bool LastIsNext() const { return m_started && m_last == m_cursor; }

    // Packets stored or dropped as late; numbers played as silence or skipped.
    int Received() const { return m_received; }
    int Lost() const { return m_lost; }

private:
    struct Slot {
        bool full = false;
        uint16_t number = 0;
        uint16_t length = 0;
    };

    Slot& SlotOf(uint16_t number) { return m_slots[number % kSlots]; }
    uint8_t* BytesOf(uint16_t number) { return m_bytes.data() + (number % kSlots) * m_maxPacketBytes; }
    const uint8_t* BytesOf(uint16_t number) const
    {
        return m_bytes.data() + (number % kSlots) * m_maxPacketBytes;
    }
    void Put(uint16_t number, std::span<const uint8_t> payload);
    void SkipAheadFor(uint16_t number);

    std::size_t m_maxPacketBytes;
    std::array<Slot, kSlots> m_slots{};
    std::vector<uint8_t> m_bytes; // kSlots x m_maxPacketBytes, slot by slot
    bool m_started = false;
    uint16_t m_cursor = 0;  // P
    uint16_t m_highest = 0; // H
    uint16_t m_last = 0;    // L
    int m_received = 0;
    int m_lost = 0;
};

} // namespace parlavox
