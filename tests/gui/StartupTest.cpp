// The window's initialisation and closing: hosting and auto-connect at start-up, the modes and
// sliders from the settings, what closing writes back, host files.

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>
#include <QUrl>

#include <sys/stat.h>

#include <cstring>

#include "app/CommandTable.h"
#include "app/MainApp.h"
#include "app/WindowPlacement.h"
#include "client/ClientThread.h"
#include "gui/ChannelTree.h"
#include "gui/WindowTestSupport.h"

using namespace parlavox;
using namespace parlavox::test;

namespace {

// A TCP port and a UDP port that are free now (the system picked them and they were let go).
std::pair<int, int> FreePorts()
{
    // Port 0 makes the system choose. Both sockets close when the function returns, after their
    // numbers were copied into the result, so the server under test can bind them. Zeros mean that
    // one of the two could not be had, which is why callers check hostPort first.
    QTcpServer tcp;
    QUdpSocket udp;
    if (!tcp.listen(QHostAddress::Any, 0) || !udp.bind(QHostAddress::Any, 0)) {
        return {0, 0};
    }
    return {tcp.serverPort(), udp.localPort()};
}

// Writes a host file with one entry. The values go in as they are, without XML escaping, so the
// tests keep to texts that need none. The address, the password and the ports stand on the fourth
// line, which the refusal of a long password names. A failed QVERIFY leaves only this helper; the
// test is marked as failed, but its body goes on.
void WriteHostFile(const QString& path, const HostEntry& entry)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("<?xml version=\"1.0\" ?>\n<parlavox version=\"1.1\">\n<host name=\"test\">\n"
                              "<address>%1</address><password>%2</password><port>%3</port>"
                              "<soundport>%4</soundport>\n</host>\n</parlavox>\n")
                   .arg(QString::fromStdString(entry.address), QString::fromStdString(entry.password))
                   .arg(entry.port)
                   .arg(entry.soundport)
                   .toUtf8());
}

// Settings that host a server named `name` on the ports at the start and connect to it.
void PresetHostingAndJoining(CSettingsFile& settings, const char* name, int hostPort, int soundPort)
{
    // Auto-connect takes its address from the latest hosts, so the server's own address is added
    // there with the same ports. If the ports differed, the window would host one server and look
    // for another.
    settings.Set(setting::kServerName, name);
    settings.Set(setting::kServerHostPort, hostPort);
    settings.Set(setting::kServerSoundPort, soundPort);
    settings.Set(setting::kHostOnStartup, true);
    settings.Set(setting::kAutoConnect, true);
    HostEntry self;
    self.address = "127.0.0.1";
    self.port = hostPort;
    self.soundport = soundPort;
    settings.AddLatestHost(self);
}

// The hosted server's configuration file in the fixture's data folder.
bool WriteServerConf(CWindowFixture& fixture, const char* text)
{
    // The byte count is compared because write() may store less than asked or return -1. The file
    // is closed when the function returns, so the text is on disk before the window reads it.
    QFile conf(QString::fromStdString((fixture.DataFolder() / "server.conf").string()));
    return conf.open(QIODevice::WriteOnly) && conf.write(text) == qint64(std::strlen(text));
}

} // namespace

// A test first puts settings and files in place through the fixture and only then calls
// MakeWindow, because that is where hosting, auto-connect and the restoring of modes take place.
// What closing wrote is read back through StoredSettings, independently of the window.
class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void HostsFirstThenConnectsToItself();
    void HostingKeepsThePermanentChannelsOfTheServerConfiguration();
    void HostingRefusesAServerConfigurationItCannotUse();
    void ModesAndSlidersComeFromTheSettingsAndGoBackOnClosing();
    void ClosingWhileMinimizedKeepsTheEarlierRectangle();
    void ClosingIsHarmlessToRepeat();
    // A slot whose name ends in _data is not a test itself: QtTest runs it before the slot of the
    // same name to fill the table of rows. Renaming one without the other loses the rows.
    void PlacementFitsTheScreen_data();
    void PlacementFitsTheScreen();
    void AStoredPlacementLargerThanTheScreenIsFitted();
    void StopHostingEndsTheServerOffTheWindowsThread();
    void EveryWayOfClosingKeepsTheModesOverTwoStarts_data();
    void EveryWayOfClosingKeepsTheModesOverTwoStarts();
    void PendingHostFileConnectsInsteadOfAutoConnect();
    void HostFileWhileConnectedAsksFirst();
    void BadHostFileIsReported();
    void UnusableHostFileIsRefusedWithItsCause();
    void ASettingThatCannotBeSavedIsSaidOnce();
    void DroppedFileIsOpenedTheFirstOneOnly();
    void ConnectDialogEntryIsRememberedEvenWhenItCannotConnect();
    void StartOptions_data();
    void StartOptions();
};

