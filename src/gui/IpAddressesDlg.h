#pragma once

#include <QDialog>

#include <string>

class QPlainTextEdit;

namespace parlavox {

// "What is my IP-address?": this computer's addresses and who can reach each of them.
class CIpAddressesDlg final : public QDialog {
    Q_OBJECT
public:
    // `adviceText`: BuildAdviceText of the addresses, built when the dialog opens.
    explicit CIpAddressesDlg(const std::string& adviceText, QWidget* parent = nullptr);

    QPlainTextEdit* TextEdit() const { return m_text; }

private:
    QPlainTextEdit* m_text = nullptr;
};

} // namespace parlavox
