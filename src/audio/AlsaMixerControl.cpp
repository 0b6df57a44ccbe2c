// The recording-input control on the ALSA simple mixer of the default card. An enumerated
// capture source ("Input Source", "Capture Source") chooses exactly one input; without one,
// the elements with a capture switch ("Mic", "Line", ...) are the inputs, several may be on.
// The enumerated source is taken first because on most cards the capture switches also hold
// the converter's own "Capture" switch, which is no input.
#include "audio/MixerControl.h"

#include <alsa/asoundlib.h>

#include <array>
#include <cstdlib>

namespace parlavox {

namespace {

constexpr const char* kDefaultCard = "default";

// Open finds the inputs and sets m_type, which then decides how GetValues and SetValues work.
// Values are matched to inputs by position, in the order of the items Open listed. The element
// pointers are valid only while m_mixer is open.
class CAlsaMixerControl final : public IMixerControl {
public:
    ~CAlsaMixerControl() override { Close(); }

    unsigned GetDeviceCount() override
    {
        unsigned count = 0;
        int card = -1;
        // ALSA sets card to -1 after the last one, which ends the loop; cards 0 and 1 give a count
        // of 2.
        while (snd_card_next(&card) == 0 && card >= 0)
            ++count;
        return count;
    }

    bool Open(MixerControlInfo& info) override
    {
        // Opening again starts from a clean state, so no handle leaks and no switches of the
        // earlier mixer remain in the list.
        Close();
        if (snd_mixer_open(&m_mixer, 0) < 0) {
            m_mixer = nullptr;
            return false;
        }
        // The order matters: elements exist only once the mixer is attached, registered and
        // loaded, and FindControl walks them.
        if (snd_mixer_attach(m_mixer, kDefaultCard) < 0 || snd_mixer_selem_register(m_mixer, nullptr, nullptr) < 0 ||
            snd_mixer_load(m_mixer) < 0) {
            Close();
            return false;
        }
        FindControl();
        if (m_type == MixerControlType::None) {
            Close();
            return false;
        }
        info.lineName = GetCardName();
        info.type = m_type;
        info.items.clear();
        if (m_type == MixerControlType::SingleSelect) {
            info.controlName = snd_mixer_selem_get_name(m_source);
            const int count = snd_mixer_selem_get_enum_items(m_source);
            for (int i = 0; i < count; ++i) {
                // Zero-filled and passed as one byte shorter, so the name always ends in a
                // terminator.
                std::array<char, 128> name{};
                if (snd_mixer_selem_get_enum_item_name(m_source, static_cast<unsigned>(i), name.size() - 1,
                                                       name.data()) < 0) {
                    // On this path info already holds the names read so far; its contents count
                    // only when Open returns true.
                    Close();
                    return false;
                }
                info.items.emplace_back(name.data());
            }
        } else {
            info.controlName = "Capture switches";
            for (snd_mixer_elem_t* element : m_switches)
                info.items.emplace_back(snd_mixer_selem_get_name(element));
        }
        return true;
    }

    void Close() override
    {
        // Closing frees the elements too, so the pointers to them are dropped together with the
        // handle.
        if (m_mixer != nullptr)
            snd_mixer_close(m_mixer);
        m_mixer = nullptr;
        m_source = nullptr;
        m_switches.clear();
        m_type = MixerControlType::None;
    }

    bool GetValues(std::vector<bool>& values) override
    {
        if (m_mixer == nullptr)
            return false;
        snd_mixer_handle_events(m_mixer); // take in changes made by other programs
        values.clear();
        if (m_type == MixerControlType::SingleSelect) {
            // Only the first channel is read and stands for the whole control, here and for the
            // switches below.
            unsigned item = 0;
            const int count = snd_mixer_selem_get_enum_items(m_source);
            if (count < 0 || snd_mixer_selem_get_enum_item(m_source, SND_MIXER_SCHN_MONO, &item) < 0)
                return false;
            // Exactly the current item is true: with three items and item 1 chosen, the result is
            // false, true, false.
            for (int i = 0; i < count; ++i)
                values.push_back(static_cast<unsigned>(i) == item);
            return true;
        }
        for (snd_mixer_elem_t* element : m_switches) {
            int on = 0;
            if (snd_mixer_selem_get_capture_switch(element, SND_MIXER_SCHN_MONO, &on) < 0)
                return false;
            values.push_back(on != 0);
        }
        return true;
    }

