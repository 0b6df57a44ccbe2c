// Screenshots of the messages window in a conversation and of the tray icon's menu, taken from
// a real display (run under Xvfb by scripts/messages-screenshots). Not a test: two main windows
// talk through a server in this process, as two people would.
//
//   messages_screenshots conversation FILE.png
//   messages_screenshots tray FILE.png      (needs a notification area, e.g. stalonetray)
//   messages_screenshots user-info FILE.png (a relayed user whose router loses 3 % of his voice)
//   messages_screenshots chat FILE.png      (a channel's chat below the tree)
#include "gui/WindowTestSupport.h"

#include "app/CommandTable.h"
#include "app/MessagesWindows.h"
#include "app/SystemTray.h"
#include "client/ClientThread.h"
#include "gui/ChatPane.h"
#include "gui/ChannelTree.h"
#include "gui/MessagesDlg.h"
#include "gui/ModalAnswer.h"
#include "gui/UserInfoDlg.h"
#include "support/UdpPathProxy.h"

#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

using namespace parlavox;
using namespace parlavox::test;

namespace {

// One user of the pictures, with a window and settings of his own. The constructor only sets the
// nickname; the caller must then call MakeWindow and connect before Id, Open or Say, which read
// the window or the logged-in session.
struct Person {
    explicit Person(const std::string& nickname)
    {
        fixture.PresetSettings().Set(setting::kNickname, nickname);
    }
    CWindowFixture fixture;
    CMainDlg& Window() { return *fixture.window; }
    int32_t Id() { return fixture.Controller().GetSessionView().GetMyId(); }
    // Goes the way a user does: ID_MESSAGES acts on the tree's current item, so the tree is
    // rebuilt first to hold `id`, and that item is selected before the command runs.
    CMessagesDlg* Open(int32_t id)
    {
        Window().GetTree()->Rebuild();
        Window().GetTree()->setCurrentItem(Window().GetTree()->FindUserItem(id));
        Window().RunCommand(ID_MESSAGES);
        return Window().GetMessagesWindows().Find(id);
    }
    void Say(int32_t to, const char* text)
    {
        CMessagesDlg* window = Open(to);
        window->NewMessage()->setPlainText(QString::fromUtf8(text));
        window->SendButton()->click();
        // Runs the event loop so that this message can pass through the server before the other
        // person answers; the history's order depends on it.
        QTest::qWait(150);
    }
};

// Grabs the pixels from the screen instead of rendering the widget, so the window must be shown,
// painted and not covered by another. Callers move it and wait before coming here.
bool Save(QWidget& widget, const QString& file)
{
    return widget.screen()->grabWindow(widget.winId()).save(file);
}

int Conversation(const QString& file)
{
    // Declared before both persons, so it is destroyed after them and outlives their connections.
    std::unique_ptr<CServerThread> server = StartTestServer("Rehearsal room");
    Person ann("Ann");
    Person bob("Bob");
    ann.fixture.MakeWindow();
    bob.fixture.MakeWindow();
    if (!server || !ann.fixture.ConnectTo(*server) || !bob.fixture.ConnectTo(*server)) {
        std::fprintf(stderr, "cannot connect the two windows\n");
        return 1;
    }
    // Gives each window time to learn of the other user; Open looks him up in the tree by id.
    QTest::qWait(300);
    bob.Say(ann.Id(), "Hi Ann, are you coming to the rehearsal tonight?");
    ann.Say(bob.Id(), "Yes! I'll be a bit late though.\nCan you tell the others?");
    bob.Say(ann.Id(), "Sure. We start with the second act, so you have time.");
    bob.Say(ann.Id(), "<b>Not bold</b>: markup shows as typed.");
    CMessagesDlg* window = ann.Open(bob.Id());
    // Left unsent, so that the picture also shows text in the new message box.
    window->NewMessage()->setPlainText(QStringLiteral("Great, see you at eight"));
    window->move(80, 60);
    QTest::qWait(700);
    return Save(*window, file) ? 0 : 1;
}

int UserInfo(const QString& file)
{
    std::unique_ptr<CServerThread> server = StartTestServer("Rehearsal room");
    // Checked by itself here, because the proxy below already needs the server's sound port.
    if (!server) {
        return 1;
    }
    // Bob's router: 20 ms each way, and one in 33 of his voice datagrams lost.
    CUdpPathProxy router(server->Core().GetSoundPort(), 33, 20, false);
    Person ann("Ann");
    Person bob("Bob");
    ann.fixture.MakeWindow();
    bob.fixture.MakeWindow();
    HostEntry behindRouter = EntryOf(*server);
    // Only the sound port is redirected: Bob's voice passes through the proxy, while the rest of
    // his entry still points straight at the server.
    behindRouter.soundport = router.Port();
    // Bob connects through his controller because his entry is altered, and so has to wait for the
    // login explicitly.
    if (!ann.fixture.ConnectTo(*server) || !bob.fixture.Controller().Connect(behindRouter) ||
        !bob.fixture.WaitLoggedIn()) {
        std::fprintf(stderr, "cannot connect the two windows\n");
        return 1;
    }
    bob.fixture.Controller().GetClient()->Voice().StartTransmit();
    // Twelve seconds of his voice: the dialog's figures are those of the last ten.
    QTest::qWait(12000);
    ann.Window().GetTree()->Rebuild();
    ann.Window().GetTree()->setCurrentItem(ann.Window().GetTree()->FindUserItem(bob.Id()));
    bool saved = false;
    // Must exist before the command below, which does not return until the dialog has closed; the
    // picture is taken from inside this callback.
    CModalAnswer<CUserInfoDlg> answer([&](CUserInfoDlg& dialog) {
        dialog.move(80, 60);
        QTest::qWait(1500); // a refresh or two
        saved = Save(dialog, file);
        std::printf("%s, round trip %s, lost %s\n", qPrintable(dialog.ValueOf("Path")),
                    qPrintable(dialog.ValueOf("Round trip")), qPrintable(dialog.ValueOf("Lost (10 s)")));
        // Ends the dialog, and with it the RunCommand call that opened it.
        dialog.accept();
    });
    ann.Window().RunCommand(ID_USER_INFO);
    // Still false if the callback never ran, so a dialog that failed to appear also gives exit
    // code 1.
    return saved ? 0 : 1;
}

int Chat(const QString& file)
{
    std::unique_ptr<CServerThread> server = StartTestServer("Rehearsal room");
    Person ann("Ann");
    Person bob("Bob");
    Person cleo("Cleo");
    for (Person* person : {&ann, &bob, &cleo}) {
        person->fixture.MakeWindow();
        if (!server || !person->fixture.ConnectTo(*server)) {
            std::fprintf(stderr, "cannot connect the windows\n");
            return 1;
        }
        // All three join the same channel, as a chat line is meant for those who share it.
        person->fixture.Controller().GetClient()->JoinChannel("/Second act/", "", "Scene two");
        QTest::qWait(200);
    }
    // Sends with the Return key. The text is set as a whole and not typed, so the line break in
    // Cleo's message stays part of it.
    const auto say = [](Person& person, const char* text) {
        CChatPane& pane = *person.Window().GetChatPane();
        pane.Input()->setPlainText(QString::fromUtf8(text));
        QTest::keyClick(pane.Input(), Qt::Key_Return);
        QTest::qWait(150);
    };
    say(bob, "Evening all! We start with the second act.");
    say(cleo, "I have the new score here.\nPage 12, bar 40 onwards.");
    say(ann, "Great, I'll tune up meanwhile.");
    say(bob, "<b>Not bold</b>: markup shows as typed.");
    CMainDlg& window = ann.Window();
    window.resize(400, 560);
    window.move(60, 40);
    window.show();
    window.GetChatPane()->Input()->setPlainText(QStringLiteral("Ready when you are"));
    QTest::qWait(900);
    return Save(window, file) ? 0 : 1;
}

int Tray(const QString& file)
{
    // Checked first, since without a notification area there would be no icon to picture.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        std::fprintf(stderr, "the display has no notification area\n");
        return 1;
    }
    // Connected to a server this window hosts, so the menu reads "Stop hosting" and "Disconnect".
    CWindowFixture fixture;
    fixture.PresetSettings().Set(setting::kMinimizeToTray, true);
    // Port 0 lets the system choose free ports, so a server already running on this machine is not
    // in the way; ConnectTo takes the server object and needs no fixed number.
    fixture.PresetSettings().Set(setting::kServerHostPort, 0);
    fixture.PresetSettings().Set(setting::kServerSoundPort, 0);
    CMainDlg& window = fixture.MakeWindow();
    window.GetController().StartHosting();
    CServerThread* server = window.GetController().GetServer();
    QTest::qWait(200);
    // The server pointer is null if hosting did not start, so it is tested before it is
    // dereferenced.
    if (server == nullptr || !fixture.ConnectTo(*server)) {
        std::fprintf(stderr, "cannot connect to the hosted server\n");
        return 1;
    }
    window.show();
    QTest::qWait(300);
    window.showMinimized();
    QTest::qWait(700);
    QMenu* menu = window.GetTray().GetMenu();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // popup returns at once, where exec would block until the menu closed and leave no chance to
    // take the picture.
    menu->popup(QPoint(screen.width() - 260, 40));
    QTest::qWait(700);
    // Window 0 is the whole screen, needed because the menu is a window of its own. On a screen
    // 1280 wide the strip runs from x = 960 to the right edge and the menu opens at x = 1020, 60
    // pixels inside it.
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, screen.width() - 320, 0, 320, 240);
    menu->hide();
    return shot.save(file) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Created before the arguments are counted: Qt takes its own options, such as -platform, out
    // of argc and argv, so the check below sees only ours.
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: messages_screenshots conversation|tray|user-info|chat FILE.png\n");
        return 2;
    }
    const std::string what = argv[1];
    const QString file = QString::fromLocal8Bit(argv[2]);
    if (what == "conversation") {
        return Conversation(file);
    }
    if (what == "chat") {
        return Chat(file);
    }
    if (what == "tray") {
        return Tray(file);
    }
    if (what == "user-info") {
        return UserInfo(file);
    }
    // Exit code 2 stands for a wrong command line, 1 for a picture that could not be made.
    std::fprintf(stderr, "no screenshot named %s\n", argv[1]);
    return 2;
}
