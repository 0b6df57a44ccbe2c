/*
 * Declares a dialog that gets its texts in the constructor and hands out its two widgets.
 */
#pragma once

#include <QDialog>

#include <string>

class QLabel;
class QPlainTextEdit;

namespace parlavox {

// Shows another user's status mode and status message.
class CUserStatusDlg final : public QDialog {
    Q_OBJECT
public:
    CUserStatusDlg(const std::string& nickname, int statusMode, const std::string& statusMessage,
                   QWidget* parent = nullptr);

    // Both widgets belong to the dialog, so these pointers must not be used after it is destroyed.
    QLabel* StatusLabel() const { return m_status; }
    QPlainTextEdit* MessageEdit() const { return m_message; }

private:
    QLabel* m_status = nullptr;
    QPlainTextEdit* m_message = nullptr;
};

} // namespace parlavox
