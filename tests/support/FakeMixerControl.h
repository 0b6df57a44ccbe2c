/*
 * Replaces the sound card behind IMixerControl, so that CMixer can be tested without hardware.
 * MakeFakeMixerControl gives away the control, but its FakeMixerState stays with the test, which
 * can set failures or values at any time and see what was written.
 */
#pragma once

#include "audio/MixerControl.h"

#include <memory>
#include <string>
#include <vector>

namespace parlavox::test {

// The state of a stand-in sound card mixer, kept by the test while CMixer owns the control.
struct FakeMixerState {
    unsigned deviceCount = 1;
    // The three failure switches are looked at on every call, so a test can turn them on after a
    // successful open.
    bool openFails = false;
    bool readFails = false;
    bool writeFails = false;
    MixerControlInfo info{"Fake card", "Input Source", MixerControlType::SingleSelect, {"Mic", "Line", "Front Mic"}};
    std::vector<bool> values{true, false, false};
    bool open = false;
    // Counts accepted writes; one refused by a closed control or by writeFails leaves it alone.
    int writes = 0;
};

class CFakeMixerControl final : public IMixerControl {
public:
    explicit CFakeMixerControl(FakeMixerState& state) : m_state(state) {}
    unsigned GetDeviceCount() override { return m_state.deviceCount; }
    bool Open(MixerControlInfo& info) override
    {
        if (m_state.openFails)
            return false;
        info = m_state.info;
        m_state.open = true;
        return true;
    }
    void Close() override { m_state.open = false; }
    bool GetValues(std::vector<bool>& values) override
    {
        // Values can be read only between Open and Close, and a refused read leaves the caller's
        // vector untouched.
        if (!m_state.open || m_state.readFails)
            return false;
        values = m_state.values;
        return true;
    }
    bool SetValues(const std::vector<bool>& values) override
    {
        if (!m_state.open || m_state.writeFails)
            return false;
        ++m_state.writes;
        if (m_state.info.type == MixerControlType::SingleSelect) {
            // Like the card: exactly the first input that is on.
            bool taken = false;
            // With inputs off, on, on the result is off, on, off; with all off, none is selected.
            // The vector must not be longer than the stored values, which are written by index.
            for (size_t i = 0; i < values.size(); ++i) {
                m_state.values[i] = values[i] && !taken;
                taken = taken || values[i];
            }
        } else {
            m_state.values = values;
        }
        return true;
    }

private:
    FakeMixerState& m_state; // the test's; outlives the control
};

inline std::unique_ptr<IMixerControl> MakeFakeMixerControl(FakeMixerState& state)
{
    return std::make_unique<CFakeMixerControl>(state);
}

} // namespace parlavox::test
