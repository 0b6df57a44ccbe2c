#pragma once

#include "gui/prefs/GeneralPage.h"
#include "gui/prefs/PreferencesValues.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <vector>

class QPushButton;
class QTabWidget;

namespace parlavox {

class CAdvancedPage;
class CClientPage;
class CHostingPage;
class CMixer;
class CPreferencesPage;
class CSoundEventsPage;
class CSoundSysPage;
class CVoiceQualityPage;
class IDeviceBackend;
class IPrompt;

// What the pages need besides their values.
struct PreferencesServices {
    IPrompt* prompt = nullptr;                        // the pages' messages; must be set
    HotKeyCapture captureHotKey;                      // the General page's key capture
    std::shared_ptr<IDeviceBackend> soundDevice;      // the Sound system page's device
    std::function<std::unique_ptr<CMixer>()> makeMixer; // the Advanced page's mixer; null: ALSA's
    std::function<QString(QWidget*)> chooseSoundFile;   // the Events page's file dialog; null: Qt's
};

// The sheet "Preferences": the seven pages in their order, OK and Cancel. Leaving a page or
// pressing OK reads the page back with its checks; a failed check says why, keeps the sheet
// on that page and puts the focus on the field. After OK the values hold what the user chose.
//
// Thread contract: the user-interface thread only.
class CPreferencesSheet final : public QDialog {
    Q_OBJECT

public:
    CPreferencesSheet(PreferencesValues& values, PreferencesServices services, QWidget* parent = nullptr);
    ~CPreferencesSheet() override;

    QTabWidget* Tabs() const { return m_tabs; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }
    CGeneralPage* General() const { return m_general; }
    CHostingPage* Hosting() const { return m_hosting; }
    CClientPage* Client() const { return m_client; }
    CSoundSysPage* SoundSystem() const { return m_sound; }
    CVoiceQualityPage* VoiceQuality() const { return m_voice; }
    CSoundEventsPage* Events() const { return m_events; }
    CAdvancedPage* Advanced() const { return m_advanced; }

    void accept() override;

private:
    // Reads `page` back; on a failed check shows the message, goes to the page and focuses the
    // field.
    bool ReadBack(CPreferencesPage* page);
    void OnPageChanged(int index);

    IPrompt& m_prompt;
    QTabWidget* m_tabs = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    CGeneralPage* m_general = nullptr;
    CHostingPage* m_hosting = nullptr;
    CClientPage* m_client = nullptr;
    CSoundSysPage* m_sound = nullptr;
    CVoiceQualityPage* m_voice = nullptr;
    CSoundEventsPage* m_events = nullptr;
    CAdvancedPage* m_advanced = nullptr;
    std::vector<CPreferencesPage*> m_pages;
    int m_currentIndex = 0;
    bool m_goingBack = false;
};

} // namespace parlavox
