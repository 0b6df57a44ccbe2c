/*
 * Shows a channel's details from values handed in when the dialog is made; it keeps no link to the
 * channel, so later changes do not appear. Name and topic go into edit fields passed through
 * MakeReadOnlyField, operators and protection into labels.
 */
#include "gui/ChannelInfoDlg.h"

#include "gui/DialogButtons.h"
#include "gui/QtText.h"
#include "gui/ReadOnlyField.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace parlavox {

CChannelInfoDlg::CChannelInfoDlg(const std::string& name, const std::string& topic, bool isProtected,
                                 const std::string& operators, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Channel information"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_nameEdit = new QLineEdit(ToQt(name), this);
    MakeReadOnlyField(*m_nameEdit);
    m_nameEdit->setMinimumWidth(260);
    m_topicEdit = new QPlainTextEdit(ToQt(topic), this);
    MakeReadOnlyField(*m_topicEdit);
    // Four text lines plus 12 pixels: a line spacing of 16 gives 4 * 16 + 12 = 76.
    m_topicEdit->setFixedHeight(m_topicEdit->fontMetrics().lineSpacing() * 4 + 12);
    m_operatorsLabel = new QLabel(ToQt(operators), this);
    m_operatorsLabel->setWordWrap(true);
    m_operatorsLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // By default a QLabel guesses the format, so nicknames holding tags could be drawn as rich
    // text.
    m_operatorsLabel->setTextFormat(Qt::PlainText);
    m_protectedLabel = new QLabel(isProtected ? tr("Yes") : tr("No"), this);
    form->addRow(tr("Channel name"), m_nameEdit);
    form->addRow(tr("Topic"), m_topicEdit);
    form->addRow(tr("Operators"), m_operatorsLabel);
    form->addRow(tr("Password protected"), m_protectedLabel);
    layout->addLayout(form);
    AddOkRow(this, layout);
}

} // namespace parlavox
