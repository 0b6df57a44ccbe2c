#pragma once

#include "audio/MixerControl.h"

#include <memory>
#include <string>
#include <vector>

namespace parlavox {

// The recording-input switch of the sound card: lists the inputs that can be chosen for
// recording, tells which one is chosen and chooses one. The main window uses it to switch the
// input while the push-to-talk combination is held; the Advanced page to list the inputs.
// Positions in the list of inputs are the control's item positions, so a stored position
// always names the input it was chosen as.
// Thread contract: the window's thread only.
class CMixer {
public:
    // `control` is the platform's mixer; null gives the ALSA mixer of the default card.
    explicit CMixer(std::unique_ptr<IMixerControl> control = nullptr);
    ~CMixer();
    CMixer(const CMixer&) = delete;
    CMixer& operator=(const CMixer&) = delete;

    // True when the recording-input control was found, and also when the system has no sound
    // card at all (nothing is opened then, and every later operation returns false).
    bool Open();
    // True on success or when nothing was open.
    bool Close();
    bool IsOpen() const { return m_open; }

    // Fills `inputs` with the name of every input; true when open with at least one input.
    bool ListInputs(std::vector<std::string>& inputs);
    // The position of the first input that is on.
    bool GetSelectedInput(int& index);
    // Turns the input at `index` on (a single-select control turns every other one off); false
    // for a position outside the list.
    bool SelectInput(int index);

    const std::string& GetLineName() const { return m_lineName; }
    const std::string& GetControlName() const { return m_controlName; }
    MixerControlType GetControlType() const { return m_controlType; }
    // The position of the input named "Microphone", -1 when there is none.
    int GetMicrophoneIndex() const { return m_microphoneIndex; }

private:
    std::unique_ptr<IMixerControl> m_control;
    unsigned m_deviceCount = 0;
    bool m_open = false;
    std::string m_lineName;
    std::string m_controlName;
    std::string m_microphoneName;
    MixerControlType m_controlType = MixerControlType::None;
    std::vector<std::string> m_items;
    int m_microphoneIndex = -1;
};

// Opens `mixer` for the temporary recording input: true when it opened and has inputs.
bool OpenMixerForTemporaryInput(CMixer& mixer);

} // namespace parlavox
