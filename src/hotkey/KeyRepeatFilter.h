#pragma once

#include <bitset>

namespace parlavox {

// Reports each physical press of a key once: a press of a key that is already down is the
// keyboard's auto-repeat. Keys are the platform's key numbers (X keycodes 8..255).
// Thread contract: one thread (the key source's reader).
class CKeyRepeatFilter {
public:
    static constexpr unsigned kKeys = 256;

    // True when the event is to be reported.
    bool Pass(unsigned key, bool press)
    {
        if (key >= kKeys)
            return false;
        if (!press) {
            // Reported also for a key that went down before the watch began, so that whoever
            // counts modifiers down hears of it.
            m_down.reset(key);
            return true;
        }
        if (m_down.test(key))
            return false;
        m_down.set(key);
        return true;
    }
    bool IsDown(unsigned key) const { return key < kKeys && m_down.test(key); }
    void Reset() { m_down.reset(); }

private:
    std::bitset<kKeys> m_down;
};

} // namespace parlavox