void StartupTest::HostsFirstThenConnectsToItself()
{
    const auto [hostPort, soundPort] = FreePorts();
    QVERIFY(hostPort != 0);
    CWindowFixture fixture;
    CSettingsFile& settings = fixture.PresetSettings();
    PresetHostingAndJoining(settings, "My own server", hostPort, soundPort);
    settings.Set(setting::kNickname, "Host");

    CMainDlg& window = fixture.MakeWindow();
    CMainController& controller = fixture.Controller();
    // Hosting has to be complete when MakeWindow returns, as the window is already connecting to
    // that server. The login itself needs the event loop and is waited for further down.
    QVERIFY(controller.IsHosting());
    QVERIFY(controller.GetServer() != nullptr);
    QCOMPARE(int(controller.GetServer()->Core().GetHostPort()), hostPort);
    QVERIFY(controller.IsConnecting());
    QVERIFY(fixture.WaitLoggedIn());
    // The tree is filled as news of the session arrives, so its root is polled. It shows the name
    // from the settings.
    QTRY_COMPARE(ItemText(window.GetTree()->topLevelItem(0)), QStringLiteral("My own server"));
    QVERIFY(window.GetTree()->FindUserItem(controller.GetSessionView().GetMyId()) != nullptr);
    QCOMPARE(controller.GetSessionView().GetMyself().nickname, std::string("Host"));
    QVERIFY(fixture.prompt.Messages().empty());
}

void StartupTest::HostingKeepsThePermanentChannelsOfTheServerConfiguration()
{
    const auto [hostPort, soundPort] = FreePorts();
    QVERIFY(hostPort != 0);
    CWindowFixture fixture;
    // Its name and ports give way to the settings'.
    QVERIFY(WriteServerConf(fixture, "name = \"Named in the file\"\nhost-port = 1\n"
                                     "[[channel]]\npath = \"/Lobby/\"\ntopic = \"Everybody meets here\"\n"));
    PresetHostingAndJoining(fixture.PresetSettings(), "From the settings", hostPort, soundPort);

    CMainDlg& window = fixture.MakeWindow();
    CMainController& controller = fixture.Controller();
    QVERIFY(fixture.WaitLoggedIn());
    // The channel reaches the window over the connection like any other, so finding it shows that
    // the hosted server really took it from the file.
    QTRY_VERIFY(controller.GetSessionView().FindChannel("/Lobby/") != nullptr);
    QCOMPARE(controller.GetSessionView().FindChannel("/Lobby/")->value.topic,
             std::string("Everybody meets here"));
    QTRY_COMPARE(ItemText(window.GetTree()->topLevelItem(0)), QStringLiteral("From the settings"));
    QVERIFY(fixture.prompt.Messages().empty());
}

void StartupTest::HostingRefusesAServerConfigurationItCannotUse()
{
    CWindowFixture fixture;
    // A text where a number belongs. The fault is on the first line, and the message has to point
    // there as "server.conf:1".
    QVERIFY(WriteServerConf(fixture, "max-users = \"many\"\n"));
    fixture.MakeWindow();
    CMainController& controller = fixture.Controller();
    controller.StartHosting();
    QVERIFY(!controller.IsHosting());
    QVERIFY(controller.GetServer() == nullptr);
    const std::vector<std::string> messages = fixture.prompt.Messages();
    // One message only, and no server left behind half started. rfind with position 0 looks at the
    // start of the text alone, so it tests a prefix.
    QCOMPARE(messages.size(), std::size_t(1));
    QVERIFY(messages[0].rfind("Failed to start server\n", 0) == 0);
    QVERIFY(messages[0].find("server.conf:1") != std::string::npos);
}

