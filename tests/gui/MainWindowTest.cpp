// The main window as a person meets it: its menus, toolbar and controls.

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>

#include "app/MainDlg.h"
#include "gui/CommandIds.h"

using namespace parlavox;

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void MenusHoldTheirItemsInOrder();
};

void MainWindowTest::MenusHoldTheirItemsInOrder()
{
    CMainDlg window;
    const QList<QAction*> menus = window.menuBar()->actions();
    QCOMPARE(menus.size(), 5);
    QCOMPARE(menus[0]->text(), QStringLiteral("&File"));
    QCOMPARE(menus[2]->menu(), window.GetUsersMenu());
    QCOMPARE(menus[3]->menu(), window.GetChannelsMenu());
    QStringList file;
    for (QAction* action : menus[0]->menu()->actions()) {
        file << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    QCOMPARE(file, QStringList({"Host &Manager\tF8", "-", "Start &hosting\tF3", "&Connect\tF2", "-",
                                "&Preferences\tF4", "-", "E&xit\tAlt-F4"}));
    QCOMPARE(window.windowTitle(), QStringLiteral("Parlavox v. 2.1"));
}

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
