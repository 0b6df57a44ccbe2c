// The main window as a person meets it: its menus, toolbar and controls.

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>

#include "app/CommandTable.h"
#include "app/MainDlg.h"
#include "app/SystemTray.h"
#include "gui/ChannelTree.h"
#include "gui/ManualWindow.h"
#include "gui/WindowTestSupport.h"
#include "protocol/Commands.h"
#include "protocol/ErrorNumbers.h"
#include "server/ServerName.h"
#include "support/LineValues.h"
#include "support/RawClient.h"

using namespace parlavox;
using namespace parlavox::test;

// Drives the real main window through its menus, toolbar, tree and controller, and checks what a
// person would see. CWindowFixture supplies the window together with its settings, sound device
// and message prompt; settings are preset before MakeWindow so that the window starts with them.
// Tests that need a server start one in the same process or let the window host its own. What
// comes from a server is awaited through the event loop, while results of local actions such as
// Disconnect are compared at once.
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void MenusHoldTheirItemsInOrder();
    void ConnectsToAServerAndShowsItsTree();
    void WithoutANicknameTheAccountsNameIsUsed();
    void AnEmptyTreeSaysWhatToDo();
    void TheHostingPagesRequireEncryptionRefusesPlainClients();
    void AServerHostedWithoutANameGoesByTheMachinesName();
    void ShiftF10OpensTheTreesContextMenu();
    void ManualWithoutABrowserOpensInAWindowOfOurOwn();
    void ASoundSystemThatCannotStartIsShownInABox();
};

namespace {

// Pixels of the tree's viewport that differ from its background.
int DrawnPixels(CChannelTree& tree)
{
    // Grabbing renders the widget into an image even when it is not on the screen.
    const QImage image = tree.viewport()->grab().toImage();
    // The top left corner stands for the background, so the count makes sense only while nothing
    // is drawn there.
    const QRgb background = image.pixel(0, 0);
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            drawn += image.pixel(x, y) != background ? 1 : 0;
        }
    }
    return drawn;
}

// A menu as a person reads it: each item's text (with the key after the tab), then its shortcut
// and status tip where it has them, "[x]" where it can carry a check mark, "(icon)" where it shows
// an icon, "(off)" where it is greyed; "-" for a separator.
QStringList ItemsOf(const QList<QAction*>& actions)
{
    QStringList items;
    for (const QAction* action : actions) {
        if (action->isSeparator()) {
            items << QStringLiteral("-");
            continue;
        }
        QString item = action->text();
        if (!action->shortcut().isEmpty()) {
            // The text keeps its own key after the tab, so an item reads "Host &Manager\tF8 | F8".
            // The first F8 is only a label, the second is the shortcut that works; listing both
            // shows when they part.
            item += QStringLiteral(" | ") + action->shortcut().toString();
        }
        if (!action->statusTip().isEmpty()) {
            item += QStringLiteral(" | ") + action->statusTip();
        }
        if (action->isCheckable()) {
            item += QStringLiteral(" [x]");
        }
        // An action can carry an icon and still hide it in menus, so both are asked. The lists
        // expected below have no "(icon)" anywhere.
        if (!action->icon().isNull() && action->isIconVisibleInMenu()) {
            item += QStringLiteral(" (icon)");
        }
        if (!action->isEnabled()) {
            item += QStringLiteral(" (off)");
        }
        items << item;
    }
    return items;
}

} // namespace

