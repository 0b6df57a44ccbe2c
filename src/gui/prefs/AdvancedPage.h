#pragma once

#include "gui/prefs/PreferencesPage.h"
#include "gui/prefs/PreferencesValues.h"

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;

namespace parlavox {

class CMixer;
class IPrompt;

// "Advanced": the temporary recording input while the push-to-talk combination is held, and
// the input it switches to, from the sound card mixer's list.
class CAdvancedPage final : public CPreferencesPage {
public:
    static constexpr const char* kMixerOpenFailedText = "Failed to initialize the sound card's mixer";
    static constexpr const char* kMixerAccessFailedText = "Failed to access the sound card's mixer";

    // `makeMixer` gives the mixer the list is read from (each fill opens and closes one).
    CAdvancedPage(AdvancedValues& values, IPrompt& prompt, std::function<std::unique_ptr<CMixer>()> makeMixer,
                  QWidget* parent = nullptr);

    QCheckBox* TemporaryInputBox() const { return m_temporaryInput; }
    QComboBox* InputList() const { return m_inputs; }

protected:
    void Fill() override;
    bool Read(std::string& message, QWidget*& field) override;

private:
    // With the temporary input on: the mixer's inputs, the stored one (or the mixer's current
    // one) selected. The list is enabled exactly while the option is on.
    void FillInputs();

    AdvancedValues& m_values;
    IPrompt& m_prompt;
    std::function<std::unique_ptr<CMixer>()> m_makeMixer;
    QCheckBox* m_temporaryInput = nullptr;
    QComboBox* m_inputs = nullptr;
};

} // namespace parlavox
