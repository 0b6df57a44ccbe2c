#pragma once

#include <QDialog>

#include <string>

class QPushButton;
class QSpinBox;

namespace parlavox {

// Asks for how long a kicked user's address is refused, in minutes.
class CKickBanDlg final : public QDialog {
    Q_OBJECT
public:
    // The server counts a longer ban as a year; a shorter one would be no ban at all.
    static constexpr int kMinMinutes = 1;
    static constexpr int kMaxMinutes = 525600;
    static constexpr int kDefaultMinutes = 60;

    explicit CKickBanDlg(const std::string& nickname, QWidget* parent = nullptr);

    // Valid after OK.
    int GetMinutes() const { return m_minutes; }

    QSpinBox* MinutesBox() const { return m_minutesBox; }
    QPushButton* OkButton() const { return m_ok; }

public slots:
    void accept() override;

private:
    QSpinBox* m_minutesBox = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    int m_minutes = kDefaultMinutes;
};

} // namespace parlavox