// Every menu, the toolbar and the tray's menu with their texts, keys, status tips and order.
void MainWindowTest::MenusHoldTheirItemsInOrder()
{
    CWindowFixture fixture;
    CMainDlg& window = fixture.MakeWindow();
    const QList<QAction*> menus = window.menuBar()->actions();
    QStringList titles;
    for (const QAction* menu : menus) {
        titles << menu->text();
    }
    QCOMPARE(titles, QStringList({"&File", "&Me", "&Users", "&Channels", "&Help"}));
    // The titles compared above fix the order, so 2 is Users and 3 is Channels.
    QCOMPARE(menus[2]->menu(), window.GetUsersMenu());
    QCOMPARE(menus[3]->menu(), window.GetChannelsMenu());
    // The window is not connected, so the items that act on a server, a user or a channel are
    // expected greyed, while those for settings, hosting and most of the help stay available.
    const QStringList expected[] = {
        {"Host &Manager\tF8 | F8", "-", "Start &hosting\tF3 | F3 | Host a session",
         "&Connect\tF2 | F2 | Connect to server",
         "Server m&essages | Read again what the servers said about themselves", "-",
         "&Preferences\tF4 | F4 | Change preferences", "-", "E&xit\tAlt-F4 | Alt+F4 | Quit program"},
        {"Change &nick\tF5 | F5 | Change your nick (off)",
         "Change &status\tF6 | F6 | Change your status (off)", "-",
         "Use &Push-to-talk | Use Push-to-talk [x]", "&Voice activated | Voice activation [x]", "-",
         "Log in as &admin\u2026 | Log in as admin of this server (off)"},
        {"&View user info | View user properties (off)", "&Messages | Send and receive messages (off)",
         "&Forward through server | Forward sound packets for this user through server [x] (off)",
         "&Mute | Mute user [x] (off)", "&Volume | Change user's volume (off)",
         "&Read status message | Read users status message (off)", "&Kick | Kick user off the server (off)",
         "Kick and &ban\u2026 | Kick user off the server and refuse the address for a while (off)"},
        {"&Create channel | Create a new subchannel (off)", "&Join channel | Join selected channel (off)",
         "&View channel info | View channel properties (off)",
         "&Delete channel | Delete the channel and its subchannels (off)", "-",
         "&Mute all | Mute all users in the channel [x] (off)"},
        {"&Manual | Read the manual", "&Website (off)", "What is my &IP-address?",
         "&About | View program properties"},
    };
    for (int i = 0; i < 5; ++i) {
        // Emitted by hand so that whatever brings the items up to date before a menu opens has
        // run, without opening it.
        emit menus[i]->menu()->aboutToShow();
        QCOMPARE(ItemsOf(menus[i]->menu()->actions()), expected[i]);
    }
    QStringList toolBar;
    for (QAction* button : window.GetToolBar()->actions()) {
        toolBar << (button->isSeparator() ? QStringLiteral("-") : button->text() + " | " + button->toolTip());
        // Each button needs an icon; separators are excused.
        QVERIFY(button->isSeparator() || !button->icon().isNull());
    }
    QCOMPARE(toolBar,
             QStringList({"Connect | Connect to server", "Start hosting | Host a session", "-",
                          "Use Push-to-talk | Use Push-to-talk", "Voice activated | Voice activation", "-",
                          "Mute all | Mute all users in the channel"}));
    QMenu* tray = window.GetTray().GetMenu();
    emit tray->aboutToShow();
    QCOMPARE(
        ItemsOf(tray->actions()),
        QStringList({"Restore", "-", "Start &hosting\tF3 | F3 | Host a session",
                     "&Connect\tF2 | F2 | Connect to server", "-", "E&xit\tAlt-F4 | Alt+F4 | Quit program"}));
    QCOMPARE(window.windowTitle(), QStringLiteral("Parlavox v. 2.1"));
}

void MainWindowTest::ConnectsToAServerAndShowsItsTree()
{
    auto server = StartTestServer("Test server");
    QVERIFY(server);
    CWindowFixture fixture;
    // Has to come before MakeWindow, or the window would already have started without the
    // nickname.
    fixture.PresetSettings().Set(setting::kNickname, "Alice");
    CMainDlg& window = fixture.MakeWindow();
    QVERIFY(fixture.ConnectTo(*server));
    QTRY_VERIFY(window.GetTree()->topLevelItemCount() == 1);
    // The tree's top item is the server and bears its name. It may appear before its text is
    // there, so the text is awaited as well.
    QTRY_COMPARE(ItemText(window.GetTree()->topLevelItem(0)), QStringLiteral("Test server"));
    QTRY_VERIFY(window.GetTree()->FindUserItem(fixture.Controller().GetSessionView().GetMyId()) != nullptr);
    // One command serves both ways: its text changes with the connection while the key stays F2.
    QCOMPARE(window.FindCommand(ID_CONNECT)->text(), QStringLiteral("&Disconnect\tF2"));
    fixture.Controller().Disconnect(false);
    // No waiting: Disconnect must have emptied the tree by the time it returns.
    QCOMPARE(window.GetTree()->topLevelItemCount(), 0);
    QVERIFY(!fixture.Controller().IsConnected());
}

