#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace parlavox {

// How unevenly one sender's voice packets arrive. Every arrival gives an offset
//   d = arrival tick - n x packet duration,
// n being the packet's number counted on from the first packet (across the 16-bit counter's
// wrap). Packets that keep the sender's pace share one offset; a packet held up on the way
// arrives with a larger one. The playback plays packet n at n x packet duration + O, and a
// packet has arrived in time when O is at least its offset.
//
// Offsets are kept for the last two seconds (32 packet durations when that is longer). A
// sudden change of the
// offset by more than kSegmentJumpMs (the sender paused and talks again, the network stalled,
// the sender's counter started again) begins a new segment: offsets of different segments are
// not compared with each other, and the jitter is the largest spread of the offsets within
// one segment of the window. A segment younger than the window keeps at least the jitter seen
// before it began: the link is the same after a pause. A jump up whose packets come back down
// to the old offsets was a stall, not a pause: those packets are forgotten, so that the depth
// does not stay as long as the stall was.
//
// Thread contract: not synchronised; the owner serialises every call (CPlayback's ring lock).
class CArrivalJitter {
public:
    // Offsets further apart than this (in ms) belong to different segments.
    static constexpr double kSegmentJumpMs = 250.0;
    static constexpr uint32_t kWindowMs = 2000;
    static constexpr std::size_t kWindowMinPackets = 32;
    static constexpr std::size_t kCapacity = 128;

    explicit CArrivalJitter(double packetMs);

    // Notes that packet `number` arrived at `tick`; returns its offset.
    double Record(uint16_t number, uint32_t tick);
    // The sender's counter starts again at the next recorded packet: a new segment, and the
    // numbers are counted from there.
    void Restart();

    bool HasArrivals() const { return m_count > 0; }
    // Where packet `number` lies on the sender's time line (ms, counted like the offsets);
    // `number` within 32767 of the packet recorded last.
    double SenderMs(uint16_t number) const;
    // Ticks, as ms on the same line as the offsets and SenderMs.
    double TickMs(uint32_t tick) const;

    // The offset in time for every packet of the current segment in the window, and for one
    // as late again as the jitter seen: max(largest offset, smallest offset + jitter). 0 before
    // the first arrival.
    double SafeOffset() const { return m_safeOffset; }
    // The largest spread of offsets within one segment of the window (ms), and while the
    // current segment is younger than the window, at least the jitter when it began.
    double Jitter() const { return m_jitter; }

private:
    struct Entry {
        double tickMs = 0;
        double offset = 0;
        uint32_t segment = 0;
    };

    void Expire(double nowMs);
    void Update();
    const Entry& At(std::size_t age) const; // 0 = newest

    const double m_packetMs;
    const double m_windowMs;
    std::array<Entry, kCapacity> m_entries{};
    std::size_t m_newest = 0; // index of the newest entry
    std::size_t m_count = 0;
    bool m_restart = true; // the next arrival starts counting
    uint32_t m_originTick = 0;
    bool m_haveOrigin = false;
    uint16_t m_lastNumber = 0;
    int64_t m_lastIndex = 0; // the last number, counted on from the first
    uint32_t m_segment = 0;
    double m_segmentStartMs = 0;   // when the current segment's first packet arrived
    double m_segmentFirstOffset = 0;
    bool m_segmentUp = false;      // the current segment began with a jump up
    double m_carriedJitter = 0;    // the jitter when the current segment began
    bool m_restartedHere = false;  // the arrival being recorded restarted the count
    // The segment before the current one, to go back to when the jump up was a stall.
    uint32_t m_previousSegment = 0;
    double m_previousStartMs = 0;
    double m_previousCarriedJitter = 0;
    double m_jitter = 0;
    double m_safeOffset = 0;
};

} // namespace parlavox
