// The main window in the notification area, through a stand-in for the desktop's icon (the
// offscreen platform has none): the menu's texts and actions under the window's command states,
// minimize-to-tray, start-minimized on the first show only, and a desktop without a tray.

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include "app/CommandTable.h"
#include "app/SystemTray.h"
#include "gui/WindowTestSupport.h"

using namespace parlavox;
using namespace parlavox::test;

namespace {

// The desktop's notification area as the window sees it.
class CFakeTrayIcon final : public ITrayIcon {
public:
    bool IsAvailable() const override { return available; }
    bool Show(const QIcon& icon, const QString& toolTip, QMenu* menu,
              std::function<void()> activated) override
    {
        shown = true;
        ++shows;
        lastIcon = icon;
        lastToolTip = toolTip;
        lastMenu = menu;
        doubleClick = std::move(activated);
        return true;
    }
    void Hide() override { shown = false; }
    bool IsShown() const override { return shown; }

    bool available = true;
    bool shown = false;
    int shows = 0;
    QIcon lastIcon;
    QString lastToolTip;
    QMenu* lastMenu = nullptr;
    std::function<void()> doubleClick;
};

// The menu's items as the desktop would show them (after the states are applied).
QStringList MenuTexts(QMenu& menu)
{
    emit menu.aboutToShow();
    QStringList texts;
    for (QAction* action : menu.actions()) {
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return texts;
}

QAction* ActionOf(QMenu& menu, const QString& plainText)
{
    for (QAction* action : menu.actions()) {
        if (PlainCommandText(action->text()) == plainText) {
            return action;
        }
    }
    return nullptr;
}

} // namespace

class TrayTest : public QObject {
    Q_OBJECT

    CFakeTrayIcon m_icon;
    std::unique_ptr<CWindowFixture> m_fixture;

    CMainDlg& Start(bool minimizeToTray, bool startMinimized = false)
    {
        m_fixture = std::make_unique<CWindowFixture>();
        m_fixture->trayIcon = &m_icon;
        m_fixture->PresetSettings().Set(setting::kMinimizeToTray, minimizeToTray);
        m_fixture->PresetSettings().Set(setting::kStartMinimized, startMinimized);
        CMainDlg& window = m_fixture->MakeWindow();
        window.show();
        QCoreApplication::processEvents();
        return window;
    }

private slots:
    void init() { m_icon = CFakeTrayIcon(); }
    void cleanup() { m_fixture.reset(); }

    // The menu: Restore (the default), Start hosting, Connect, Exit, relabelled by the states.
    void TheMenuTakesTheWindowsCommandStates()
    {
        CMainDlg& window = Start(true);
        QMenu& menu = *window.GetTray().GetMenu();
        QCOMPARE(MenuTexts(menu),
                 QStringList({"Restore", "-", "Start &hosting\tF3", "&Connect\tF2", "-", "E&xit\tAlt-F4"}));
        QCOMPARE(menu.defaultAction(), window.GetTray().GetRestoreAction());

        std::unique_ptr<CServerThread> server = StartTestServer("Tray");
        QVERIFY(server != nullptr);
        QVERIFY(m_fixture->ConnectTo(*server));
        window.GetSettings().Set(setting::kServerHostPort, 0);
        window.GetSettings().Set(setting::kServerSoundPort, 0);
        ActionOf(menu, QStringLiteral("Start hosting"))->trigger();
        QVERIFY(m_fixture->Controller().IsHosting());
        QCOMPARE(MenuTexts(menu),
                 QStringList({"Restore", "-", "Stop &hosting\tF3", "&Disconnect\tF2", "-", "E&xit\tAlt-F4"}));
        ActionOf(menu, QStringLiteral("Disconnect"))->trigger();
        QVERIFY(!m_fixture->Controller().IsConnected());
        ActionOf(menu, QStringLiteral("Stop hosting"))->trigger();
        QVERIFY(!m_fixture->Controller().IsHosting());
        QCOMPARE(MenuTexts(menu)[3], QStringLiteral("&Connect\tF2"));
    }

