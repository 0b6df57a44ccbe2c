/*
 * Keeps a snapshot of the recording control's names and items, taken when the mixer opens, and
 * answers from it, while on/off states are read from the control on each call. Open must succeed
 * first, since listing and selecting return false while nothing is open. An item's position in the
 * snapshot is also its position in the values read and written.
 */
#include "audio/Mixer.h"

#include <algorithm>

namespace parlavox {

CMixer::CMixer(std::unique_ptr<IMixerControl> control)
    : m_control(control ? std::move(control) : MakeAlsaMixerControl())
{
}

CMixer::~CMixer() { Close(); }

bool CMixer::Open()
{
    // Reopening first releases the earlier control, and the resets below keep its names and items
    // from outliving a failed open.
    Close();
    m_deviceCount = m_control->GetDeviceCount();
    m_lineName.clear();
    m_controlName.clear();
    m_microphoneName.clear();
    m_controlType = MixerControlType::None;
    m_items.clear();
    m_microphoneIndex = -1;
    if (m_deviceCount == 0)
        return true;

    MixerControlInfo info;
    if (!m_control->Open(info))
        return false;
    m_open = true;
    m_lineName = info.lineName;
    m_controlName = info.controlName;
    m_controlType = info.type;
    m_items = std::move(info.items);
    return !m_items.empty();
}

bool CMixer::Close()
{
    if (m_open) {
        m_control->Close();
        m_open = false;
    }
    return true;
}

bool CMixer::ListInputs(std::vector<std::string>& inputs)
{
    if (!m_open)
        return false;
    inputs.insert(inputs.end(), m_items.begin(), m_items.end());
    // The microphone position is found here, not in Open, so it stays -1 until the inputs have
    // been listed.
    const auto microphone = std::find(m_items.begin(), m_items.end(), "Microphone");
    if (microphone != m_items.end()) {
        m_microphoneIndex = static_cast<int>(microphone - m_items.begin());
        m_microphoneName = *microphone;
    }
    return !m_items.empty();
}

bool CMixer::GetSelectedInput(int& index)
{
    if (!m_open || m_items.empty())
        return false;
    std::vector<bool> values;
    // A count that differs from the snapshot would make positions name the wrong inputs.
    if (!m_control->GetValues(values) || values.size() != m_items.size())
        return false;
    const auto on = std::find(values.begin(), values.end(), true);
    if (on == values.end())
        return false;
    index = static_cast<int>(on - values.begin());
    return true;
}

bool CMixer::SelectInput(int index)
{
    if (!m_open || m_items.empty() || index < 0 || index >= static_cast<int>(m_items.size()))
        return false;
    std::vector<bool> values;
    if (!m_control->GetValues(values) || values.size() != m_items.size())
        return false;
    // A single-select control takes the first value that is on: choosing 2 with 0 on would
    // otherwise send {on, off, on} and keep 0. Multi-select inputs already on stay on.
    if (m_controlType == MixerControlType::SingleSelect)
        std::fill(values.begin(), values.end(), false);
    values[static_cast<size_t>(index)] = true;
    return m_control->SetValues(values);
}

bool OpenMixerForTemporaryInput(CMixer& mixer)
{
    std::vector<std::string> inputs;
    // Without a sound card Open returns true but opens nothing, so ListInputs makes the result
    // false.
    return mixer.Open() && mixer.ListInputs(inputs);
}

} // namespace parlavox
