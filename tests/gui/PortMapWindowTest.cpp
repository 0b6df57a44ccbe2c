// Hosting from the main window with the router port mapping on: the status bar says where
// others reach the server, and the ports are closed again when hosting stops and when the
// window closes.

#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include "app/CommandTable.h"
#include "app/MainDlg.h"
#include "gui/IpAddressesDlg.h"
#include "gui/ModalAnswer.h"
#include "gui/WindowTestSupport.h"
#include "portmap/FakeIgd.h"
#include "server/ServerThread.h"

using namespace parlavox;
using namespace parlavox::test;

// Runs a main window that hosts a server against a fake router and compares the window's status
// text with the mappings the router holds. MakeHostingWindow stores the settings and the router's
// address before it creates the window, and StartHostingUntilReachable starts hosting and waits
// for the status bar. HostingCommand is a toggle, so a second call stops hosting. The tests
// declare the router ahead of the fixture, so the fixture is destroyed first and the router
// outlives the window that talks to it.
class PortMapWindowTest : public QObject {
    Q_OBJECT
private slots:
    void HostingOpensThePortsAndTheStatusBarSaysWhereOthersReachTheServer();
    void TheIpAddressAdvisorAddsTheRoutersOutsideAddress();
    void ClosingTheWindowClosesThePorts();
    void WithoutTheSettingTheRouterIsNotAsked();
};

namespace {

// A window whose hosting maps its ports on `router`, with the setting as given.
CMainDlg& MakeHostingWindow(CWindowFixture& fixture, const CFakeIgd& router, bool mapPorts)
{
    CSettingsFile& settings = fixture.PresetSettings();
    settings.Set(setting::kServerName, "Home");
    // Port 0 lets the system choose a free port, so the tests read the real numbers back from the
    // running server.
    settings.Set(setting::kServerHostPort, 0);
    settings.Set(setting::kServerSoundPort, 0);
    // With mapPorts false nothing is stored, so that test runs on the setting's default.
    if (mapPorts) {
        settings.Set(setting::kMapPorts, true);
    }
    fixture.portMap.igdUrl = router.DescriptionUrl();
    return fixture.MakeWindow();
}

// Starts hosting and waits until the status bar says where others reach the server.
bool StartHostingUntilReachable(CWindowFixture& fixture, CMainDlg& window)
{
    fixture.Controller().HostingCommand();
    return WaitFor([&window] {
        // The pane is tested first because there may be none yet, and only the prefix is compared
        // because the port differs from run to run.
        return window.GetPortMapPane() != nullptr &&
               window.GetPortMapStatusText().startsWith(QStringLiteral("Reachable at"));
    });
}

} // namespace

void PortMapWindowTest::HostingOpensThePortsAndTheStatusBarSaysWhereOthersReachTheServer()
{
    CFakeIgd router;
    CWindowFixture fixture;
    CMainDlg& window = MakeHostingWindow(fixture, router, true);
    fixture.Controller().HostingCommand();
    QVERIFY(fixture.Controller().IsHosting());
    const int hostPort = fixture.Controller().GetServer()->Core().GetHostPort();
    const QString reachable = QStringLiteral("Reachable at 203.0.113.7:%1").arg(hostPort);
    QTRY_VERIFY(window.GetPortMapPane() != nullptr && window.GetPortMapStatusText() == reachable);
    // One mapping is for the TCP host port and one for the UDP sound port.
    QCOMPARE(router.Mappings().size(), std::size_t{2});
    QVERIFY(fixture.Controller().GetPortMap().GetReport().has_value());
    QVERIFY(fixture.Controller().GetPortMap().GetReport()->IsReachable());

    fixture.Controller().HostingCommand();
    QVERIFY(!fixture.Controller().IsHosting());
    // The text is polled for, and the router is looked at only once the text reports the ports
    // closed.
    QTRY_COMPARE(window.GetPortMapStatusText(), QStringLiteral("Ports closed on the router"));
    QVERIFY(router.Mappings().empty());
    QVERIFY(!fixture.Controller().GetPortMap().GetReport().has_value());
}

void PortMapWindowTest::TheIpAddressAdvisorAddsTheRoutersOutsideAddress()
{
    CFakeIgd router;
    CWindowFixture fixture;
    CMainDlg& window = MakeHostingWindow(fixture, router, true);
    QVERIFY(StartHostingUntilReachable(fixture, window));
    const int hostPort = fixture.Controller().GetServer()->Core().GetHostPort();
    QString advice;
    // Set up before the command is triggered, because the handler has to read and close the dialog
    // while the command is still running.
    CModalAnswer<CIpAddressesDlg> answer([&](CIpAddressesDlg& dialog) {
        advice = dialog.TextEdit()->toPlainText();
        dialog.reject();
    });
    window.FindCommand(ID_IP_ADDRESS)->trigger();
    QVERIFY(answer.Answered());
    // The text holds %1 twice and the first arg fills both places with the host port; the second
    // arg puts the sound port in %2.
    QVERIFY2(advice.contains(
                 QStringLiteral("Your router opens TCP port %1 and UDP port %2 for Parlavox (UPnP) while "
                                "you host: others on the internet reach your server at the IP-address "
                                "203.0.113.7, port %1.")
                     .arg(hostPort)
                     .arg(fixture.Controller().GetServer()->Core().GetSoundPort())),
             qPrintable(advice));
}

void PortMapWindowTest::ClosingTheWindowClosesThePorts()
{
    CFakeIgd router;
    CWindowFixture fixture;
    CMainDlg& window = MakeHostingWindow(fixture, router, true);
    QVERIFY(StartHostingUntilReachable(fixture, window));
    window.RunClosing();
    // Checked without waiting, so RunClosing must have removed the mappings by the time it
    // returns.
    QVERIFY(router.Mappings().empty());
}

void PortMapWindowTest::WithoutTheSettingTheRouterIsNotAsked()
{
    CFakeIgd router;
    CWindowFixture fixture;
    CMainDlg& window = MakeHostingWindow(fixture, router, false);
    fixture.Controller().HostingCommand();
    QVERIFY(fixture.Controller().IsHosting());
    QVERIFY(!fixture.Controller().GetPortMap().IsActive());
    fixture.Controller().HostingCommand();
    window.RunClosing();
    QVERIFY(window.GetPortMapPane() == nullptr);
    // Looked at last, so that it covers starting, stopping and closing alike.
    QVERIFY(router.Calls().empty());
}

QTEST_MAIN(PortMapWindowTest)
#include "PortMapWindowTest.moc"