    // Minimizing puts the window into the tray (hidden, with the title as tooltip); a double
    // click restores it where it was and removes the icon; Exit from the tray stores the place
    // from before.
    void MinimizeToTrayAndBack()
    {
        CMainDlg& window = Start(true);
        window.setGeometry(100, 120, 400, 500);
        QCoreApplication::processEvents();
        const QRect before = window.geometry();
        window.showMinimized();
        QTRY_VERIFY(!window.isVisible());
        QVERIFY(m_icon.IsShown());
        QCOMPARE(m_icon.lastToolTip, window.windowTitle());
        QCOMPARE(m_icon.lastMenu, window.GetTray().GetMenu());
        QVERIFY(window.GetTray().IsInTray());
        window.setGeometry(0, 0, 160, 120); // what the system may do to a hidden window

        m_icon.doubleClick();
        QTRY_COMPARE(window.geometry(), before); // where it was
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
        QVERIFY(!m_icon.IsShown());
        QVERIFY(!window.GetTray().IsInTray());

        window.showMinimized();
        QTRY_VERIFY(!window.isVisible());
        ActionOf(*window.GetTray().GetMenu(), QStringLiteral("Exit"))->trigger();
        QVERIFY(!m_icon.IsShown());
        int32_t left = 0, top = 0, width = 0, height = 0;
        QVERIFY(m_fixture->StoredSettings()->GetWindowPlacement(left, top, width, height));
        QCOMPARE(QRect(left, top, width, height), before);
    }

    void ExitFromTheTrayEndsTheEventLoop_data()
    {
        QTest::addColumn<bool>("startMinimized");
        QTest::newRow("minimized into the tray") << false;
        QTest::newRow("started minimized") << true;
    }

    // Exit from the tray's menu ends the program's event loop, although no window is shown.
    void ExitFromTheTrayEndsTheEventLoop()
    {
        QFETCH(bool, startMinimized);
        CMainDlg& window = Start(true, startMinimized);
        if (!startMinimized) {
            window.showMinimized();
        }
        QTRY_VERIFY(window.GetTray().IsInTray() && !window.isVisible());
        QTimer::singleShot(0, &window, [&window] {
            ActionOf(*window.GetTray().GetMenu(), QStringLiteral("Exit"))->trigger();
        });
        QTimer guard; // the loop did not end by itself
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        guard.start(20000);
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!m_icon.IsShown());
    }

    // With minimize-to-tray off the window minimizes on the task bar and no icon shows.
    void MinimizeWithoutTheTray()
    {
        CMainDlg& window = Start(false);
        window.showMinimized();
        QVERIFY(WaitForQueuedEvents()); // what the change queued has been handled
        QVERIFY(window.isVisible());
        QVERIFY(window.isMinimized());
        QCOMPARE(m_icon.shows, 0);
    }

    // A desktop without a notification area: the window stays minimized where it can be found,
    // and the status bar says why, once.
    void ADesktopWithoutATrayNeverHidesTheWindow()
    {
        m_icon.available = false;
        CMainDlg& window = Start(true);
        window.showMinimized();
        QVERIFY(WaitForQueuedEvents()); // what the change queued has been handled
        QVERIFY(window.isVisible());
        QVERIFY(window.isMinimized());
        QCOMPARE(m_icon.shows, 0);
        QCOMPARE(window.statusBar()->currentMessage(), QString::fromLatin1(CSystemTray::kNoTrayText));
        window.statusBar()->clearMessage();
        window.showNormal();
        window.showMinimized();
        QVERIFY(WaitForQueuedEvents());                          // what the change queued has been handled
        QVERIFY(window.statusBar()->currentMessage().isEmpty()); // said once
    }

    // start-minimized: the first show minimizes (into the tray here); a Restore does not
    // minimize the window again.
    void StartMinimizedActsOnTheFirstShowOnly()
    {
        CMainDlg& window = Start(true, true);
        QTRY_VERIFY(window.GetTray().IsInTray());
        QTRY_VERIFY(!window.isVisible());
        m_icon.doubleClick();
        QTRY_VERIFY(window.isVisible());
        QVERIFY(WaitForQueuedEvents()); // what the change queued has been handled
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
        QVERIFY(!window.GetTray().IsInTray());

        // Without the tray it starts minimized on the task bar.
        CMainDlg& plain = Start(false, true);
        QTRY_VERIFY(plain.isMinimized());
        QVERIFY(plain.isVisible());
        plain.showNormal();
        QTRY_VERIFY(!plain.isMinimized());
        QVERIFY(WaitForQueuedEvents()); // what the change queued has been handled
        QVERIFY(!plain.isMinimized());
    }
};

QTEST_MAIN(TrayTest)
#include "TrayTest.moc"
