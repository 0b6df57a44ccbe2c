#pragma once

// Stand-ins for the sound system's tests: a poll timer ticked by the test, a notice window
// that records, a block sink that keeps the blocks, and a rig that puts a
// CSoundSystem on the stepped virtual device.

#include "audio/PeriodicTimer.h"
#include "audio/RecordedBlockSink.h"
#include "audio/SoundSystem.h"
#include "audio/soundlib/VirtualDevice.h"
#include "common/Notice.h"
#include "support/FlatNotice.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace parlavox::test {

// A poll timer that ticks only when the test says so.
// Thread contract: the test's thread only.
class CManualTimer final : public IPeriodicTimer {
public:
    bool Start(uint32_t periodMs, std::function<void()> tick) override
    {
        m_periodMs = periodMs;
        m_tick = std::move(tick);
        ++m_starts;
        return true;
    }
    void Stop() override { m_tick = nullptr; }
    // Counted only; the test ticks.
    void Wake() override { ++m_wakes; }

    // Runs one tick when the timer runs.
    void Tick()
    {
        if (m_tick) {
            m_tick();
        }
    }
    bool IsRunning() const { return static_cast<bool>(m_tick); }
    uint32_t GetPeriodMs() const { return m_periodMs; }
    int GetStarts() const { return m_starts; }
    // Wakes asked for since the last call.
    int TakeWakes() { return m_wakes.exchange(0); }

private:
    std::function<void()> m_tick;
    uint32_t m_periodMs = 0;
    int m_starts = 0;
    std::atomic<int> m_wakes = 0; // the device's thread wakes (the stepped device: the test's)
};

struct Notice {
    std::size_t kind; // Kind<E>
    int64_t wParam;
    bool operator==(const Notice&) const = default;
};

// Keeps every notice. Thread contract: PostNotice from any thread; read-outs on the test's.
class CRecordingNotices final : public INoticeSink {
public:
    void PostNotice(parlavox::Notice notice) override
    {
        std::lock_guard lock(m_lock);
        m_notices.push_back({KindOf(notice), FirstNumberOf(notice)});
    }
    std::vector<Notice> Take()
    {
        std::lock_guard lock(m_lock);
        return std::exchange(m_notices, {});
    }
    // Notices of one kind, taken out of the record.
    std::vector<int64_t> TakeOf(std::size_t kind)
    {
        std::lock_guard lock(m_lock);
        std::vector<int64_t> values;
        std::vector<Notice> rest;
        for (const Notice& n : m_notices) {
            if (n.kind == kind) {
                values.push_back(n.wParam);
            } else {
                rest.push_back(n);
            }
        }
        m_notices = std::move(rest);
        return values;
    }

private:
    std::mutex m_lock; // guards m_notices
    std::vector<Notice> m_notices;
};

// Keeps the blocks the recorder passes on. Thread contract: QueueBlock on the poll's thread
// (the test's, with the manual timer).
class CKeptBlocks final : public IRecordedBlockSink {
public:
    void QueueBlock(std::vector<int16_t> block) override { m_blocks.push_back(std::move(block)); }
    std::vector<std::vector<int16_t>> m_blocks;
};

// A CSoundSystem on a stepped virtual device, with the stand-ins above.
struct SoundRig {
    explicit SoundRig(const SoundSystemConfig& config)
        : device(std::make_shared<CVirtualDevice>(CVirtualDevice::Clock::Stepped))
    {
        auto manual = std::make_unique<CManualTimer>();
        timer = manual.get();
        sound = std::make_unique<CSoundSystem>(config, device, std::move(manual));
        sound->SetNoticeWindow(&notices);
    }
    ~SoundRig() { sound.reset(); }
    SoundRig(const SoundRig&) = delete;
    SoundRig& operator=(const SoundRig&) = delete;

    // Records `ms` more milliseconds, then lets the poll timer tick once.
    void Step(uint32_t ms)
    {
        device->Advance(ms);
        timer->Tick();
    }

    std::shared_ptr<CVirtualDevice> device;
    CRecordingNotices notices;
    CManualTimer* timer = nullptr; // owned by `sound`
    std::unique_ptr<CSoundSystem> sound;
};

} // namespace parlavox::test
