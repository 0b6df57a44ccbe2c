#pragma once

#include <QDialog>

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace parlavox {

class IPrompt;

// Asks for one line of text: a new nickname, a channel's password.
class CInputDlg final : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kEmptyInputMessage = "Input cannot be empty";

    // `masked` shows the characters as dots (for a password).
    CInputDlg(IPrompt& prompt, const std::string& title, const std::string& promptText, bool masked,
              QWidget* parent = nullptr);

    // The text entered, as typed (not trimmed); valid after OK.
    const std::string& GetInput() const { return m_input; }

    QLineEdit* InputEdit() const { return m_edit; }
    QPushButton* OkButton() const { return m_ok; }

public slots:
    void accept() override;

private:
    IPrompt& m_prompt;
    QLabel* m_promptLabel = nullptr;
    QLineEdit* m_edit = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    std::string m_input;
};

} // namespace parlavox
