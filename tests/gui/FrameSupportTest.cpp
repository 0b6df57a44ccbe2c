// The dialog frame support: commands with rules, menus refreshed before they open, prompts in
// the status bar, the sliders and the drawn pictures.

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

#include "gui/CommandIds.h"
#include "gui/Pictures.h"
#include "gui/frame/CommandWindow.h"

using namespace parlavox;

class FrameSupportTest : public QObject {
    Q_OBJECT
private slots:
    void MenuStatesAreAskedJustBeforeTheMenuOpens();
    void ToolbarButtonShowsPressedWhileTheMenuItemHasNoCheck();
    void DisabledCommandDoesNotRunThroughAnyPath();
    void HighlightedItemShowsItsPromptAndThePaneTextReturns();
    void PlainTextDropsMnemonicsAndAccelerator_data();
    void PlainTextDropsMnemonicsAndAccelerator();
    void PicturesAreDistinctAndDrawnAtTheirPixelRatio();
};

void FrameSupportTest::MenuStatesAreAskedJustBeforeTheMenuOpens()
{
    CCommandWindow window;
    bool on = false;
    int asked = 0;
    window.AddCommand(ID_CONNECT, QStringLiteral("&Connect\tF2"), [&] {
        ++asked;
        CommandState state;
        state.enabled = on;
        state.text = on ? "&Disconnect\tF2" : "&Connect\tF2";
        return state;
    }, [] {});
    QMenu* menu = window.menuBar()->addMenu(QStringLiteral("&File"));
    menu->addAction(window.FindCommand(ID_CONNECT));
    window.TrackMenu(menu);
    window.UpdateCommandStates();
    QVERIFY(!window.FindCommand(ID_CONNECT)->isEnabled());

    on = true; // nobody refreshed: the menu's opening must
    const int before = asked;
    QMetaObject::invokeMethod(menu, "aboutToShow");
    QVERIFY(asked > before);
    QVERIFY(window.FindCommand(ID_CONNECT)->isEnabled());
    QCOMPARE(window.FindCommand(ID_CONNECT)->text(), QStringLiteral("&Disconnect\tF2"));
}

void FrameSupportTest::ToolbarButtonShowsPressedWhileTheMenuItemHasNoCheck()
{
    CCommandWindow window;
    bool hosting = false;
    window.AddCommand(ID_HOSTING, QStringLiteral("Start &hosting \tF3"), [&] {
        CommandState state;
        state.pressed = hosting;
        state.text = hosting ? "Stop &hosting\tF3" : "Start &hosting\tF3";
        return state;
    }, [&] { hosting = !hosting; });
    QVERIFY(window.CreateBars(true, true, {ID_HOSTING}));
    QAction* button = window.FindToolBarAction(ID_HOSTING);
    QVERIFY(button != nullptr);
    QCOMPARE(button->toolTip(), QStringLiteral("Host a session"));
    QVERIFY(!button->isChecked());

    button->trigger();
    QVERIFY(hosting);
    QVERIFY(button->isChecked());
    QCOMPARE(button->text(), QStringLiteral("Stop hosting"));
    QVERIFY(!window.FindCommand(ID_HOSTING)->isChecked());
    QCOMPARE(window.FindCommand(ID_HOSTING)->text(), QStringLiteral("Stop &hosting\tF3"));

    button->trigger();
    QVERIFY(!hosting);
    QVERIFY(!button->isChecked());
}

void FrameSupportTest::DisabledCommandDoesNotRunThroughAnyPath()
{
    CCommandWindow window;
    bool enabled = false;
    int runs = 0;
    window.AddCommand(ID_KICK, QStringLiteral("&Kick"), [&] {
        CommandState state;
        state.enabled = enabled;
        return state;
    }, [&] { ++runs; });
    window.UpdateCommandStates();
    QVERIFY(!window.RunCommand(ID_KICK));
    enabled = true; // the action still looks disabled, but the rule decides at the moment
    QVERIFY(window.RunCommand(ID_KICK));
    enabled = false;
    window.UpdateCommandStates();
    window.FindCommand(ID_KICK)->trigger();
    QCOMPARE(runs, 1);
    QVERIFY(!window.RunCommand(12345));
}

