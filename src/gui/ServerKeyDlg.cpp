/*
 * Builds the dialog that asks whether to go on with a server whose key has changed or that no
 * longer encrypts. The question's downgrade flag picks the title, whether a second key is shown
 * and the wording of the accepting button. The answer leaves only as the dialog's accept or reject
 * result; nothing is stored here.
 */
#include "gui/ServerKeyDlg.h"

#include "common/Prompt.h"
#include "gui/DialogButtons.h"
#include "gui/QtText.h"
#include "gui/ReadOnlyField.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

namespace parlavox {

namespace {

// A fingerprint in a box that can be selected but not changed, wide enough for all of it.
QLineEdit* MakeKeyField(const std::string& fingerprint, QWidget* parent)
{
    auto* field = new QLineEdit(ToQt(fingerprint), parent);
    MakeReadOnlyField(*field);
    field->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Measured after the fixed font is set, because the width depends on the font; the extra 16
    // pixels leave room around the text.
    field->setMinimumWidth(QFontMetrics(field->font()).horizontalAdvance(field->text()) + 16);
    field->setCursorPosition(0);
    return field;
}

} // namespace

CServerKeyDlg::CServerKeyDlg(const ServerKeyQuestion& question, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(question.downgrade ? tr("No encryption") : tr("Server key changed"));
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(this);
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(size, size));
    icon->setAlignment(Qt::AlignTop);
    top->addWidget(icon);
    auto* warning = new QLabel(ToQt(question.text), this);
    // Plain text, so that markup in the message shows as typed; a label would otherwise detect and
    // render it.
    warning->setTextFormat(Qt::PlainText);
    warning->setWordWrap(true);
    warning->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(warning, 1);
    layout->addLayout(top);

    auto* form = new QFormLayout;
    m_pinned = MakeKeyField(question.pinned, this);
    form->addRow(tr("Key known before:"), m_pinned);
    // A downgrade has no new key to show, so m_offered stays null and OfferedField must be checked
    // before use.
    if (!question.downgrade) {
        m_offered = MakeKeyField(question.offered, this);
        form->addRow(tr("Key shown now:"), m_offered);
    }
    layout->addLayout(form);
    auto* ask = new QLabel(ToQt(IPrompt::TrustServerKeyQuestion(question)), this);
    ask->setTextFormat(Qt::PlainText);
    layout->addWidget(ask);

    layout->addLayout(MakeButtonRow(
        this, {{&m_trust, question.downgrade ? tr("Connect &without encryption") : tr("&Trust the new key")},
               {&m_refuse, tr("&Refuse"), true}}));
    connect(m_trust, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_refuse, &QPushButton::clicked, this, &QDialog::reject);
    // With the focus here a stray Space refuses too.
    m_refuse->setFocus();
}

} // namespace parlavox