void StartupTest::ModesAndSlidersComeFromTheSettingsAndGoBackOnClosing()
{
    CWindowFixture fixture;
    {
        CMainDlg& window = fixture.MakeWindow(); // a new settings file: the defaults
        // With no settings stored yet these are the defaults. The values set further down, 200 and
        // 4, differ from them; otherwise the second start could not show that anything was
        // restored.
        QCOMPARE(window.GetMasterVolumeSlider()->value(), 127);
        QCOMPARE(window.GetVoiceLevelSlider()->value(), 10);
        QVERIFY(!fixture.Controller().IsVoiceActivated());
        // isHidden is used because the window is never shown here: isVisible would be false for
        // any of its widgets, whatever the mode.
        QVERIFY(window.GetVoiceLevelSlider()->isHidden());
        window.GetMasterVolumeSlider()->setValue(200);
        window.GetVoiceLevelSlider()->setValue(4);
        QVERIFY(window.RunCommand(ID_VOICE_ACTIVATED));
        QVERIFY(!window.GetVoiceLevelSlider()->isHidden());
        QVERIFY(window.FindCommand(ID_VOICE_ACTIVATED)->isChecked());
        // Closing writes the values back. The block ends right after it, so that the reference to
        // the window is gone before the window is destroyed.
        window.RunClosing();
    }
    fixture.window.reset();
    const auto stored = fixture.StoredSettings();
    QCOMPARE(stored->Get(setting::kMasterVolume), 200);
    QCOMPARE(stored->Get(setting::kVoiceActivationLevel), 4);
    QVERIFY(stored->Get(setting::kVoiceActivated));

    // A second window on the same data folder, standing for the next start of the program.
    CMainDlg& again = fixture.MakeWindow();
    QCOMPARE(again.GetMasterVolumeSlider()->value(), 200);
    QCOMPARE(again.GetVoiceLevelSlider()->value(), 4);
    QVERIFY(fixture.Controller().IsVoiceActivated());
}

void StartupTest::ClosingWhileMinimizedKeepsTheEarlierRectangle()
{
    CWindowFixture fixture;
    CMainDlg& window = fixture.MakeWindow();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.setGeometry(120, 90, 420, 530);
    // The window system may apply a new geometry later, so it is polled. Minimizing earlier could
    // leave the window with no normal rectangle to remember.
    QTRY_COMPARE(window.geometry(), QRect(120, 90, 420, 530));
    window.showMinimized();
    QTRY_VERIFY(window.isMinimized());
    window.setGeometry(0, 0, 160, 120); // what the system may do to a minimized window
    // The small rectangle set while minimized must not replace the remembered one, or the next
    // start would open a window of 160 x 120 in the corner.
    QCOMPARE(window.GetPlacementRect(), QRect(120, 90, 420, 530));
    window.close();

    const auto stored = fixture.StoredSettings();
    int32_t left = 0, top = 0, width = 0, height = 0;
    QVERIFY(stored->GetWindowPlacement(left, top, width, height));
    QCOMPARE(QRect(left, top, width, height), QRect(120, 90, 420, 530));
}

void StartupTest::ClosingIsHarmlessToRepeat()
{
    auto server = StartTestServer("Closing");
    QVERIFY(server);
    CWindowFixture fixture;
    CMainDlg& window = fixture.MakeWindow();
    // Hosting and a connection to another server run at once, so closing has both to end.
    fixture.Controller().StartHosting();
    QVERIFY(fixture.ConnectTo(*server));
    QVERIFY(window.RunCommand(ID_EXIT)); // closing, then the window's close runs it again
    // A third run, with client and server already gone; closing has to accept that there is
    // nothing left to end.
    window.RunClosing();
    QVERIFY(!fixture.Controller().IsConnected() && !fixture.Controller().IsHosting());
    QVERIFY(fixture.Controller().GetClient() == nullptr && fixture.Controller().GetServer() == nullptr);
    // The server saw this user leave with quit.
    QTRY_COMPARE(server->Core().GetStats().users, 0);
}

