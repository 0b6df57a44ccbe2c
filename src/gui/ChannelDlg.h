#pragma once

#include <QDialog>

#include <string>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace parlavox {

class IPrompt;

// Asks for a new channel's name, topic and (when ticked) password.
class CChannelDlg final : public QDialog {
    Q_OBJECT
public:
    CChannelDlg(IPrompt& prompt, const std::string& title, QWidget* parent = nullptr);

    // Valid after OK. The password is empty unless "Password protected" was ticked.
    const std::string& GetName() const { return m_name; }
    const std::string& GetTopic() const { return m_topic; }
    const std::string& GetPassword() const { return m_password; }

    QLineEdit* NameEdit() const { return m_nameEdit; }
    QPlainTextEdit* TopicEdit() const { return m_topicEdit; }
    QCheckBox* ProtectedBox() const { return m_protectedBox; }
    QLineEdit* PasswordEdit() const { return m_passwordEdit; }
    QPushButton* OkButton() const { return m_ok; }

public slots:
    void accept() override;

protected:
    // Enter in the topic box presses OK, as in every other field; Shift+Enter starts a new line.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    IPrompt& m_prompt;
    QLineEdit* m_nameEdit = nullptr;
    QPlainTextEdit* m_topicEdit = nullptr;
    QCheckBox* m_protectedBox = nullptr;
    QLineEdit* m_passwordEdit = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    std::string m_name;
    std::string m_topic;
    std::string m_password;
};

} // namespace parlavox