void MainWindowTest::WithoutANicknameTheAccountsNameIsUsed()
{
    auto server = StartTestServer("Named");
    QVERIFY(server);
    CWindowFixture fixture;
    CMainDlg& window = fixture.MakeWindow(); // a first start: no nickname chosen
    QVERIFY(fixture.ConnectTo(*server));
    // An empty choice yields the fallback that depends on the account running the test, so it is
    // asked for and not written out. It must not be empty, or the comparisons below would prove
    // little.
    const std::string expected = LoginNickname("");
    QVERIFY(!expected.empty());
    QCOMPARE(LoginNickname("Chosen"), std::string("Chosen"));
    QTRY_COMPARE(fixture.Controller().GetSessionView().GetMyself().nickname, expected);
    QTRY_COMPARE(ItemText(window.GetTree()->FindUserItem(fixture.Controller().GetSessionView().GetMyId())),
                 QString::fromStdString(expected));
    // The fallback is used for the login only. Were it saved, later starts would take it for the
    // user's own choice.
    QVERIFY(window.GetSettings().Get(setting::kNickname).empty()); // nothing was chosen for the user
}

void MainWindowTest::AnEmptyTreeSaysWhatToDo()
{
    auto server = StartTestServer("Hinted");
    QVERIFY(server);
    CWindowFixture fixture;
    CMainDlg& window = fixture.MakeWindow();
    CChannelTree& tree = *window.GetTree();
    const QString idle =
        QStringLiteral("Not connected.\nPress F2 to connect to a server, or F3 to host one.");
    QCOMPARE(tree.GetEmptyHint(), idle);
    // A fixed size leaves the hint room to be drawn, whatever the window's layout gave the tree.
    tree.resize(300, 200);
    QVERIFY(DrawnPixels(tree) > 0);
    tree.SetEmptyHint({});
    // With the hint taken away the viewport is blank, so the pixels counted before were the hint
    // and nothing else.
    QCOMPARE(DrawnPixels(tree), 0);

    QVERIFY(fixture.ConnectTo(*server));
    QTRY_VERIFY(tree.topLevelItemCount() == 1);
    fixture.Controller().Disconnect(false);
    // The test had cleared the hint, so this text can only have been set again by the program
    // after the connection ended.
    QCOMPARE(tree.GetEmptyHint(), idle);
}

void MainWindowTest::AServerHostedWithoutANameGoesByTheMachinesName()
{
    CWindowFixture fixture;
    // Port 0 lets the system choose a free one, so the test cannot clash with a server already
    // running on this machine.
    fixture.PresetSettings().Set(setting::kServerHostPort, 0);
    fixture.PresetSettings().Set(setting::kServerSoundPort, 0);
    CMainDlg& window = fixture.MakeWindow(); // no server name chosen
    fixture.Controller().StartHosting();
    QVERIFY(fixture.Controller().GetServer() != nullptr);
    // The window connects as a client to the server it hosts itself, and so sees the name as other
    // clients would.
    QVERIFY(fixture.ConnectTo(*fixture.Controller().GetServer()));
    const QString expected = QString::fromStdString(DefaultServerName());
    QVERIFY(!expected.isEmpty());
    QTRY_VERIFY(window.GetTree()->topLevelItemCount() == 1);
    QTRY_COMPARE(ItemText(window.GetTree()->topLevelItem(0)), expected);
}

