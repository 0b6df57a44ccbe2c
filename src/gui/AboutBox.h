#pragma once

#include <QDialog>

class QLabel;

namespace parlavox {

// The program's name and version, and the credits of the codec and the sound layer.
class CAboutBox final : public QDialog {
    Q_OBJECT
public:
    explicit CAboutBox(QWidget* parent = nullptr);

    QLabel* ProductLabel() const { return m_product; }
    QLabel* VersionLabel() const { return m_version; }

private:
    QLabel* m_product = nullptr;
    QLabel* m_version = nullptr;
};

} // namespace parlavox