    bool SetValues(const std::vector<bool>& values) override
    {
        if (m_mixer == nullptr)
            return false;
        if (m_type == MixerControlType::SingleSelect) {
            // The first true value wins and later ones are ignored: false, true, true selects item
            // 1. With none true the call fails, as an enumerated source cannot be switched to
            // nothing.
            for (size_t i = 0; i < values.size(); ++i) {
                if (values[i])
                    return SetSourceOnEveryChannel(static_cast<unsigned>(i));
            }
            return false;
        }
        // Checked before the first write, so a list of the wrong length changes nothing.
        if (values.size() != m_switches.size())
            return false;
        // Written one by one: when a switch fails, those before it keep their new values.
        for (size_t i = 0; i < values.size(); ++i) {
            if (snd_mixer_selem_set_capture_switch_all(m_switches[i], values[i] ? 1 : 0) < 0)
                return false;
        }
        return true;
    }

private:
    // Sets m_type from the loaded elements and leaves it at None when there is no usable input,
    // which Open treats as failure.
    void FindControl()
    {
        for (snd_mixer_elem_t* element = snd_mixer_first_elem(m_mixer); element != nullptr;
             element = snd_mixer_elem_next(element)) {
            if (!snd_mixer_selem_is_active(element))
                continue;
            // Switches are collected even if a source turns up, since it may come after them in
            // the list; the choice is made after the loop. A source without items is not taken.
            if (m_source == nullptr && snd_mixer_selem_is_enum_capture(element) &&
                snd_mixer_selem_get_enum_items(element) > 0)
                m_source = element;
            else if (snd_mixer_selem_has_capture_switch(element))
                m_switches.push_back(element);
        }
        if (m_source != nullptr)
            m_type = MixerControlType::SingleSelect;
        else if (!m_switches.empty())
            m_type = MixerControlType::MultiSelect;
    }

    // Sets the item on each channel in turn, so that the channels do not record from different
    // inputs.
    bool SetSourceOnEveryChannel(unsigned item)
    {
        bool any = false;
        for (int channel = SND_MIXER_SCHN_FRONT_LEFT; channel <= SND_MIXER_SCHN_LAST; ++channel) {
            const auto selemChannel = static_cast<snd_mixer_selem_channel_id_t>(channel);
            unsigned current = 0;
            // A failed read marks the end of the channels, not an error. If channels 0 and 1 can
            // be read and 2 cannot, two are set and the result is true; if not even the first can
            // be read, it is false.
            if (snd_mixer_selem_get_enum_item(m_source, selemChannel, &current) < 0)
                break;
            if (snd_mixer_selem_set_enum_item(m_source, selemChannel, item) < 0)
                return false;
            any = true;
        }
        return any;
    }

    static std::string GetCardName()
    {
        int card = -1;
        char* name = nullptr;
        // Starting from -1 asks for the first card; without a card or a name the device name
        // serves instead.
        if (snd_card_next(&card) < 0 || card < 0 || snd_card_get_name(card, &name) < 0 || name == nullptr)
            return kDefaultCard;
        std::string result = name;
        // ALSA allocates the name and leaves freeing it to the caller, so it is copied first.
        free(name);
        return result;
    }

    snd_mixer_t* m_mixer = nullptr;
    snd_mixer_elem_t* m_source = nullptr;      // the enumerated capture source, if any
    std::vector<snd_mixer_elem_t*> m_switches; // the capture switches, without a source
    // None while closed; after a successful Open it is one of the other two.
    MixerControlType m_type = MixerControlType::None;
};

} // namespace

std::unique_ptr<IMixerControl> MakeAlsaMixerControl() { return std::make_unique<CAlsaMixerControl>(); }

} // namespace parlavox
