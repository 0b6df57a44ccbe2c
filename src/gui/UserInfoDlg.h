#pragma once

#include "gui/DialogTexts.h"

#include <QDialog>
#include <QTimer>

#include <functional>

class QLabel;
class QLineEdit;

namespace parlavox {

// What the user information shows live: the user's properties and his voice's path.
struct LiveUserInfo {
    UserInfoTexts info;
    PathTexts path;
};

// Shows a user's properties, and how his voice reaches me (path, round trip, loss and lateness
// of the last 10 s, jitter, playback depth). With a reader (Follow) every value is read again
// each second while the dialog is open.
class CUserInfoDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CUserInfoDlg(const UserInfoTexts& texts, const PathTexts& path = MakePathTexts(std::nullopt),
                          QWidget* parent = nullptr);

    // Reads the values each second from now on (nothing: the values stay as they are, the
    // session has gone). The reader runs on the user-interface thread.
    void Follow(std::function<std::optional<LiveUserInfo>()> read);
    // The period of the refresh.
    static constexpr int kRefreshMs = 1000;

    // The value shown after a caption ("User ID", "Packetloss", "Path", ...); empty for another
    // caption.
    QString ValueOf(const QString& caption) const;
    // Reads the values once now, as the timer does.
    void Refresh();

private:
    void Show(const UserInfoTexts& texts, const PathTexts& path);

    QLineEdit* m_address = nullptr;
    std::vector<std::pair<QString, QLabel*>> m_values;
    std::function<std::optional<LiveUserInfo>()> m_read;
    QTimer m_refresh;
};

} // namespace parlavox
