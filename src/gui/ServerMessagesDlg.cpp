/*
 * Collects the servers' lines in a read-only text box. Close only hides the dialog, so its text
 * stays and lines added while it is hidden are there when it is shown again.
 */
#include "gui/ServerMessagesDlg.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "gui/DialogButtons.h"
#include "gui/QtText.h"

namespace parlavox {

CServerMessagesDlg::CServerMessagesDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Server messages"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setMaximumBlockCount(kMaxLines); // a server that keeps talking does not fill memory
    m_text->setPlaceholderText(tr("No server has sent a message yet."));
    m_text->setMinimumSize(480, 240);
    layout->addWidget(m_text);
    QPushButton* close = nullptr;
    layout->addLayout(MakeButtonRow(this, {{&close, tr("Close"), true}}));
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
}

void CServerMessagesDlg::AddMessage(const std::string& serverName, const std::string& text)
{
    // "Lobby" with "Hi" gives "Lobby: Hi"; an empty name gives just "Hi", without a stray colon.
    const QString from = serverName.empty() ? QString() : ToQt(serverName) + QStringLiteral(": ");
    // Text with line breaks makes several blocks, and each counts towards kMaxLines.
    m_text->appendPlainText(from + ToQt(text));
}

} // namespace parlavox
