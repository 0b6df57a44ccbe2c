/*
 * Moves the main window into the notification area and back. MinimizeToTray shows the icon first
 * and hides the window only afterwards, through the event loop; Restore, from the menu or an icon
 * activation, undoes both. The flag m_inTray links these steps, and the icon object keeps the
 * latest activation callback between calls.
 */
#include "app/SystemTray.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/CommandTable.h"
#include "gui/frame/CommandWindow.h"

namespace parlavox {

CQtTrayIcon::CQtTrayIcon() = default;
CQtTrayIcon::~CQtTrayIcon() = default;

bool CQtTrayIcon::IsAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool CQtTrayIcon::Show(const QIcon& icon, const QString& toolTip, QMenu* menu, std::function<void()> activated)
{
    if (!IsAvailable()) {
        return false;
    }
    // Made and connected once, so showing the icon again does not add a second connection. The
    // handler reads m_activated at the time of the click and so runs the callback of the latest
    // Show.
    if (!m_icon) {
        m_icon = std::make_unique<QSystemTrayIcon>();
        connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // A double click, or the single activation of a status-notifier desktop; the right
            // button opens the menu by itself.
            if ((reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) && m_activated) {
                m_activated();
            }
        });
    }
    m_activated = std::move(activated);
    m_icon->setIcon(icon);
    m_icon->setToolTip(toolTip);
    m_icon->setContextMenu(menu);
    m_icon->show();
    return true;
}

void CQtTrayIcon::Hide()
{
    if (m_icon) {
        m_icon->hide();
    }
}

bool CQtTrayIcon::IsShown() const
{
    return m_icon && m_icon->isVisible();
}

CSystemTray::CSystemTray(CCommandWindow& window, ITrayIcon& icon, std::function<void(const QString&)> announce)
    : m_window(window), m_icon(icon), m_announce(std::move(announce)), m_menu(std::make_unique<QMenu>())
{
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    m_restore = m_menu->addAction(tr("Restore"), this, &CSystemTray::Restore);
    m_menu->setDefaultAction(m_restore);
    m_menu->addSeparator();
    m_window.AddCommandsTo(m_menu.get(), CommandsAt(CommandPlace::Tray));
    m_window.TrackMenu(m_menu.get());
}

CSystemTray::~CSystemTray()
{
    // Runs while m_menu still exists: the icon is borrowed and was shown with that menu.
    Remove();
}

void CSystemTray::MinimizeToTray()
{
    if (m_inTray) {
        return;
    }
    // The tooltip is the window's title (at most 127 characters, as the notification area takes).
    const QString toolTip = m_window.windowTitle().left(127);
    // Asked before anything changes, so on failure m_inTray stays false and the window is not
    // hidden.
    if (!m_icon.IsAvailable() || !m_icon.Show(m_window.windowIcon(), toolTip, m_menu.get(), [this] { Restore(); })) {
        if (!m_saidNoTray) {
            m_saidNoTray = true;
            m_announce(tr(kNoTrayText));
        }
        return; // stays minimized on the task bar
    }
    m_inTray = true;
    // Hidden once the minimize has been handled to its end.
    QTimer::singleShot(0, &m_window, [this] {
        // Restore or Remove may have run before this queued step; the window must then stay as
        // they left it.
        if (m_inTray) {
            m_window.hide();
        }
    });
}

void CSystemTray::Restore()
{
    m_icon.Hide();
    // Cleared before the window is shown, so a hide still queued by MinimizeToTray does nothing.
    m_inTray = false;
    m_window.showNormal();
    m_window.raise();
    m_window.activateWindow();
}

void CSystemTray::Remove()
{
    m_icon.Hide();
    m_inTray = false;
}

} // namespace parlavox
