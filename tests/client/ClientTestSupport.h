/*
 * Gives the tests a polling wait and two recorders, one for notices and one for packets that reach
 * playbacks. The code under test appends to a recorder under its lock, and the tests read copies
 * taken under the same lock, so a result is a snapshot that stays valid while recording goes on.
 * The notice sink's waits poll such snapshots until the wanted notice shows up or the deadline
 * passes. Playbacks write back into the factory that made them, so the factory must outlive them.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "client/UserPlayback.h"
#include "common/Notice.h"
#include "common/Timing.h"
#include "support/FlatNotice.h"
#include "support/ShortTiming.h"

namespace parlavox::test {

// Generous: the tests run in parallel under the sanitizers on a loaded machine.
inline constexpr std::chrono::milliseconds kWait{15000};

// Polls `condition` until it holds or the deadline passes.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = kWait)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        // The condition is asked once more after the deadline, because a loaded machine may
        // suspend this thread between the failed check and the clock reading. Even a zero deadline
        // therefore gives two tries.
        if (std::chrono::steady_clock::now() >= end) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Flat, comparable form of a notice. Inside this namespace the name hides the parlavox one, which
// is why the full notice is written qualified.
struct Notice {
    std::size_t kind; // Kind<E>
    int64_t wParam;
    int64_t lParam;
    bool operator==(const Notice&) const = default;
};

// Records every notice. Thread contract: PostNotice from any thread; the readers from the test.
class CRecordingSink final : public INoticeSink {
public:
    void PostNotice(parlavox::Notice notice) override
    {
        const std::lock_guard lock(m_lock);
        // Flattened before the move below empties the notice. Both lists grow under one lock, so
        // an index means the same notice in each until Clear.
        m_notices.push_back({KindOf(notice), FirstNumberOf(notice), SecondNumberOf(notice)});
        m_events.push_back(std::move(notice));
    }
    // Each notice as its kind and numbers.
    std::vector<Notice> Notices() const
    {
        const std::lock_guard lock(m_lock);
        return m_notices;
    }
    // Each notice whole.
    std::vector<parlavox::Notice> Events() const
    {
        const std::lock_guard lock(m_lock);
        return m_events;
    }
    // The kind of each notice.
    std::vector<std::size_t> Kinds() const
    {
        std::vector<std::size_t> kinds;
        // Notices() takes the lock itself and the mutex is not recursive, so this method must not
        // hold it.
        for (const Notice& notice : Notices()) {
            kinds.push_back(notice.kind);
        }
        return kinds;
    }
    int Count(std::size_t kind) const
    {
        int count = 0;
        for (const Notice& notice : Notices()) {
            count += notice.kind == kind ? 1 : 0;
        }
        return count;
    }
    bool Has(const Notice& wanted) const
    {
        for (const Notice& notice : Notices()) {
            if (notice == wanted) {
                return true;
            }
        }
        return false;
    }
    // Counts from the last Clear, including what was recorded before the call: with one such
    // notice present, a count of 2 waits for one more.
    bool WaitFor(std::size_t kind, int count = 1) const
    {
        return WaitUntil([&] { return Count(kind) >= count; });
    }
    bool WaitFor(const Notice& notice) const
    {
        return WaitUntil([&] { return Has(notice); });
    }
    void Clear()
    {
        const std::lock_guard lock(m_lock);
        m_notices.clear();
        m_events.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<Notice> m_notices;
    std::vector<parlavox::Notice> m_events;
};

struct StoredPacket {
    int32_t userId;
    uint16_t packetNumber;
    std::vector<uint8_t> payload;
    bool opus = false; // reached an Opus playback
};

// A playback that keeps what reaches it, and a factory that makes one per user and remembers
// the figures it was asked with.
class CRecordingPlaybackFactory final : public IPlaybackFactory {
public:
    std::unique_ptr<IUserPlayback> CreatePlayback(int32_t userId, const CodecFigures& figures) override
    {
        const std::lock_guard lock(m_lock);
        m_created.push_back({userId, figures});
        return std::make_unique<Playback>(*this, userId, false);
    }
    // An Opus playback is remembered with the frame duration as its frame size.
    std::unique_ptr<IUserPlayback> CreateOpusPlayback(int32_t userId, int frameMs) override
    {
        const std::lock_guard lock(m_lock);
        // A 20 ms frame is recorded as {-1, 20, -1, -1}.
        m_created.push_back({userId, CodecFigures{-1, frameMs, -1, -1}});
        return std::make_unique<Playback>(*this, userId, true);
    }
    std::vector<StoredPacket> Packets() const
    {
        const std::lock_guard lock(m_lock);
        return m_packets;
    }
    std::vector<std::pair<int32_t, CodecFigures>> Created() const
    {
        const std::lock_guard lock(m_lock);
        return m_created;
    }
    // Playbacks constructed minus those destroyed: three made and one released gives 2, while
    // Created() still lists three.
    int Live() const { return m_live.load(); }

private:
    class Playback final : public IUserPlayback {
    public:
        Playback(CRecordingPlaybackFactory& owner, int32_t userId, bool opus)
            : m_owner(owner), m_userId(userId), m_opus(opus)
        {
            ++m_owner.m_live;
        }
        ~Playback() override { --m_owner.m_live; }
        void StorePacket(uint16_t packetNumber, std::span<const uint8_t> payload) override
        {
            const std::lock_guard lock(m_owner.m_lock);
            ++m_figures.received;
            // The payload is copied because the span does not own its bytes. Packets of all users
            // share this list in order of arrival, whereas the received figure counts this
            // playback alone.
            m_owner.m_packets.push_back({m_userId, packetNumber, {payload.begin(), payload.end()}, m_opus});
        }
        void SetUserVolume(int volume) override { m_volume = volume; }
        void SetUserMute(bool mute) override { m_mute = mute; }
        UserPlaybackFigures Figures() const override
        {
            const std::lock_guard lock(m_owner.m_lock);
            return UserPlaybackFigures{m_volume, m_mute, m_figures};
        }
        bool TakesOpus() const override { return m_opus; }

    private:
        CRecordingPlaybackFactory& m_owner;
        int32_t m_userId;
        bool m_opus;
        int m_volume = 255;
        bool m_mute = false;
        PlaybackFigures m_figures; // guarded by the owner's lock
    };

    mutable std::mutex m_lock;
    std::vector<StoredPacket> m_packets;
    std::vector<std::pair<int32_t, CodecFigures>> m_created;
    // Atomic because the destructor and Live() touch it without the lock.
    std::atomic<int> m_live{0};
};

} // namespace parlavox::test
