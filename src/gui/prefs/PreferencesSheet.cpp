/*
 * Builds the dialog of preference pages and decides when a page's fields go into the caller's
 * values. Each page is handed a reference to its own part of `values`, so that object must outlive
 * the sheet. Switching tabs reads back the page just left, and accept() reads them all; both go
 * through ReadBack, which returns to the page whose check failed.
 */
#include "gui/prefs/PreferencesSheet.h"

#include "common/Prompt.h"
#include "gui/DialogButtons.h"
#include "gui/prefs/AdvancedPage.h"
#include "gui/prefs/ClientPage.h"
#include "gui/prefs/HostingPage.h"
#include "gui/prefs/SoundEventsPage.h"
#include "gui/prefs/SoundSysPage.h"
#include "gui/prefs/VoiceQualityPage.h"

#include <QTabWidget>
#include <QVBoxLayout>

namespace parlavox {

CPreferencesSheet::CPreferencesSheet(PreferencesValues& values, PreferencesServices services, QWidget* parent)
    : QDialog(parent), m_prompt(*services.prompt)
{
    setWindowTitle(tr("Preferences"));
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_tabs->setUsesScrollButtons(false); // every page's tab is seen at once
    m_general = new CGeneralPage(values.general, std::move(services.captureHotKey));
    m_hosting = new CHostingPage(values.hosting);
    m_client = new CClientPage(values.client);
    m_sound = new CSoundSysPage(values.sound, std::move(services.soundDevice), m_prompt);
    m_voice = new CVoiceQualityPage(values.voice);
    m_events =
        new CSoundEventsPage(values.events, services.chooseSoundFile ? std::move(services.chooseSoundFile)
                                                                     : SoundFileChooser(ChooseSoundFile));
    m_advanced = new CAdvancedPage(values.advanced, m_prompt, std::move(services.makeMixer));
    // Must keep the order of the addTab calls below, because OnPageChanged uses a tab index as an
    // index into this list.
    m_pages = {m_general, m_hosting, m_client, m_sound, m_voice, m_events, m_advanced};
    m_tabs->addTab(m_general, tr("General"));
    m_tabs->addTab(m_hosting, tr("Hosting"));
    m_tabs->addTab(m_client, tr("Client"));
    m_tabs->addTab(m_sound, tr("Sound system"));
    m_tabs->addTab(m_voice, tr("Voice quality"));
    m_tabs->addTab(m_events, tr("Events"));
    m_tabs->addTab(m_advanced, tr("Advanced"));
    layout->addWidget(m_tabs);
    AddOkCancelRow(this, layout, ButtonOrder::OkFirst, m_ok, m_cancel);
    // Connected after the tabs are added: the first addTab already emits currentChanged, and
    // m_currentIndex starts at 0 to match it.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) { OnPageChanged(index); });
}

CPreferencesSheet::~CPreferencesSheet() = default;

bool CPreferencesSheet::ReadBack(CPreferencesPage* page)
{
    std::string message;
    QWidget* field = nullptr;
    if (page->ReadBack(message, field)) {
        return true;
    }
    // setCurrentWidget emits currentChanged at once. The flag makes OnPageChanged ignore it, or
    // the page being left would be read back too; m_currentIndex is therefore set by hand.
    m_goingBack = true;
    m_tabs->setCurrentWidget(page);
    m_currentIndex = m_tabs->currentIndex();
    m_goingBack = false;
    m_prompt.ShowMessage(message, PromptIcon::Warning);
    if (field != nullptr) {
        field->setFocus();
        if (auto* edit = qobject_cast<QLineEdit*>(field)) {
            edit->selectAll();
        }
    }
    return false;
}

void CPreferencesSheet::OnPageChanged(int index)
{
    if (m_goingBack) {
        return;
    }
    // Going from tab 0 to tab 2 gives left = 0 and m_currentIndex = 2. The index is updated before
    // ReadBack, which sets it to 0 again when page 0 fails its check.
    const int left = m_currentIndex;
    m_currentIndex = index;
    if (left >= 0 && left < static_cast<int>(m_pages.size()) && left != index) {
        ReadBack(m_pages[static_cast<std::size_t>(left)]);
    }
}

void CPreferencesSheet::accept()
{
    // The page on show first, so that the user stays where he is when its check fails.
    auto* current = static_cast<CPreferencesPage*>(m_tabs->currentWidget());
    if (!ReadBack(current)) {
        return;
    }
    // Includes pages never opened and pages already read when left. The first failure returns
    // before QDialog::accept(), so the sheet stays open.
    for (CPreferencesPage* page : m_pages) {
        if (page != current && !ReadBack(page)) {
            return;
        }
    }
    QDialog::accept();
}

} // namespace parlavox
