// A session the user did not end: the window says what happened and when (status bar and the
// empty tree, never a box), tries a lost session again at once and then after a growing wait
// until the server is back or the user gives up, and shows no figures of a session that is gone.

#include <QLabel>
#include <QRegularExpression>
#include <QTest>

#include "app/CommandTable.h"
#include "client/ClientThread.h"
#include "gui/ChannelTree.h"
#include "gui/WindowTestSupport.h"

using namespace parlavox;
using namespace parlavox::test;

namespace {

// The retries of a test: short, and growing to a limit soon.
Timing ReconnectTiming()
{
    Timing timing = ShortTiming();
    timing.connectTimeout = kTestConnectTimeout;
    timing.reconnectFirstWait = 200;
    timing.reconnectMaxWait = 800;
    return timing;
}

QString StatusOf(const CMainController& controller)
{
    QStringList lines;
    for (const std::string& line : controller.GetSessionStatus()) {
        lines << QString::fromStdString(line);
    }
    return lines.join(QLatin1Char('|'));
}

bool Matches(const QString& text, const char* pattern)
{
    return QRegularExpression(QString::fromLatin1(pattern)).match(text).hasMatch();
}

} // namespace

class SessionEndTest : public QObject {
    Q_OBJECT
private slots:
    void ServerThatStopsAndComesBackIsReconnected();
    void DropWithoutReconnectIsSaidWithoutABox();
    void DisconnectBetweenTriesEndsThem();
    void StatisticsAreZeroWhileNotConnected();
};

void SessionEndTest::ServerThatStopsAndComesBackIsReconnected()
{
    std::unique_ptr<CServerThread> server = StartTestServer("Coming back");
    QVERIFY(server);
    const HostEntry entry = EntryOf(*server);
    CWindowFixture fixture;
    fixture.timing = ReconnectTiming();
    fixture.PresetSettings().Set(setting::kReconnect, true);
    fixture.PresetSettings().AddLatestHost(entry);
    CMainDlg& window = fixture.MakeWindow();
    CMainController& controller = fixture.Controller();
    QVERIFY(fixture.ConnectTo(*server));

    server.reset(); // every user is told `quit`
    QTRY_VERIFY(controller.IsReconnecting());
    QVERIFY(!controller.IsConnected());
    QTRY_VERIFY_WITH_TIMEOUT(
        Matches(StatusOf(controller), "^The server stopped at \\d\\d:\\d\\d:\\d\\d\\|Reconnecting in 1 s$"),
        10000);
    QVERIFY(window.GetTree()->GetEmptyHint().startsWith(QStringLiteral("The server stopped at ")));
    QVERIFY(window.GetTree()->GetEmptyHint().contains(QStringLiteral("Reconnecting in 1 s")));
    QVERIFY(window.GetSessionPane()->toolTip().contains(QStringLiteral("Reconnecting in 1 s")));
    QCOMPARE(window.FindCommand(ID_CONNECT)->text(), QStringLiteral("&Disconnect\tF2"));
    // The waits grow to their limit (0.2, 0.4, 0.8, 0.8 s; 0.8 s shows as 1 s) and the tries go
    // on while the server is away.
    QTRY_VERIFY_WITH_TIMEOUT(controller.GetReconnectTries() >= 5, 20000);
    QVERIFY(controller.IsReconnecting());

    ServerOptions options;
    options.timing = ShortTiming();
    server = std::make_unique<CServerThread>(options);
    QVERIFY(server->Core().Start("Coming back", "", entry.port, entry.soundport));
    QVERIFY(fixture.WaitLoggedIn());
    QVERIFY(!controller.IsReconnecting());
    QVERIFY(!controller.IsReconnectTimerActive());
    QVERIFY(Matches(StatusOf(controller), "^Reconnected at \\d\\d:\\d\\d:\\d\\d$"));
    // Each try that failed said so in the status bar only.
    QVERIFY(fixture.prompt.Messages().empty());
}