void StartupTest::PlacementFitsTheScreen_data()
{
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QRect>("fitted");
    const QRect screen(0, 0, 1280, 800);
    // The expected rectangles keep a margin of 8 at the right and the bottom. Over the right edge:
    // 1280 - 8 - 360 = 912. On the screen that is gone the same holds downwards: 800 - 8 - 480 =
    // 312.
    QTest::newRow("fits") << QRect(100, 100, 360, 480) << screen << QRect(100, 100, 360, 480);
    // 1280 x 800 at twice the scale: 640 x 400 in the window's pixels.
    const QRect screenAt2x(0, 0, 640, 400);
    // The largest height is the area's less 40, here 400 - 40 = 360. At 17 the shortened window
    // ends at 377, within 392, and stays where it is; in the next row it starts at 100 and is
    // moved up to 392 - 360 = 32.
    QTest::newRow("too tall at 2x") << QRect(110, 17, 360, 480) << screenAt2x << QRect(110, 17, 360, 360);
    QTest::newRow("too tall at 2x, low")
        << QRect(110, 100, 360, 480) << screenAt2x << QRect(110, 32, 360, 360);
    QTest::newRow("over the right edge") << QRect(1200, 100, 360, 480) << screen << QRect(912, 100, 360, 480);
    QTest::newRow("on a screen that is gone")
        << QRect(3000, 2000, 360, 480) << screen << QRect(912, 312, 360, 480);
    // Both sides are cut: 1280 - 16 = 1264 wide and 800 - 40 = 760 high, placed at 8,32 so that
    // the right and bottom margins of 8 are kept as well.
    QTest::newRow("larger than the screen") << QRect(-50, 0, 2000, 1500) << screen << QRect(8, 32, 1264, 760);
    // The area begins at x = 1280, not at 0. The window spans 1400 to 1700 and lies inside, so it
    // must not be pulled over to the first screen.
    QTest::newRow("second screen") << QRect(1400, 50, 300, 300) << QRect(1280, 0, 1920, 1080)
                                   << QRect(1400, 50, 300, 300);
}

void StartupTest::PlacementFitsTheScreen()
{
    QFETCH(QRect, window);
    QFETCH(QRect, area);
    QFETCH(QRect, fitted);
    QCOMPARE(FitIntoArea(window, area), fitted);
}

// A placement stored on a larger screen (or at a smaller scale) opens inside this screen.
void StartupTest::AStoredPlacementLargerThanTheScreenIsFitted()
{
    CWindowFixture fixture;
    // Too large in both directions and starting left of and above the screen, so position and size
    // both have to be corrected.
    fixture.PresetSettings().SetWindowPlacement(-400, -300, 3000, 2500);
    CMainDlg& window = fixture.MakeWindow();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The comparison is with the real screen the test runs on, whose size varies; only containment
    // can be asked for. On failure the actual rectangle is printed.
    QVERIFY2(available.contains(window.geometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                   .arg(window.x())
                                                                   .arg(window.y())
                                                                   .arg(window.width())
                                                                   .arg(window.height())));
}

// Stop hosting returns before the server thread has ended; Start hosting is disabled meanwhile
// and comes back when the window learns of the end through its event loop.
void StartupTest::StopHostingEndsTheServerOffTheWindowsThread()
{
    const auto [hostPort, soundPort] = FreePorts();
    QVERIFY(hostPort != 0);
    CWindowFixture fixture;
    // The ports are fixed in the settings so that the second start of hosting has to use the very
    // ports the first server held.
    fixture.PresetSettings().Set(setting::kServerHostPort, hostPort);
    fixture.PresetSettings().Set(setting::kServerSoundPort, soundPort);
    CMainDlg& window = fixture.MakeWindow();
    CMainController& controller = fixture.Controller();
    controller.StartHosting();
    QVERIFY(controller.IsHosting());
    QVERIFY(window.RunCommand(ID_HOSTING)); // Stop hosting
    // No event loop runs between the command and these three checks. The window cannot yet have
    // heard of the server's end, so the state in between is seen reliably and not by luck of
    // timing.
    QVERIFY(!controller.IsHosting());
    QVERIFY(controller.IsStoppingHosting());
    QVERIFY(!window.FindCommand(ID_HOSTING)->isEnabled());
    // Polling runs the event loop, through which the notice of the end arrives and enables the
    // command again.
    QTRY_VERIFY(window.FindCommand(ID_HOSTING)->isEnabled());
    QVERIFY(!controller.IsStoppingHosting());
    // Starting again on the same ports works only if the ended server has really let go of them.
    QVERIFY(window.RunCommand(ID_HOSTING)); // the same ports again
    QVERIFY(controller.IsHosting());
    QCOMPARE(int(controller.GetServer()->Core().GetHostPort()), hostPort);
    QVERIFY(fixture.prompt.Messages().empty());
}