// "Require encryption" on the Hosting page reaches the server this window hosts.
void MainWindowTest::TheHostingPagesRequireEncryptionRefusesPlainClients()
{
    CWindowFixture fixture;
    fixture.PresetSettings().Set(setting::kServerHostPort, 0);
    fixture.PresetSettings().Set(setting::kServerSoundPort, 0);
    fixture.PresetSettings().Set(setting::kRequireEncryption, true);
    fixture.MakeWindow();
    fixture.Controller().StartHosting();
    const CServerThread* server = fixture.Controller().GetServer();
    QVERIFY(server != nullptr);
    test::CRawClient plain;
    // The settings say 0, so the port really in use has to be asked of the running server.
    QVERIFY(plain.Connect(server->Core().GetHostPort()));
    // The server speaks first; its welcome is read so that the next line read is the answer to
    // what is sent below.
    QVERIFY(plain.ReadWelcome() != 0);
    // The refusal must come already at this first line, before any login is sent.
    QVERIFY(plain.Send(BuildProtocol()));
    const auto refused = plain.ReadLine();
    QVERIFY(refused.has_value());
    QCOMPARE(test::IntField(*refused, "number"), int(ERR_ENCRYPTION_REQUIRED));
}

// Shift+F10 on the tree opens its context menu, as the Menu key does.
void MainWindowTest::ShiftF10OpensTheTreesContextMenu()
{
    CWindowFixture fixture;
    CMainDlg& window = fixture.MakeWindow();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.GetTree()->setFocus();
    QWidget* opened = nullptr;
    QTimer watch; // the menu runs a loop of its own
    // Checks every 10 milliseconds for an open popup, notes which it is and closes it. The key
    // click below may not return while the menu's own loop runs, so the closing has to come from a
    // timer inside that loop.
    connect(&watch, &QTimer::timeout, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            opened = popup;
            popup->close();
        }
    });
    watch.start(10);
    QTest::keyClick(window.GetTree(), Qt::Key_F10, Qt::ShiftModifier);
    QTRY_VERIFY(opened != nullptr);
    // The tree shows the window's own Channels menu, the same object as in the menu bar, not a
    // copy.
    QCOMPARE(opened, window.GetChannelsMenu());
}

// Help > Manual where no program opens HTML (nothing on the PATH): the manual shows in a window
// of our own, without a message; a second Manual raises the same window.
void MainWindowTest::ManualWithoutABrowserOpensInAWindowOfOurOwn()
{
    CWindowFixture fixture;
    CMainDlg& window = fixture.MakeWindow();
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "");
    // The result is kept and checked only after PATH is back: a failing QVERIFY returns at once
    // and would leave PATH empty for the tests that follow.
    const bool ran = window.RunCommand(ID_MANUAL);
    qputenv("PATH", path);
    QVERIFY(ran);
    const QList<CManualWindow*> shown = window.findChildren<CManualWindow*>();
    QCOMPARE(shown.size(), 1);
    QVERIFY(shown.front()->isVisible());
    QCOMPARE(shown.front()->windowTitle(), QStringLiteral("Parlavox 2.1 manual"));
    QVERIFY(shown.front()->Browser()->toPlainText().contains(QStringLiteral("Parlavox")));
    QVERIFY(fixture.prompt.Messages().empty());
    qputenv("PATH", "");
    QVERIFY(window.RunCommand(ID_MANUAL));
    qputenv("PATH", path);
    // Still one window, so the second call found the first instead of making another.
    QCOMPARE(window.findChildren<CManualWindow*>().size(), 1);
}

// The window shows the sound system's failure itself, in the same box as before, and stays
// unconnected.
void MainWindowTest::ASoundSystemThatCannotStartIsShownInABox()
{
    auto server = StartTestServer("Silent");
    QVERIFY(server);
    CWindowFixture fixture;
    CMainDlg& window = fixture.MakeWindow();
    // Drops whatever was shown while the window was made, so the list compared below holds the
    // messages of this connection attempt only.
    fixture.prompt.Clear();
    fixture.device->FailNextOutputStart(SoundError::DeviceBusy);
    // The server is running and reachable, so the failure can come only from the sound device.
    // Connect reports it directly, without waiting for the event loop.
    QVERIFY(!fixture.Controller().Connect(EntryOf(*server)));
    QCOMPARE(fixture.prompt.Messages(),
             std::vector<std::string>{
                 "Can't initialize audio system. Error: The output device is already in use and "
                 "cannot be reused."});
    QVERIFY(!fixture.Controller().IsConnected());
    // The command must not have turned to "&Disconnect", since no connection was made.
    QCOMPARE(window.FindCommand(ID_CONNECT)->text(), QStringLiteral("&Connect\tF2"));
}

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
