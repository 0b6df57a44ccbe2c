/*
 * Lets the user pick online (0) or away (1) with a message. The constructor shows the current
 * status, clicks go through ChooseMode, and accept passes mode and text through ChooseStatus
 * before storing them. m_mode follows each click even if the dialog is then cancelled, so the
 * getters count only after OK.
 */
#include "gui/ChangeStatusDlg.h"

#include "gui/DialogButtons.h"
#include "gui/DialogTexts.h"
#include "gui/QtText.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

namespace parlavox {

CChangeStatusDlg::CChangeStatusDlg(int statusMode, const std::string& statusMessage, QWidget* parent)
    : QDialog(parent), m_mode(statusMode), m_message(statusMessage)
{
    setWindowTitle(tr("Change status"));
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(tr("New status"), this);
    auto* groupLayout = new QVBoxLayout(group);
    m_online = new QRadioButton(tr("On&line"), group);
    m_away = new QRadioButton(tr("&Away"), group);
    groupLayout->addWidget(m_online);
    groupLayout->addWidget(m_away);
    layout->addWidget(group);
    layout->addWidget(new QLabel(tr("Away message"), this));
    m_messageEdit = new QLineEdit(ToQt(statusMessage), this);
    m_messageEdit->setMinimumWidth(260);
    layout->addWidget(m_messageEdit);
    AddOkCancelRow(this, layout, ButtonOrder::CancelFirst, m_ok, m_cancel);

    // A mode other than 0 or 1 stays in m_mode, so OK without a click hands it to ChooseStatus
    // unchanged.
    if (statusMode == 0) {
        m_online->setChecked(true);
        m_messageEdit->setEnabled(false);
    } else if (statusMode == 1) {
        m_away->setChecked(true);
        m_messageEdit->setFocus();
    } else {
        // Neither ticked: the radio buttons of a group leave that state only when clicked.
        m_messageEdit->setEnabled(false);
    }
    // clicked, unlike toggled, does not fire for setChecked, so only the user's choice reaches
    // ChooseMode.
    connect(m_online, &QRadioButton::clicked, this, [this] { ChooseMode(0); });
    connect(m_away, &QRadioButton::clicked, this, [this] { ChooseMode(1); });
}

void CChangeStatusDlg::ChooseMode(int mode)
{
    m_mode = mode;
    m_messageEdit->setEnabled(mode == 1);
    if (mode == 1) {
        m_messageEdit->setFocus();
    }
}

void CChangeStatusDlg::accept()
{
    // Stored before QDialog::accept, which closes the dialog and emits accepted, so whoever reacts
    // reads the final values.
    const StatusChoice choice = ChooseStatus(m_mode, FromQt(m_messageEdit->text()));
    m_mode = choice.mode;
    m_message = choice.message;
    QDialog::accept();
}

} // namespace parlavox
