/*
 * Lets the user choose the sound system, the drivers and the microphone cleaning, and runs a timed
 * test that records and then plays. Fill decides which controls work and creates the CSoundSystem
 * that lists the drivers and runs the test; while there is none, the test's methods return early.
 * ChooseOutputSystem refills both lists. A test goes from StartTest through the ticks to
 * OnTestEnd, and from there through the event queue to OnTestRecorded. System and drivers go into
 * m_values as they are picked, the check boxes when Read runs.
 */
#include "gui/prefs/SoundSysPage.h"

#include "audio/SoundSystem.h"
#include "audio/soundlib/DeviceBackend.h"
#include "common/Prompt.h"
#include "gui/QtText.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace parlavox {

CSoundSysPage::CSoundSysPage(SoundSystemValues& values, std::shared_ptr<IDeviceBackend> device,
                             IPrompt& prompt, QWidget* parent)
    : CPreferencesPage(parent), m_values(values), m_device(std::move(device)), m_prompt(prompt)
{
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(tr("Sound system settings"), this);
    auto* grid = new QGridLayout(group);

    auto* systems = new QHBoxLayout;
    auto* systemGroup = new QButtonGroup(this);
    m_alsa = new QRadioButton(tr("ALSA"), group);
    m_jack = new QRadioButton(tr("JACK"), group);
    systemGroup->addButton(m_alsa, kOutputSystemAlsa);
    systemGroup->addButton(m_jack, kOutputSystemJack);
    systems->addWidget(m_alsa);
    systems->addWidget(m_jack);
    systems->addStretch(1);
    grid->addLayout(systems, 0, 0, 1, 2);

    grid->addWidget(new QLabel(tr("Input driver"), group), 1, 0);
    m_inputs = new QComboBox(group);
    grid->addWidget(m_inputs, 1, 1);
    grid->addWidget(new QLabel(tr("Output driver"), group), 2, 0);
    m_outputs = new QComboBox(group);
    grid->addWidget(m_outputs, 2, 1);

    auto* testRow = new QHBoxLayout;
    m_test = new QPushButton(tr("Test selected"), group);
    m_position = new QLabel(tr("Recorder position:"), group);
    testRow->addWidget(m_test);
    testRow->addWidget(m_position, 1);
    grid->addLayout(testRow, 3, 0, 1, 2);
    m_progress = new QProgressBar(group);
    m_progress->setTextVisible(false);
    grid->addWidget(m_progress, 4, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    layout->addWidget(group);

    auto* cleaning = new QGroupBox(tr("Microphone cleaning"), this);
    auto* cleaningLayout = new QVBoxLayout(cleaning);
    m_noiseSuppression = new QCheckBox(tr("Suppress &noise (fans, typing)"), cleaning);
    m_echoCancellation = new QCheckBox(tr("Cancel &echo of what the speakers play"), cleaning);
    m_gainControl = new QCheckBox(tr("Adjust the microphone's &level automatically"), cleaning);
    for (QCheckBox* box : {m_noiseSuppression, m_echoCancellation, m_gainControl}) {
        cleaningLayout->addWidget(box);
    }
    layout->addWidget(cleaning);
    layout->addStretch(1);

    // `clicked` is not emitted by setChecked, so ChooseOutputSystem can set the buttons without
    // calling itself again.
    connect(m_alsa, &QRadioButton::clicked, this, [this] { ChooseOutputSystem(kOutputSystemAlsa); });
    connect(m_jack, &QRadioButton::clicked, this, [this] { ChooseOutputSystem(kOutputSystemJack); });
    // `activated` is emitted for the user's choice alone; clearing and refilling a list in
    // FillList does not write an index through here.
    connect(m_inputs, &QComboBox::activated, this, [this](int index) { m_values.inputDriver = index; });
    connect(m_outputs, &QComboBox::activated, this, [this](int index) { m_values.outputDriver = index; });
    connect(m_test, &QPushButton::clicked, this, [this] { StartTest(); });

    m_tickTimer.setInterval(kTestTickMs);
    m_endTimer.setSingleShot(true);
    m_endTimer.setInterval(kTestLengthMs);
    connect(&m_tickTimer, &QTimer::timeout, this, [this] { OnTestTick(); });
    connect(&m_endTimer, &QTimer::timeout, this, [this] { OnTestEnd(); });
}

// Defined here, where CSoundSystem is a complete type, as deleting the test system requires.
CSoundSysPage::~CSoundSysPage() = default;

void CSoundSysPage::Fill()
{
    m_noiseSuppression->setChecked(m_values.noiseSuppression);
    m_echoCancellation->setChecked(m_values.echoCancellation);
    m_gainControl->setChecked(m_values.gainControl);
    // While connected the boxes can't be changed, and Read skips them.
    if (m_values.connected) {
        for (QCheckBox* box : {m_noiseSuppression, m_echoCancellation, m_gainControl}) {
            box->setEnabled(false);
        }
    }
    // Without a device the cleaning boxes stay usable, since they need no driver. m_testSystem
    // stays null on this path.
    if (m_values.connected || !m_device) {
        for (QWidget* control :
             std::initializer_list<QWidget*>{m_alsa, m_jack, m_inputs, m_outputs, m_test}) {
            control->setEnabled(false);
        }
        return;
    }
    // JACK is offered only where its server can be reached. A stored JACK stays chosen while it
    // is not running (the user may come back to it), shown as such, until the user picks ALSA.
    const bool jackPresent = m_device->SelectOutputSystem(kOutputSystemJack) == SoundError::None;
    // With JACK out of reach, a stored JACK gives jackKept and a visible button, while a stored
    // ALSA hides the button.
    const bool jackKept = !jackPresent && m_values.outputSystem == kOutputSystemJack;
    m_jack->setVisible(jackPresent || jackKept);
    SoundSystemConfig config;
    config.sampleRate = kTestSampleRate;
    config.blockSize = kTestBlockSize;
    config.outputSystem = m_values.outputSystem;
    config.inputDriver = m_values.inputDriver;
    config.outputDriver = m_values.outputDriver;
    config.softwareChannels = kTestChannels;
    // Created before the branch for a kept JACK returns, because ChooseOutputSystem needs it when
    // the user then picks ALSA.
    m_testSystem = std::make_unique<CSoundSystem>(config, m_device);
    if (jackKept) {
        m_jack->setText(tr("JACK (not running)"));
        m_jack->setEnabled(false);
        // JACK is checked first: the buttons form an exclusive group, where the checked button
        // can't be unchecked directly, only by checking another.
        m_jack->setChecked(true);
        m_alsa->setChecked(false);
        for (QComboBox* list : {m_inputs, m_outputs}) {
            list->clear();
            list->setPlaceholderText(tr("JACK is not running"));
            list->setEnabled(false);
        }
        m_test->setEnabled(false);
        // Returns without ChooseOutputSystem, so the stored system and driver indices stay as they
        // are and m_driverListsShown is not set.
        return;
    }
    ChooseOutputSystem(m_values.outputSystem);
}

bool CSoundSysPage::Read(std::string&, QWidget*&)
{
    if (!m_values.connected) {
        m_values.noiseSuppression = m_noiseSuppression->isChecked();
        m_values.echoCancellation = m_echoCancellation->isChecked();
        m_values.gainControl = m_gainControl->isChecked();
    }
    // The lists count only once they have been filled. For a kept JACK they are empty, and reading
    // them would replace the stored drivers with -1.
    if (!m_values.connected && m_testSystem && m_driverListsShown) {
        m_values.inputDriver = m_inputs->currentIndex();
        m_values.outputDriver = m_outputs->currentIndex();
    }
    return true;
}

// A failed listing is reported and then treated as an empty one, so the caller shows "No device
// found" and keeps the test disabled.
std::vector<std::string> CSoundSysPage::ListShown(Result<std::vector<std::string>> drivers)
{
    if (!ShowIfFailed(m_prompt, drivers)) {
        return {};
    }
    return std::move(drivers).Value();
}

// Corrects `index` in place, which is the driver field in m_values. With three names, -1 or 5
// becomes 0 and 2 stays 2. With no names it becomes 0 too, but the list is set to -1 so that the
// placeholder shows; Read later stores that -1.
void CSoundSysPage::FillList(QComboBox* list, const std::vector<std::string>& names, int32_t& index)
{
    list->clear();
    for (const std::string& name : names) {
        list->addItem(ToQt(name));
    }
    list->setPlaceholderText(names.empty() ? tr("No device found") : QString());
    if (index < 0 || index >= list->count()) {
        index = 0;
    }
    list->setCurrentIndex(index < list->count() ? index : -1);
}

void CSoundSysPage::ChooseOutputSystem(int outputSystem)
{
    // Anything that is not JACK counts as ALSA, so an unexpected stored number still selects a
    // button.
    m_values.outputSystem = outputSystem == kOutputSystemJack ? kOutputSystemJack : kOutputSystemAlsa;
    m_alsa->setChecked(m_values.outputSystem == kOutputSystemAlsa);
    m_jack->setChecked(m_values.outputSystem == kOutputSystemJack);
    if (m_values.connected || !m_testSystem) {
        return;
    }
    m_driverListsShown = true;
    // Undoes the disabling from Fill when the user moves from a kept JACK to ALSA.
    for (QComboBox* list : {m_inputs, m_outputs}) {
        list->setEnabled(true);
    }
    const std::vector<std::string> outputs =
        ListShown(m_testSystem->ListOutputDrivers(m_values.outputSystem));
    FillList(m_outputs, outputs, m_values.outputDriver);
    const std::vector<std::string> inputs = ListShown(m_testSystem->ListInputDrivers(m_values.outputSystem));
    FillList(m_inputs, inputs, m_values.inputDriver);
    m_test->setEnabled(!inputs.empty() && !outputs.empty()); // the test records and plays
}

void CSoundSysPage::StartTest()
{
    if (!m_testSystem || IsTestRecording()) {
        return;
    }
    // Set again for each test, because the user may have picked another system or driver since the
    // last one. This has to come before Init, which opens the sound system with these choices.
    m_testSystem->SetSampleRate(kTestSampleRate);
    m_testSystem->SetBlockSize(kTestBlockSize);
    m_testSystem->SetOutputSystem(m_values.outputSystem);
    ShowIfFailed(m_prompt, m_testSystem->SelectInputDriver(m_values.inputDriver));
    ShowIfFailed(m_prompt, m_testSystem->SelectOutputDriver(m_values.outputDriver));
    if (!ShowIfFailed(m_prompt, m_testSystem->Init())) {
        return;
    }
    // The bar counts milliseconds, so OnTestTick can add the elapsed time to it directly.
    m_progress->setRange(0, kTestLengthMs);
    m_progress->setValue(0);
    m_position->setText(QStringLiteral("Recorder position:\t0"));
    // The clock and the count both start afresh before the first tick, or it would include time
    // and samples from an earlier test.
    m_sinceTick.start();
    m_count.Reset();
    ShowIfFailed(m_prompt, m_testSystem->StartTest());
    // Started whatever StartTest returned: OnTestEnd enables the button again and leads to the
    // Close that belongs to the Init above.
    m_tickTimer.start();
    m_endTimer.start();
    m_test->setEnabled(false);
}

void CSoundSysPage::OnTestTick()
{
    if (!m_testSystem) {
        return;
    }
    // The record position wraps, and m_count turns it into a running total: in a buffer of 8000,
    // going from 7000 to 500 adds 1500. A tick must come at least once per pass of the buffer, as
    // a whole pass between two ticks can't be seen.
    const std::size_t recorded =
        m_count.Tick(m_testSystem->GetRecordPosition(), m_testSystem->GetRecordBufferLength());
    m_position->setText(QString::asprintf("Recorder position:\t%zu", recorded));
    // Adds the time really passed, so a late tick catches up. The sum is capped at the end of the
    // bar: with a maximum of 5000, 4980 plus 50 gives 5000.
    const qint64 elapsed = m_sinceTick.restart();
    m_progress->setValue(
        static_cast<int>(std::min<qint64>(m_progress->value() + elapsed, m_progress->maximum())));
}

void CSoundSysPage::OnTestEnd()
{
    // The ticks stop before the recording does, so no later tick changes the count that
    // OnTestRecorded looks at.
    m_tickTimer.stop();
    m_endTimer.stop();
    if (!m_testSystem) {
        return;
    }
    m_testSystem->StopTest();
    // PlayTest blocks until the playback ends, so it is queued to let this handler finish first.
    // With `this` as the context, the call is dropped if the page is destroyed before it runs.
    QMetaObject::invokeMethod(
        this, [this] { OnTestRecorded(); }, Qt::QueuedConnection);
    m_test->setEnabled(true);
}

void CSoundSysPage::OnTestRecorded()
{
    if (!m_testSystem) {
        return;
    }
    // Waits for the end of the playback.
    const Result<bool> played = m_testSystem->PlayTest();
    ShowIfFailed(m_prompt, played);
    // Ends what Init began in StartTest, whether or not the playback worked, and does so before
    // the message about an empty recording.
    m_testSystem->Close();
    if (m_count.GetRecorded() == 0) {
        m_prompt.ShowMessage(kNothingRecordedText);
    } else if (played && *played) {
        m_position->setText(tr("Playback completed"));
        m_progress->setValue(0);
    }
}

} // namespace parlavox
