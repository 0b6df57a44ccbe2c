#pragma once

#include <QDialog>

#include <string>

class QLabel;
class QLineEdit;

namespace parlavox {

// The program's name and version, the credits of the codec and the sound layer, and the
// fingerprint of the key the server this computer hosts shows, in a field that can be selected
// and copied, so that its users can compare it by reading it aloud.
class CAboutBox final : public QDialog {
    Q_OBJECT
public:
    // `serverKey`: the fingerprint, or why there is none; empty: the line is left out.
    explicit CAboutBox(const std::string& serverKey = {}, QWidget* parent = nullptr);

    QLabel* ProductLabel() const { return m_product; }
    QLabel* VersionLabel() const { return m_version; }
    QLineEdit* ServerKeyField() const { return m_serverKey; } // null without the line

private:
    QLabel* m_product = nullptr;
    QLabel* m_version = nullptr;
    QLineEdit* m_serverKey = nullptr;
};

} // namespace parlavox
