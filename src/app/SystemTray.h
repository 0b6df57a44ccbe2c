#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace parlavox {

class CCommandWindow;

// The icon in the desktop's notification area, as the window uses it: a seam, so that tests
// (the offscreen platform has no notification area) can stand in for the desktop's.
// Thread contract: the user-interface thread.
class ITrayIcon {
public:
    virtual ~ITrayIcon() = default;
    // Whether the desktop shows such icons now.
    virtual bool IsAvailable() const = 0;
    // Shows the icon with its tooltip and menu (not owned; it outlives the icon); a double
    // click (or the desktop's activation) calls `activated`. False when it cannot be shown.
    virtual bool Show(const QIcon& icon, const QString& toolTip, QMenu* menu, std::function<void()> activated) = 0;
    virtual void Hide() = 0;
    virtual bool IsShown() const = 0;
};

// ITrayIcon on QSystemTrayIcon (the StatusNotifierItem or the XEmbed system tray of the desktop).
class CQtTrayIcon final : public QObject, public ITrayIcon {
    Q_OBJECT
public:
    CQtTrayIcon();
    ~CQtTrayIcon() override;
    bool IsAvailable() const override;
    bool Show(const QIcon& icon, const QString& toolTip, QMenu* menu, std::function<void()> activated) override;
    void Hide() override;
    bool IsShown() const override;

private:
    std::unique_ptr<QSystemTrayIcon> m_icon; // made at the first Show
    std::function<void()> m_activated;
};

// The main window in the notification area: with `minimize-to-tray` on, minimizing hides the
// window and shows the icon, whose menu is "Restore" (the default, also a double click), then
// the window's own commands that the command table places in the tray ("Start hosting",
// "Connect", "Exit"), under the window's command states (so they read "Stop hosting" and
// "Disconnect" as in the File menu). Where the desktop has no notification
// area the window is never hidden without a way back: it stays minimized on the task bar and
// the status bar says why, once.
//
// Thread contract: the user-interface thread only.
class CSystemTray final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kNoTrayText =
        "The desktop has no notification area: the window is minimized instead of put in the tray";

    // `window` gives the commands and is hidden and restored; `icon` is the desktop's icon
    // (tests give a stand-in); `announce` shows a text in the status bar. Nothing is owned.
    CSystemTray(CCommandWindow& window, ITrayIcon& icon, std::function<void(const QString&)> announce);
    ~CSystemTray() override;

    // The window was minimized with `minimize-to-tray` on: into the tray, or said why not.
    void MinimizeToTray();
    // "Restore": the icon goes, the window shows as it was before the minimize.
    void Restore();
    // The closing: the icon goes (the window is not shown again).
    void Remove();
    bool IsInTray() const { return m_inTray; }
    QMenu* GetMenu() const { return m_menu.get(); }
    QAction* GetRestoreAction() const { return m_restore; }

private:
    CCommandWindow& m_window;
    ITrayIcon& m_icon;
    std::function<void(const QString&)> m_announce;
    std::unique_ptr<QMenu> m_menu;
    QAction* m_restore = nullptr; // owned by m_menu
    bool m_inTray = false;
    bool m_saidNoTray = false;
};

} // namespace parlavox
