/*
 * Lays out a question with the kicked user's nickname, a spin box and an OK/Cancel row, and keeps
 * the chosen minutes once OK is pressed.
 */
#include "gui/KickBanDlg.h"

#include "gui/DialogButtons.h"
#include "gui/QtText.h"

#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

namespace parlavox {

CKickBanDlg::CKickBanDlg(const std::string& nickname, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Kick and ban"));
    auto* layout = new QVBoxLayout(this);
    auto* question =
        new QLabel(tr("Kick %1 and refuse the address for this many minutes:").arg(ToQt(nickname)), this);
    m_minutesBox = new QSpinBox(this);
    m_minutesBox->setRange(kMinMinutes, kMaxMinutes);
    m_minutesBox->setValue(kDefaultMinutes);
    m_minutesBox->setAccessibleName(tr("Ban minutes"));
    question->setBuddy(m_minutesBox);
    layout->addWidget(question);
    layout->addWidget(m_minutesBox);
    AddOkCancelRow(this, layout, ButtonOrder::CancelFirst, m_ok, m_cancel);
}

void CKickBanDlg::accept()
{
    m_minutesBox->interpretText(); // a number typed but not yet taken
    // Stored only on OK, so a dialog that was only cancelled keeps 60; setRange has already held
    // the value within 1 to 525600.
    m_minutes = m_minutesBox->value();
    QDialog::accept();
}

} // namespace parlavox
