/*
 * Shows a ready-made text in a scrolling box with an OK row below it.
 */
#include "gui/IpAddressesDlg.h"

#include "gui/DialogButtons.h"
#include "gui/QtText.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace parlavox {

CIpAddressesDlg::CIpAddressesDlg(const std::string& adviceText, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("What is my IP-address?"));
    auto* layout = new QVBoxLayout(this);
    m_text = new QPlainTextEdit(ToQtLines(adviceText), this);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_text->setMinimumSize(520, 340);
    layout->addWidget(m_text);
    // The focus is moved off the text box, which would otherwise be first in line for it.
    AddOkRow(this, layout)->setFocus();
}

} // namespace parlavox
