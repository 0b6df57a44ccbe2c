/*
 * Builds a dialog with another user's status mode, turned into words by StatusModeText, and his
 * status message. Both are taken once in the constructor and are not refreshed while the dialog is
 * open.
 */
#include "gui/UserStatusDlg.h"

#include "gui/DialogButtons.h"
#include "gui/DialogTexts.h"
#include "gui/QtText.h"
#include "gui/ReadOnlyField.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace parlavox {

CUserStatusDlg::CUserStatusDlg(const std::string& nickname, int statusMode, const std::string& statusMessage,
                               QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Status for %1").arg(ToQt(nickname)));
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(tr("User status"), this);
    auto* form = new QFormLayout(group);
    m_status = new QLabel(ToQt(StatusModeText(statusMode)), group);
    m_message = new QPlainTextEdit(ToQt(statusMessage), group);
    MakeReadOnlyField(*m_message);
    m_message->setMinimumWidth(260);
    // Four lines of the box's own font plus 12 pixels: a line spacing of 15 gives 4 * 15 + 12 =
    // 72. A longer message scrolls.
    m_message->setFixedHeight(m_message->fontMetrics().lineSpacing() * 4 + 12);
    form->addRow(tr("Current status"), m_status);
    form->addRow(tr("Status message"), m_message);
    layout->addWidget(group);
    AddOkRow(this, layout);
}

} // namespace parlavox
