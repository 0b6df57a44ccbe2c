#pragma once

#include "gui/prefs/PreferencesPage.h"
#include "gui/prefs/PreferencesValues.h"

#include <QLineEdit>

#include <functional>

class QCheckBox;
class QLabel;
class QKeyEvent;

namespace parlavox {

// The combination a key press makes (the push-to-talk key mapping of the desktop program).
using HotKeyCapture = std::function<HotKey(const QKeyEvent& event)>;

// The read-only box that shows the push-to-talk combination and, while it has the focus, takes
// each key press as the new combination (key releases change nothing).
class CHotKeyField final : public QLineEdit {
public:
    CHotKeyField(HotKeyCapture capture, QWidget* parent);
    std::function<void(const HotKey&)> onCaptured;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    HotKeyCapture m_capture;
};

// "General": nickname, the speech transmission mode with the push-to-talk combination, and the
// window's tray settings.
class CGeneralPage final : public CPreferencesPage {
public:
    static constexpr const char* kNoCombinationText =
        "No key combination yet: click the box above and press the keys to hold while talking.";

    CGeneralPage(GeneralValues& values, HotKeyCapture capture, QWidget* parent = nullptr);

    QLineEdit* NicknameEdit() const { return m_nickname; }
    QCheckBox* PushToTalkBox() const { return m_pushToTalk; }
    CHotKeyField* KeyField() const { return m_keyField; }
    // Shown while push-to-talk is ticked without a combination.
    QLabel* NoCombinationLabel() const { return m_noCombination; }
    QCheckBox* VoiceActivatedBox() const { return m_voiceActivated; }
    QCheckBox* MinimizeToTrayBox() const { return m_minimizeToTray; }
    QCheckBox* StartMinimizedBox() const { return m_startMinimized; }

protected:
    void Fill() override;
    bool Read(std::string& message, QWidget*& field) override;

private:
    // Ticked: the key box is enabled; cleared: it is disabled. The combination is kept either
    // way, so that push-to-talk turned on later has it.
    void ApplyPushToTalkRule();
    void ShowCombination();

    GeneralValues& m_values;
    QLineEdit* m_nickname = nullptr;
    QCheckBox* m_pushToTalk = nullptr;
    CHotKeyField* m_keyField = nullptr;
    QLabel* m_noCombination = nullptr;
    QCheckBox* m_voiceActivated = nullptr;
    QCheckBox* m_minimizeToTray = nullptr;
    QCheckBox* m_startMinimized = nullptr;
};

} // namespace parlavox
