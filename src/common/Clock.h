#pragma once

#include <atomic>
#include <cstdint>

namespace parlavox {

// The millisecond tick count of the whole program: unsigned 32-bit, wrapping after about
// 49.7 days. Every period and timeout compares ticks with unsigned arithmetic.
// Thread contract: GetTickCount may be called from any thread at any time.
class IClock {
public:
    virtual ~IClock() = default;
    virtual uint32_t GetTickCount() const = 0;
};

// The steady clock of the system, in milliseconds.
class CSteadyClock final : public IClock {
public:
    uint32_t GetTickCount() const override;
};

// A clock that moves only when told to; tests use it to step time exactly.
class CManualClock final : public IClock {
public:
    explicit CManualClock(uint32_t start = 1) : m_now(start) {}
    uint32_t GetTickCount() const override { return m_now.load(); }
    void Set(uint32_t now) { m_now.store(now); }
    void Advance(uint32_t ms) { m_now.fetch_add(ms); }

private:
    std::atomic<uint32_t> m_now;
};

// The process-wide steady clock, for code that is not given another one.
IClock& SteadyClock();

} // namespace parlavox
