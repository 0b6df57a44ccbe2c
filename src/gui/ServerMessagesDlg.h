#pragma once

#include <QDialog>

#include <string>

class QPlainTextEdit;

namespace parlavox {

// "Server messages": what the servers said about themselves (their welcome) during this run of
// the program, oldest first, so that a line the status bar showed only briefly can be read
// again. Not modal: it stays open beside the main window and takes each new line as it comes.
//
// Thread contract: the user-interface thread only.
class CServerMessagesDlg final : public QDialog {
    Q_OBJECT
public:
    // The newest lines kept; older ones go.
    static constexpr int kMaxLines = 500;

    explicit CServerMessagesDlg(QWidget* parent = nullptr);

    // A line from the server `serverName` (empty when it gave none).
    void AddMessage(const std::string& serverName, const std::string& text);

    QPlainTextEdit* TextEdit() const { return m_text; }

private:
    QPlainTextEdit* m_text = nullptr;
};

} // namespace parlavox
