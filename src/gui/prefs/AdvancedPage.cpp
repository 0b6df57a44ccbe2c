/*
 * Lets the user turn on a temporary mixer input and pick it from the inputs a mixer reports. Fill
 * and a click on the check box both end in FillInputs, which takes the on/off state from the
 * values and not from the box, so each caller brings the two into line first. Read copies both
 * controls back and refuses nothing.
 */
#include "gui/prefs/AdvancedPage.h"

#include "audio/Mixer.h"
#include "common/Prompt.h"
#include "gui/QtText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QVBoxLayout>

namespace parlavox {

CAdvancedPage::CAdvancedPage(AdvancedValues& values, IPrompt& prompt,
                             std::function<std::unique_ptr<CMixer>()> makeMixer, QWidget* parent)
    : CPreferencesPage(parent), m_values(values), m_prompt(prompt), m_makeMixer(std::move(makeMixer))
{
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(tr("Advanced settings"), this);
    auto* groupLayout = new QVBoxLayout(group);
    auto* mixer = new QGroupBox(tr("Mixer helper"), group);
    auto* form = new QFormLayout(mixer);
    m_temporaryInput = new QCheckBox(tr("Enable temporary mixer input device when pressing hotkey"), mixer);
    form->addRow(m_temporaryInput);
    m_inputs = new QComboBox(mixer);
    form->addRow(tr("Temporary mixer input"), m_inputs);
    groupLayout->addWidget(mixer);
    layout->addWidget(group);
    layout->addStretch(1);

    // Qt sends clicked for the user's action but not for setChecked, so Fill has to call
    // FillInputs itself.
    connect(m_temporaryInput, &QCheckBox::clicked, this, [this](bool on) {
        m_values.mixerAutoSelect = on;
        FillInputs();
    });
}

void CAdvancedPage::Fill()
{
    m_temporaryInput->setChecked(m_values.mixerAutoSelect);
    FillInputs();
}

bool CAdvancedPage::Read(std::string&, QWidget*&)
{
    m_values.mixerAutoSelect = m_temporaryInput->isChecked();
    m_values.mixerSelectInput = m_inputs->currentIndex();
    return true;
}

void CAdvancedPage::FillInputs()
{
    if (m_values.mixerAutoSelect) {
        m_inputs->clear();
        std::unique_ptr<CMixer> mixer = m_makeMixer ? m_makeMixer() : std::make_unique<CMixer>();
        std::vector<std::string> names;
        // The inputs are not listed when opening fails. The list was cleared above, so it stays
        // empty after either failure.
        if (!mixer->Open() || !mixer->ListInputs(names)) {
            m_prompt.ShowMessage(kMixerOpenFailedText);
        } else {
            for (const std::string& name : names) {
                m_inputs->addItem(ToQt(name));
            }
            int selected = -1;
            if (!mixer->GetSelectedInput(selected)) {
                m_prompt.ShowMessage(kMixerAccessFailedText);
            }
            // A stored index wins over the mixer's own; -1 means none is stored. With three
            // inputs, a stored 1 selects the second, a stored -1 with the mixer at 2 selects the
            // third, and a stored 5 is out of range and selects nothing.
            const int index = m_values.mixerSelectInput != -1 ? m_values.mixerSelectInput : selected;
            m_inputs->setCurrentIndex(index >= 0 && index < m_inputs->count() ? index : -1);
        }
        mixer->Close();
    }
    m_inputs->setEnabled(m_values.mixerAutoSelect);
}

} // namespace parlavox
