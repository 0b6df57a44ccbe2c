#pragma once

#include <memory>
#include <string>
#include <vector>

namespace parlavox {

// How the recording-input control of a sound card chooses its inputs.
enum class MixerControlType {
    None,
    MultiSelect,  // several inputs may be on at once (capture switches)
    SingleSelect, // exactly one input is on (an enumerated capture source)
};

// What a recording-input control is when it has been found.
struct MixerControlInfo {
    std::string lineName;    // the recording line (the card's mixer name)
    std::string controlName; // the control that chooses the inputs
    MixerControlType type = MixerControlType::None;
    std::vector<std::string> items; // the inputs, in the control's order
};

// The platform's sound-card mixer as CMixer uses it: the recording-input control of the first
// card, read and written as one on/off value per item.
// Thread contract: one thread at a time (the window's); nothing calls back.
class IMixerControl {
public:
    virtual ~IMixerControl() = default;
    // Number of sound cards in the system.
    virtual unsigned GetDeviceCount() = 0;
    // Opens the first card's mixer and finds its recording-input control; false when the card
    // cannot be opened or has no such control (nothing stays open then).
    virtual bool Open(MixerControlInfo& info) = 0;
    virtual void Close() = 0;
    // One value per item, true where the item is on.
    virtual bool GetValues(std::vector<bool>& values) = 0;
    // `values` holds one value per item; a single-select control takes the first one that is on.
    virtual bool SetValues(const std::vector<bool>& values) = 0;
};

// The ALSA simple mixer of the default card.
std::unique_ptr<IMixerControl> MakeAlsaMixerControl();

} // namespace parlavox
