/*
 * Asks for one line of text and lets the dialog be accepted only when there is some; the text is
 * copied out of the edit at that moment, so GetInput is empty until then.
 */
#include "gui/InputDlg.h"

#include "common/Prompt.h"
#include "gui/DialogButtons.h"
#include "gui/QtText.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace parlavox {

CInputDlg::CInputDlg(IPrompt& prompt, const std::string& title, const std::string& promptText, bool masked,
                     QWidget* parent)
    : QDialog(parent), m_prompt(prompt)
{
    setWindowTitle(ToQt(title));
    auto* layout = new QVBoxLayout(this);
    m_promptLabel = new QLabel(ToQt(promptText), this);
    m_edit = new QLineEdit(this);
    m_edit->setMinimumWidth(260);
    if (masked) {
        m_edit->setEchoMode(QLineEdit::Password);
    }
    m_promptLabel->setBuddy(m_edit);
    layout->addWidget(m_promptLabel);
    layout->addWidget(m_edit);
    AddOkCancelRow(this, layout, ButtonOrder::CancelFirst, m_ok, m_cancel);
}

void CInputDlg::accept()
{
    // Only a text of no characters is refused; a single space passes, since nothing is trimmed.
    if (m_edit->text().isEmpty()) {
        m_prompt.ShowMessage(kEmptyInputMessage);
        m_edit->setFocus();
        return;
    }
    m_input = FromQt(m_edit->text());
    QDialog::accept();
}

} // namespace parlavox
