#pragma once

#include <QDialog>

#include <string>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace parlavox {

// Shows a channel's name, topic, operators and whether it is password protected.
class CChannelInfoDlg final : public QDialog {
    Q_OBJECT
public:
    // `operators`: the nicknames already joined (JoinOperatorNicknames).
    CChannelInfoDlg(const std::string& name, const std::string& topic, bool isProtected,
                    const std::string& operators, QWidget* parent = nullptr);

    QLineEdit* NameEdit() const { return m_nameEdit; }
    QPlainTextEdit* TopicEdit() const { return m_topicEdit; }
    QLabel* OperatorsLabel() const { return m_operatorsLabel; }
    QLabel* ProtectedLabel() const { return m_protectedLabel; }

private:
    QLineEdit* m_nameEdit = nullptr;
    QPlainTextEdit* m_topicEdit = nullptr;
    QLabel* m_operatorsLabel = nullptr;
    QLabel* m_protectedLabel = nullptr;
};

} // namespace parlavox
