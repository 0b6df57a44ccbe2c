#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QPushButton;
class QSlider;

namespace parlavox {

// Sets a user's volume (0 to 255), heard while the slider moves.
class CUserVolumeDlg final : public QDialog {
    Q_OBJECT
public:
    // `apply` is called with every new position at once. It names the user by id, never by a
    // kept record, so that a user who left meanwhile is simply not found.
    CUserVolumeDlg(const std::string& nickname, int volume, std::function<void(int)> apply,
                   QWidget* parent = nullptr);

    // The slider's position after OK; after Cancel the volume the dialog was given.
    int GetVolume() const { return m_volume; }

    QSlider* Slider() const { return m_slider; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }

public slots:
    void accept() override;

private:
    void OnPosition(int position);

    std::function<void(int)> m_apply;
    QSlider* m_slider = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    int m_volume;
    int m_lastShown = -1;
};

} // namespace parlavox
