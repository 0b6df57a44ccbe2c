#pragma once

#include "common/Result.h"
#include "gui/prefs/PreferencesPage.h"
#include "gui/prefs/PreferencesValues.h"
#include "gui/prefs/RecorderTestCount.h"

#include <QElapsedTimer>
#include <QTimer>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace parlavox {

class CSoundSystem;
class IDeviceBackend;
class IPrompt;

// "Sound system": the output system (ALSA, or JACK where it is present), the recording and
// playback drivers, and a test of the chosen pair: three seconds recorded from the microphone
// with the recorder's progress every 100 ms, then played back. While a connection exists every
// control is disabled and no test sound system is made. Below, the microphone's cleaning
// (noise suppression, echo cancellation, gain control), which the next connection uses.
//
// Thread contract: the user-interface thread; the playback of the test blocks it until the end.
class CSoundSysPage final : public CPreferencesPage {
public:
    static constexpr int kTestSampleRate = 16000;
    static constexpr int kTestBlockSize = 2000;
    static constexpr int kTestChannels = 32;
    static constexpr int kTestTickMs = 100;
    static constexpr int kTestLengthMs = 3000;
    static constexpr const char* kNothingRecordedText =
        "No samples were recorded. Try another input driver.\r\n"
        "If there are no others then make sure you have the latest drivers\r\n"
        "for your sound card. Try checking for updated drivers or\r\n"
        "your sound card manufacture's homepage.";

    CSoundSysPage(SoundSystemValues& values, std::shared_ptr<IDeviceBackend> device, IPrompt& prompt,
                  QWidget* parent = nullptr);
    ~CSoundSysPage() override;

    QRadioButton* AlsaButton() const { return m_alsa; }
    QRadioButton* JackButton() const { return m_jack; }
    QComboBox* InputList() const { return m_inputs; }
    QComboBox* OutputList() const { return m_outputs; }
    QPushButton* TestButton() const { return m_test; }
    QLabel* PositionLabel() const { return m_position; }
    QProgressBar* Progress() const { return m_progress; }
    QCheckBox* NoiseSuppressionBox() const { return m_noiseSuppression; }
    QCheckBox* EchoCancellationBox() const { return m_echoCancellation; }
    QCheckBox* GainControlBox() const { return m_gainControl; }
    bool IsTestRecording() const { return m_tickTimer.isActive(); }
    std::size_t GetRecorded() const { return m_count.GetRecorded(); }

    // The test's steps; the timers and the queued notification call them, tests may too.
    void StartTest();
    void OnTestTick();
    void OnTestEnd();
    void OnTestRecorded();

protected:
    void Fill() override;
    bool Read(std::string& message, QWidget*& field) override;

private:
    void ChooseOutputSystem(int outputSystem);
    // Replaces a list's lines and selects `index` (0 when it is not below the count).
    // The driver names, or none after showing why they could not be had.
    std::vector<std::string> ListShown(Result<std::vector<std::string>> drivers);
    static void FillList(QComboBox* list, const std::vector<std::string>& names, int32_t& index);

    SoundSystemValues& m_values;
    std::shared_ptr<IDeviceBackend> m_device;
    IPrompt& m_prompt;
    std::unique_ptr<CSoundSystem> m_testSystem;
    // The driver lists show the chosen output system's drivers (not so for a stored JACK while
    // JACK is not running): only then do they say which drivers are chosen.
    bool m_driverListsShown = false;
    CRecorderTestCount m_count;
    QElapsedTimer m_sinceTick;
    QTimer m_tickTimer;
    QTimer m_endTimer;

    QRadioButton* m_alsa = nullptr;
    QRadioButton* m_jack = nullptr;
    QComboBox* m_inputs = nullptr;
    QComboBox* m_outputs = nullptr;
    QPushButton* m_test = nullptr;
    QLabel* m_position = nullptr;
    QProgressBar* m_progress = nullptr;
    QCheckBox* m_noiseSuppression = nullptr;
    QCheckBox* m_echoCancellation = nullptr;
    QCheckBox* m_gainControl = nullptr;
};

} // namespace parlavox
