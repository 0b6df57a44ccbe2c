#pragma once

#include "gui/DialogTexts.h"

#include <QDialog>

class QLabel;
class QLineEdit;

namespace parlavox {

// Shows a user's properties as they were when the dialog opened.
class CUserInfoDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CUserInfoDlg(const UserInfoTexts& texts, QWidget* parent = nullptr);

    // The value shown after a caption ("User ID", "Packetloss", ...); empty for another caption.
    QString ValueOf(const QString& caption) const;

private:
    QLineEdit* m_address = nullptr;
    std::vector<std::pair<QString, QLabel*>> m_values;
};

} // namespace parlavox