void FrameSupportTest::HighlightedItemShowsItsPromptAndThePaneTextReturns()
{
    CCommandWindow window;
    window.AddCommand(ID_CONNECT, QStringLiteral("&Connect\tF2"), [] { return CommandState{}; }, [] {});
    QMenu* menu = window.menuBar()->addMenu(QStringLiteral("&File"));
    menu->addAction(window.FindCommand(ID_CONNECT));
    window.TrackMenu(menu);
    window.CreateBars(true, true, {});
    window.SetPaneText(QStringLiteral("RX: 1.50KB TX: 0.25KB"));
    QCOMPARE(window.GetShownStatusText(), QStringLiteral("RX: 1.50KB TX: 0.25KB"));

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    menu->popup(window.mapToGlobal(QPoint(10, 10)));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    menu->setActiveAction(window.FindCommand(ID_CONNECT));
    QTRY_COMPARE(window.GetShownStatusText(), QStringLiteral("Connect to server"));
    menu->hide();
    QTRY_COMPARE(window.GetShownStatusText(), QStringLiteral("RX: 1.50KB TX: 0.25KB"));

    window.ShowPrompt(ID_HOSTING);
    QCOMPARE(window.GetShownStatusText(), QStringLiteral("Host a session"));
    window.ShowPrompt(99999); // no prompt: unchanged
    QCOMPARE(window.GetShownStatusText(), QStringLiteral("Host a session"));
    window.ShowIdlePrompt();
    QCOMPARE(window.GetShownStatusText(), QStringLiteral("RX: 1.50KB TX: 0.25KB"));
}

void FrameSupportTest::PlainTextDropsMnemonicsAndAccelerator_data()
{
    QTest::addColumn<QString>("menuText");
    QTest::addColumn<QString>("plain");
    QTest::newRow("accelerator") << "&Connect\tF2" << "Connect";
    QTest::newRow("space before tab") << "Start &hosting \tF3" << "Start hosting";
    QTest::newRow("doubled ampersand") << "Salt && &pepper" << "Salt & pepper";
    QTest::newRow("plain") << "Mute all" << "Mute all";
}

void FrameSupportTest::PlainTextDropsMnemonicsAndAccelerator()
{
    QFETCH(QString, menuText);
    QFETCH(QString, plain);
    QCOMPARE(PlainCommandText(menuText), plain);
}

void FrameSupportTest::PicturesAreDistinctAndDrawnAtTheirPixelRatio()
{
    std::vector<QImage> images;
    for (int image = 0; image < kTreeImageCount; ++image) {
        const QPixmap sharp = DrawTreePicture(image, QSize(16, 16), 2.0);
        QCOMPARE(sharp.size(), QSize(32, 32));
        QCOMPARE(sharp.devicePixelRatio(), 2.0);
        const QImage picture = DrawTreePicture(image, QSize(16, 16), 1.0).toImage();
        QCOMPARE(picture.size(), QSize(16, 16));
        int painted = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                painted += qAlpha(picture.pixel(x, y)) > 0 ? 1 : 0;
            }
        }
        QVERIFY2(painted > 30, qPrintable(QStringLiteral("picture %1 is nearly empty").arg(image)));
        for (const QImage& earlier : images) {
            QVERIFY(earlier != picture);
        }
        images.push_back(picture);
    }
    QVERIFY(IsUserImage(3) && !IsUserImage(4) && IsChannelImage(4) && IsChannelImage(6) && !IsChannelImage(7));
    QVERIFY(!ProgramIcon().isNull());
    QVERIFY(QFile::exists(QStringLiteral(":/parlavox/icons/connect.svg"))); // our fallback SVGs are there
}

QTEST_MAIN(FrameSupportTest)
#include "FrameSupportTest.moc"
