/*
 * Turns the program's messages and questions into modal dialogs. A message from another thread is
 * handed to the application's thread as a queued call, while a question runs at once and blocks
 * until its answer can be returned.
 */
#include "gui/MessageBoxPrompt.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include "gui/ProgramTitle.h"
#include "gui/ServerKeyDlg.h"

namespace parlavox {

namespace {

void ShowBox(QWidget* parent, const QString& text, PromptIcon icon)
{
    const QMessageBox::Icon boxIcon = icon == PromptIcon::Error     ? QMessageBox::Critical
                                      : icon == PromptIcon::Warning ? QMessageBox::Warning
                                                                    : QMessageBox::Information;
    QMessageBox box(boxIcon, QString::fromLatin1(kProgramTitle), text, QMessageBox::Ok, parent);
    box.exec();
}

} // namespace

void CMessageBoxPrompt::ShowMessage(const std::string& text, PromptIcon icon)
{
    // Converted before any queuing, so the queued call holds its own text and not a reference to
    // the caller's string.
    const QString message = QString::fromLocal8Bit(text);
    QCoreApplication* application = QCoreApplication::instance();
    if (application != nullptr && QThread::currentThread() != application->thread()) {
        // The window may be gone by the time the queued box opens; the QPointer then gives null
        // and the box has no parent.
        QPointer<QWidget> parent = m_parent;
        QMetaObject::invokeMethod(
            application, [parent, message, icon] { ShowBox(parent.data(), message, icon); },
            Qt::QueuedConnection);
        return;
    }
    ShowBox(m_parent.data(), message, icon);
}

bool CMessageBoxPrompt::AskYesNo(const std::string& text)
{
    // Yes is the default button, so Enter accepts; Escape or closing the box counts as No.
    const QMessageBox::StandardButton answer = QMessageBox::question(
        m_parent.data(), QString::fromLatin1(kProgramTitle), QString::fromLocal8Bit(text),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    return answer == QMessageBox::Yes;
}

bool CMessageBoxPrompt::AskTrustServerKey(const ServerKeyQuestion& question)
{
    CServerKeyDlg dialog(question, m_parent.data());
    return dialog.exec() == QDialog::Accepted;
}

} // namespace parlavox
