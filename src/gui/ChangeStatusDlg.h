#pragma once

#include <QDialog>

#include <string>

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace parlavox {

// Chooses this user's status: Online, or Away with a message.
class CChangeStatusDlg final : public QDialog {
    Q_OBJECT
public:
    CChangeStatusDlg(int statusMode, const std::string& statusMessage, QWidget* parent = nullptr);

    // Valid after OK; going Online empties the message.
    int GetStatusMode() const { return m_mode; }
    const std::string& GetStatusMessage() const { return m_message; }

    QRadioButton* OnlineButton() const { return m_online; }
    QRadioButton* AwayButton() const { return m_away; }
    QLineEdit* MessageEdit() const { return m_messageEdit; }
    QPushButton* OkButton() const { return m_ok; }

public slots:
    void accept() override;

private:
    void ChooseMode(int mode);

    QRadioButton* m_online = nullptr;
    QRadioButton* m_away = nullptr;
    QLineEdit* m_messageEdit = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    int m_mode;
    std::string m_message;
};

} // namespace parlavox
