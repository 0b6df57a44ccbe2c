/*
 * Edits the nickname, transmission mode and tray options, and records a key combination from key
 * presses. A press in CHotKeyField goes through the capture function to onCaptured, which the page
 * sets to store the result in m_values.hotKey and refresh the display. The combination thus
 * reaches the values at once, while the other settings wait for Read.
 */
#include "gui/prefs/GeneralPage.h"

#include "gui/QtText.h"
#include "hotkey/KeyNames.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace parlavox {

CHotKeyField::CHotKeyField(HotKeyCapture capture, QWidget* parent) : QLineEdit(parent), m_capture(std::move(capture))
{
    // Keeps paste and drop from altering the text; key presses bypass QLineEdit's own handling
    // anyway.
    setReadOnly(true);
}

void CHotKeyField::keyPressEvent(QKeyEvent* event)
{
    if (m_capture && onCaptured) {
        onCaptured(m_capture(*event));
    }
    // Accepted even when nothing was captured, so that the key does not travel on to a parent
    // widget, where Escape, for instance, would close a QDialog.
    event->accept();
}

void CHotKeyField::keyReleaseEvent(QKeyEvent* event)
{
    event->accept();
}

CGeneralPage::CGeneralPage(GeneralValues& values, HotKeyCapture capture, QWidget* parent)
    : CPreferencesPage(parent), m_values(values)
{
    auto* layout = new QVBoxLayout(this);

    auto* user = new QGroupBox(tr("User settings"), this);
    auto* userForm = new QFormLayout(user);
    m_nickname = new QLineEdit(user);
    userForm->addRow(tr("Nickname"), m_nickname);
    layout->addWidget(user);

    auto* mode = new QGroupBox(tr("Speech transmission mode"), this);
    auto* modeForm = new QFormLayout(mode);
    m_pushToTalk = new QCheckBox(tr("Push to talk"), mode);
    modeForm->addRow(m_pushToTalk);
    m_keyField = new CHotKeyField(std::move(capture), mode);
    modeForm->addRow(tr("Key combination"), m_keyField);
    m_noCombination = new QLabel(tr(kNoCombinationText), mode);
    m_noCombination->setWordWrap(true);
    m_noCombination->setObjectName(QStringLiteral("noCombination"));
    modeForm->addRow(m_noCombination);
    m_voiceActivated = new QCheckBox(tr("Voice activated"), mode);
    modeForm->addRow(m_voiceActivated);
    layout->addWidget(mode);

    auto* additional = new QGroupBox(tr("Additional settings"), this);
    auto* additionalLayout = new QVBoxLayout(additional);
    m_minimizeToTray = new QCheckBox(tr("Minimize to tray"), additional);
    m_startMinimized = new QCheckBox(tr("Start minimized"), additional);
    additionalLayout->addWidget(m_minimizeToTray);
    additionalLayout->addWidget(m_startMinimized);
    layout->addWidget(additional);
    layout->addStretch(1);

    // Not sent for setChecked, so Fill applies the rule itself.
    connect(m_pushToTalk, &QCheckBox::clicked, this, [this] { ApplyPushToTalkRule(); });
    m_keyField->onCaptured = [this](const HotKey& hotKey) {
        m_values.hotKey = hotKey;
        ShowCombination();
    };
}

void CGeneralPage::Fill()
{
    m_nickname->setText(ToQt(m_values.nickname));
    m_pushToTalk->setChecked(m_values.pushToTalk);
    m_voiceActivated->setChecked(m_values.voiceActivated);
    m_minimizeToTray->setChecked(m_values.minimizeToTray);
    m_startMinimized->setChecked(m_values.startMinimized);
    ShowCombination();
    ApplyPushToTalkRule();
}

// Nothing here can be refused, so the message and field stay untouched. The combination is not
// read because onCaptured has already stored it.
bool CGeneralPage::Read(std::string&, QWidget*&)
{
    m_values.nickname = FromQt(m_nickname->text());
    m_values.pushToTalk = m_pushToTalk->isChecked();
    m_values.voiceActivated = m_voiceActivated->isChecked();
    m_values.minimizeToTray = m_minimizeToTray->isChecked();
    m_values.startMinimized = m_startMinimized->isChecked();
    return true;
}

// Goes by the check box and not by m_values.pushToTalk, which keeps its old value until Read.
void CGeneralPage::ApplyPushToTalkRule()
{
    m_keyField->setEnabled(m_pushToTalk->isChecked());
    ShowCombination();
}

void CGeneralPage::ShowCombination()
{
    m_keyField->setText(ToQt(GetCombinationText(m_values.hotKey)));
    // The hint needs both conditions: clearing the box hides it even without a combination, and so
    // does capturing a combination that is not empty.
    m_noCombination->setVisible(m_pushToTalk->isChecked() && m_values.hotKey.IsEmpty());
}

} // namespace parlavox