void StartupTest::EveryWayOfClosingKeepsTheModesOverTwoStarts_data()
{
    QTest::addColumn<int>("way");
    // The numbers are matched by the switch in the test. The last row has no case of its own: the
    // window is destroyed without being closed first, and the settings still have to be saved.
    QTest::newRow("window button") << 0;
    QTest::newRow("Exit") << 1;
    QTest::newRow("Alt+F4") << 2;
    QTest::newRow("window dropped") << 3;
}

// Push-to-talk (turned on in the first run), its combination, voice activation and its level
// are what the user had after each of two start/close cycles.
void StartupTest::EveryWayOfClosingKeepsTheModesOverTwoStarts()
{
    QFETCH(int, way);
    const HotKey ctrlF5{true, false, false, false, 116};
    CWindowFixture fixture;
    fixture.PresetSettings().SetHotKey(ctrlF5);
    // Whatever the way, the window is destroyed at the end, so the caller's reference is dead
    // afterwards. For way 3 this reset is the only thing that happens.
    const auto closeWindow = [&](CMainDlg& window) {
        switch (way) {
        case 0:
            window.close();
            break;
        case 1:
            QVERIFY(window.RunCommand(ID_EXIT));
            break;
        case 2:
            QTest::keyClick(&window, Qt::Key_F4, Qt::AltModifier);
            break;
        default:
            break;
        }
        fixture.window.reset();
    };
    {
        CMainDlg& window = fixture.MakeWindow();
        window.show();
        // Alt+F4 is sent to the window as a key press, so the window is on screen in each run, not
        // just for that row.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Only the combination was preset; push-to-talk itself is turned on here. The first close
        // therefore has to save a mode that was changed while the program ran.
        QVERIFY(window.RunCommand(ID_PUSH_TO_TALK));
        QVERIFY(window.RunCommand(ID_VOICE_ACTIVATED));
        window.GetVoiceLevelSlider()->setValue(7);
        closeWindow(window);
    }
    // Each pass checks what the previous close stored. Pass 1 looks at the first close, opens a
    // second window and closes it the same way; pass 2 looks at that second close and stops. A
    // mode lost while loading, and then saved as off, would show only in pass 2.
    for (int start = 1; start <= 2; ++start) {
        const auto stored = fixture.StoredSettings();
        HotKey hotKey;
        QVERIFY(stored->GetHotKey(hotKey));
        QVERIFY2(stored->Get(setting::kPushToTalk), qPrintable(QStringLiteral("after close %1").arg(start)));
        QCOMPARE(hotKey, ctrlF5);
        QVERIFY(stored->Get(setting::kVoiceActivated));
        QCOMPARE(stored->Get(setting::kVoiceActivationLevel), 7);
        if (start == 2) {
            break;
        }
        CMainDlg& window = fixture.MakeWindow();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The loaded modes are checked in the running window too, as a right file does not prove
        // that the window took it over.
        QVERIFY(fixture.Controller().IsPushToTalk());
        QCOMPARE(fixture.Controller().GetPushToTalk().GetHotKey(), ctrlF5);
        QVERIFY(fixture.Controller().IsVoiceActivated());
        QCOMPARE(window.GetVoiceLevelSlider()->value(), 7);
        closeWindow(window);
    }
}

void StartupTest::PendingHostFileConnectsInsteadOfAutoConnect()
{
    auto server = StartTestServer("From a file");
    QVERIFY(server);
    CWindowFixture fixture;
    const QString file = fixture.folder.filePath(QStringLiteral("host.xml"));
    WriteHostFile(file, EntryOf(*server, ""));
    CSettingsFile& settings = fixture.PresetSettings();
    settings.Set(setting::kAutoConnect, true);
    HostEntry elsewhere;
    elsewhere.address = "127.0.0.1";
    // Nothing is expected to answer on port 1 of this machine. If auto-connect went ahead in spite
    // of the file, the window would be connecting right after MakeWindow.
    elsewhere.port = 1;
    elsewhere.soundport = 1;
    settings.AddLatestHost(elsewhere);

    fixture.MakeWindow(file.toStdString());
    CMainController& controller = fixture.Controller();
    QVERIFY(!controller.IsConnecting()); // no auto-connect while a file waits
    // The file is opened from the event loop, which this wait runs; afterwards no pending file may
    // be left.
    QVERIFY(fixture.WaitLoggedIn());
    QVERIFY(controller.GetPendingHostFile().empty());
    // The host from the file has joined the one that was preset.
    QCOMPARE(fixture.window->GetSettings().GetLatestHostCount(), 2);
    QVERIFY(fixture.prompt.Messages().empty());
}

