/*
 * Lets the user type a channel's name, topic and optional password, and hands them on only once
 * the name passes CheckChannelName. The constructor builds the form and filters the topic box's
 * keys, so that plain Enter there reaches accept(), the slot that tests and stores the input. A
 * refused name leaves the dialog open and the stored values as they were.
 */
#include "gui/ChannelDlg.h"

#include "common/Prompt.h"
#include "gui/DialogButtons.h"
#include "gui/FieldChecks.h"
#include "gui/QtText.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace parlavox {

CChannelDlg::CChannelDlg(IPrompt& prompt, const std::string& title, QWidget* parent)
    : QDialog(parent), m_prompt(prompt)
{
    setWindowTitle(ToQt(title));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_nameEdit = new QLineEdit(this);
    m_nameEdit->setMinimumWidth(260);
    m_topicEdit = new QPlainTextEdit(this);
    m_topicEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_topicEdit->setTabChangesFocus(true);
    m_topicEdit->installEventFilter(this);
    m_topicEdit->setFixedHeight(m_topicEdit->fontMetrics().lineSpacing() * 4 + 12);
    m_protectedBox = new QCheckBox(tr("Password protected"), this);
    m_passwordEdit = new QLineEdit(this);
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    // toggled fires only on a change, so the field must start disabled to match the box, which
    // starts unticked.
    m_passwordEdit->setEnabled(false);
    form->addRow(tr("Channel name"), m_nameEdit);
    form->addRow(tr("Topic"), m_topicEdit);
    form->addRow(QString(), m_protectedBox);
    form->addRow(tr("Password"), m_passwordEdit);
    layout->addLayout(form);
    AddOkCancelRow(this, layout, ButtonOrder::OkFirst, m_ok, m_cancel);
    connect(m_protectedBox, &QCheckBox::toggled, m_passwordEdit, &QLineEdit::setEnabled);
}

bool CChannelDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_topicEdit && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & Qt::ShiftModifier) == 0) {
            accept();
            // True swallows the key, so that no line break is added to the topic, even when
            // accept() refuses the name.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CChannelDlg::accept()
{
    const std::string name = FromQt(m_nameEdit->text());
    if (const std::optional<std::string> refusal = CheckChannelName(name)) {
        m_prompt.ShowMessage(*refusal);
        m_nameEdit->setFocus();
        return;
    }
    m_name = name;
    m_topic = FromQt(m_topicEdit->toPlainText());
    // Unticking the box only disables the field and leaves its text there, so the box decides
    // here.
    m_password = m_protectedBox->isChecked() ? FromQt(m_passwordEdit->text()) : std::string();
    QDialog::accept();
}

} // namespace parlavox