void SessionEndTest::DropWithoutReconnectIsSaidWithoutABox()
{
    std::unique_ptr<CServerThread> server = StartTestServer("Dropping");
    QVERIFY(server);
    CWindowFixture fixture;
    CMainDlg& window = fixture.MakeWindow();
    CMainController& controller = fixture.Controller();
    QVERIFY(fixture.ConnectTo(*server));
    controller.OnNotice(Notice(ConnectionLost{}, controller.GetClient()->GetGeneration()));
    QVERIFY(!controller.IsConnected() && !controller.IsReconnecting());
    QVERIFY(Matches(StatusOf(controller), "^Connection lost at \\d\\d:\\d\\d:\\d\\d$"));
    QVERIFY(Matches(window.GetTree()->GetEmptyHint(),
                    "^Connection lost at \\d\\d:\\d\\d:\\d\\d\nPress F2 to connect again\\.$"));
    QVERIFY(fixture.prompt.Messages().empty());
    // The user's next connection starts with a clean slate.
    QVERIFY(fixture.ConnectTo(*server));
    QVERIFY(controller.GetSessionStatus().empty());
}

void SessionEndTest::DisconnectBetweenTriesEndsThem()
{
    std::unique_ptr<CServerThread> server = StartTestServer("Leaving");
    QVERIFY(server);
    CWindowFixture fixture;
    fixture.timing = ReconnectTiming();
    fixture.timing.reconnectFirstWait = 60000; // the second try would be a minute away
    fixture.timing.reconnectMaxWait = 60000;
    fixture.PresetSettings().Set(setting::kReconnect, true);
    fixture.PresetSettings().AddLatestHost(EntryOf(*server));
    CMainDlg& window = fixture.MakeWindow();
    CMainController& controller = fixture.Controller();
    QVERIFY(fixture.ConnectTo(*server));
    server.reset();
    QTRY_VERIFY_WITH_TIMEOUT(StatusOf(controller).endsWith(QStringLiteral("|Reconnecting in 60 s")), 10000);
    QVERIFY(controller.GetClient() == nullptr);
    QVERIFY(window.RunCommand(ID_CONNECT)); // F2: Disconnect
    QVERIFY(!controller.IsReconnecting() && !controller.IsReconnectTimerActive());
    QVERIFY(controller.GetSessionStatus().empty());
    QCOMPARE(window.FindCommand(ID_CONNECT)->text(), QStringLiteral("&Connect\tF2"));
    QVERIFY(fixture.prompt.Messages().empty());
}

void SessionEndTest::StatisticsAreZeroWhileNotConnected()
{
    std::unique_ptr<CServerThread> server = StartTestServer("Counting");
    QVERIFY(server);
    CWindowFixture listener;
    listener.MakeWindow();
    QVERIFY(listener.ConnectTo(*server));
    CWindowFixture fixture;
    CMainDlg& window = fixture.MakeWindow();
    CMainController& controller = fixture.Controller();
    const QString zero = QStringLiteral("RX: 0.00KB TX: 0.00KB");
    for (const bool byUser : {true, false}) {
        QVERIFY(fixture.ConnectTo(*server));
        QTRY_VERIFY(controller.GetSessionView().GetMyChannel().users.size() == 1);
        controller.GetClient()->Voice().StartTransmit(); // voice to the listener
        QTRY_VERIFY(controller.GetClient()->Voice().GetTxBytes() > 0);
        controller.OnStatisticsTick();
        QVERIFY(window.GetPaneText() != zero);
        if (byUser) {
            controller.Disconnect(false);
        } else {
            controller.OnNotice(Notice(ServerQuit{}, controller.GetClient()->GetGeneration()));
        }
        QCOMPARE(window.GetPaneText(), zero);
        QCOMPARE(QString::fromStdString(controller.GetStatisticsText()), zero);
    }
}

QTEST_MAIN(SessionEndTest)
#include "SessionEndTest.moc"