void StartupTest::HostFileWhileConnectedAsksFirst()
{
    auto server = StartTestServer("Asking");
    QVERIFY(server);
    CWindowFixture fixture;
    const QString file = fixture.folder.filePath(QStringLiteral("other.xml"));
    WriteHostFile(file, EntryOf(*server, ""));
    fixture.MakeWindow();
    CMainController& controller = fixture.Controller();
    QVERIFY(fixture.ConnectTo(*server));
    // The generation tells one connection from the next. The file names the same server, so
    // neither address nor name would show whether the window connected anew.
    const uint64_t first = controller.GetClient()->GetGeneration();

    fixture.prompt.Answer(false);
    fixture.window->OpenHostFileLater(file.toStdString());
    // The pending file is dropped after a no as well; if it stayed, the question could come up
    // again.
    QTRY_VERIFY(controller.GetPendingHostFile().empty());
    QCOMPARE(fixture.prompt.Questions(), std::vector<std::string>({"Disconnect from current host?"}));
    QCOMPARE(controller.GetClient()->GetGeneration(), first);

    fixture.prompt.Answer(true);
    fixture.window->OpenHostFileLater(file.toStdString());
    // The client may be null for a moment between the old connection and the new one, so the
    // pointer is tested before its generation is read.
    QTRY_VERIFY(controller.GetClient() != nullptr && controller.GetClient()->GetGeneration() != first);
    QVERIFY(fixture.WaitLoggedIn());
}

void StartupTest::BadHostFileIsReported()
{
    CWindowFixture fixture;
    const QString file = fixture.folder.filePath(QStringLiteral("broken.xml"));
    QFile broken(file);
    QVERIFY(broken.open(QIODevice::WriteOnly));
    // This entry has an address but no ports, so it fails as a file. The second one, written with
    // port 0, is well formed and fails only when the connection is tried; the two give different
    // messages.
    broken.write("<parlavox><host><address>1.2.3.4</address></host></parlavox>");
    // Closed explicitly, because `broken` lives to the end of the test and the text could still
    // sit in its buffer when the window reads the file.
    broken.close();
    const QString emptyPort = fixture.folder.filePath(QStringLiteral("noport.xml"));
    HostEntry entry;
    entry.address = "127.0.0.1";
    entry.port = 0;
    entry.soundport = 10301;
    WriteHostFile(emptyPort, entry);

    fixture.MakeWindow();
    fixture.Controller().OpenHostFile(file.toStdString());
    const std::vector<std::string> shown = fixture.prompt.Messages();
    QCOMPARE(shown.size(), std::size_t{1});
    QVERIFY(
        shown[0].starts_with("The file " + file.toStdString() +
                             "\r\ndoes not contain a valid Parlavox v. 2.1 host entry.\r\nError message: "));
    fixture.prompt.Clear();
    fixture.Controller().OpenHostFile(emptyPort.toStdString());
    QVERIFY(fixture.prompt.Showed(
        "Failed to connect to 127.0.0.1, port 0, sound port 10301\r\nPlease check that that host is valid"));
    // Neither host is kept in the latest hosts, unlike one entered in the connect dialog.
    QCOMPARE(fixture.window->GetSettings().GetLatestHostCount(), 0);
}

// A FIFO handed over would block the window until something wrote to it; a password of a
// megabyte would be kept in the settings file (rewritten at every change).
void StartupTest::UnusableHostFileIsRefusedWithItsCause()
{
    auto server = StartTestServer("Refusing");
    QVERIFY(server);
    CWindowFixture fixture;
    const QString fifo = fixture.folder.filePath(QStringLiteral("fifo.xml"));
    QCOMPARE(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString huge = fixture.folder.filePath(QStringLiteral("huge.xml"));
    // A password of 1 MiB puts the file far over the 64 KiB allowed, so the size is the cause
    // reported, not the password inside.
    WriteHostFile(huge, EntryOf(*server, std::string(1024 * 1024, 'p')));
    const QString longPassword = fixture.folder.filePath(QStringLiteral("long.xml"));
    // One byte over the limit. The file stays far below 64 KiB, so it gets past the size check and
    // is refused for the password itself.
    WriteHostFile(longPassword, EntryOf(*server, std::string(kMaxHostPasswordLength + 1, 'p')));
    fixture.MakeWindow();
    const std::vector<std::pair<QString, std::string>> cases = {
        {fifo, "not a regular file (a FIFO)"},
        {huge, "larger than 64 KiB"},
        {longPassword, "the <password> on line 4 is longer than 1024 bytes"},
    };
    for (const auto& [file, cause] : cases) {
        fixture.prompt.Clear();
        // The files take the way a file handed to the window takes, through the event loop. Once
        // the pending name is empty, the attempt is over and its message can be read.
        fixture.window->OpenHostFileLater(file.toStdString());
        QTRY_VERIFY(fixture.Controller().GetPendingHostFile().empty());
        // The whole list is compared, so a second message for the same file would fail too.
        QCOMPARE(
            fixture.prompt.Messages(),
            std::vector<std::string>(
                {"The file " + file.toStdString() +
                 "\r\ndoes not contain a valid Parlavox v. 2.1 host entry.\r\nError message: " + cause}));
    }
    // None of the three may have led to a connection or to an entry in the settings.
    QVERIFY(!fixture.Controller().IsConnecting());
    QCOMPARE(fixture.window->GetSettings().GetLatestHostCount(), 0);
}

// The data folder gone (as a disk that is full or went away): the change stays in memory, the
// status bar says once that it was not saved, and no box stops the user.
void StartupTest::ASettingThatCannotBeSavedIsSaidOnce()
{
    CWindowFixture fixture;
    fixture.MakeWindow();
    // remove_all returns the number of entries deleted. More than zero proves that the folder
    // existed and is gone now; otherwise the save below might succeed.
    QVERIFY(std::filesystem::remove_all(fixture.DataFolder()) > 0);
    fixture.Controller().VoiceActivatedCommand();
    QCOMPARE(fixture.window->statusBar()->currentMessage(),
             QStringLiteral("Could not save the settings: No such file or directory"));
    // The first message is wiped so that a repeated one could be noticed. The second command fails
    // to save as well but has to keep quiet.
    fixture.window->statusBar()->clearMessage();
    fixture.Controller().VoiceActivatedCommand();
    QVERIFY(fixture.window->statusBar()->currentMessage().isEmpty());
    QVERIFY(fixture.prompt.Messages().empty());
}

void StartupTest::DroppedFileIsOpenedTheFirstOneOnly()
{
    auto server = StartTestServer("Dropped");
    QVERIFY(server);
    CWindowFixture fixture;
    const QString first = fixture.folder.filePath(QStringLiteral("first.xml"));
    // This file is never written. If the window tried to open it too, a message would appear, so
    // the empty message list at the end shows that only the first file was used.
    const QString second = fixture.folder.filePath(QStringLiteral("second.xml"));
    WriteHostFile(first, EntryOf(*server, ""));
    CMainDlg& window = fixture.MakeWindow();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
    const QPoint centre = window.rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    // Events sent with sendEvent are handled before it returns. A drop must follow an accepted
    // drag, as it would on a real desktop.
    QApplication::sendEvent(&window, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(centre), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    // Straight after the drop the file is only noted. It is opened from the event loop, so the
    // program the file was dragged from is not held up by a connection or a question.
    QCOMPARE(fixture.Controller().GetPendingHostFile(), first.toStdString());
    QVERIFY(fixture.WaitLoggedIn()); // opened once the window was free again
    QVERIFY(fixture.Controller().GetPendingHostFile().empty());
    QVERIFY(fixture.prompt.Messages().empty());

    QMimeData text;
    text.setText(QStringLiteral("not a file"));
    // Plain text carries no file address, so the drag is turned down on entering and no drop can
    // follow.
    QDragEnterEvent refused(centre, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &refused);
    QVERIFY(!refused.isAccepted());
}

void StartupTest::ConnectDialogEntryIsRememberedEvenWhenItCannotConnect()
{
    CWindowFixture fixture;
    fixture.MakeWindow();
    CMainController& controller = fixture.Controller();
    std::vector<HostEntry> offered;
    const auto choose = [&](HostEntry entry) {
        return [&offered, entry](const std::vector<HostEntry>& hosts, HostEntry& chosen) {
            offered = hosts;
            chosen = entry;
            return true;
        };
    };
    HostEntry refused;
    // Without an address no connection can start, yet the entry still has to be remembered.
    refused.address = "";
    refused.port = 10300;
    refused.soundport = 10301;
    controller.ConnectCommand(choose(refused));
    QVERIFY(!controller.IsConnecting());
    HostEntry second;
    second.address = "127.0.0.1";
    second.port = 1;
    second.soundport = 1;
    controller.ConnectCommand(choose(second));
    // Checked before any event is processed, so the attempt cannot have failed yet, whatever port
    // 1 answers.
    QVERIFY(controller.IsConnecting());
    controller.ConnectCommand(choose(second)); // F2 again: disconnects
    QVERIFY(!controller.IsConnecting());
    // A cancelled dialog is used to look at the list: it records what is offered and changes
    // nothing.
    controller.ConnectCommand([&](const std::vector<HostEntry>& hosts, HostEntry&) {
        offered = hosts;
        return false; // cancelled
    });
    // Two entries, although `second` was given to the command twice: the second time the command
    // disconnected and added nothing.
    QCOMPARE(offered.size(), std::size_t{2});
    QCOMPARE(offered[0].address, std::string("127.0.0.1")); // most recent first
    QCOMPARE(offered[1].address, std::string(""));
}

void StartupTest::StartOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("virtualSound");
    QTest::addColumn<QString>("mic");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("error");
    QTest::newRow("nothing") << QStringList{} << false << "" << QStringList{} << "";
    QTest::newRow("host file") << QStringList{"host.xml"} << false << "" << QStringList{"host.xml"} << "";
    QTest::newRow("virtual sound") << QStringList{"--virtual-sound", "--mic", "a.wav", "h.xml"} << true
                                   << "a.wav" << QStringList{"h.xml"} << "";
    // The values beside an expected error are not compared, because the test stops after the error
    // text; they only fill the columns.
    QTest::newRow("mic without virtual sound") << QStringList{"--mic", "a.wav"} << false << "a.wav"
                                               << QStringList{} << "--mic and --speaker need --virtual-sound";
    QTest::newRow("mic without file") << QStringList{"--virtual-sound", "--mic"} << true << ""
                                      << QStringList{} << "--mic needs a file name";
    QTest::newRow("unknown option") << QStringList{"--loud"} << false << "" << QStringList{}
                                    << "Unknown option --loud";
    QTest::newRow("version") << QStringList{"--version"} << false << "" << QStringList{} << "";
    // After a bare "--" an argument is a file name even if it begins with dashes; without it
    // "--odd.xml" would be an unknown option.
    QTest::newRow("file after --") << QStringList{"--", "--odd.xml"} << false << ""
                                   << QStringList{"--odd.xml"} << "";
}

void StartupTest::StartOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, virtualSound);
    QFETCH(QString, mic);
    QFETCH(QStringList, files);
    QFETCH(QString, error);
    std::vector<std::string> args;
    for (const QString& argument : arguments) {
        args.push_back(argument.toStdString());
    }
    // The name is qualified because inside this slot a plain StartOptions means the slot itself,
    // not the type.
    const parlavox::StartOptions options = ParseStartOptions(args);
    QCOMPARE(options.error, error.toStdString());
    // After an error the remaining fields carry no promise, so nothing else is compared.
    if (!error.isEmpty()) {
        return;
    }
    // The table has no column for this flag; the expectation comes from the arguments, which also
    // checks that it stays off in the other rows.
    QCOMPARE(options.version, arguments.contains(QStringLiteral("--version")));
    QCOMPARE(options.virtualSound, virtualSound);
    QCOMPARE(options.micFile, mic.toStdString());
    QStringList parsed;
    for (const std::string& file : options.fileArguments) {
        parsed << QString::fromStdString(file);
    }
    QCOMPARE(parsed, files);
}

QTEST_MAIN(StartupTest)
#include "StartupTest.moc"
