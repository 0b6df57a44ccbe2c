// Push-to-talk in the main window: keys pressed in another X program's window (XTest under a
// private Xvfb) make the window transmit, and a parlavox-cli listener hears it; every end of an
// engagement stops the transmission and gives the recording input back.

#include <QAction>
#include <QDBusConnection>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "ModalAnswer.h"
#include "app/CommandTable.h"
#include "app/MainDlg.h"
#include "app/PushToTalk.h"
#include "client/ClientThread.h"
#include "e2e/JsonLine.h"
#include "e2e/Process.h"
#include "gui/ChannelTree.h"
#include "gui/Pictures.h"
#include "gui/WindowTestSupport.h"
#include "gui/prefs/PreferencesSheet.h"
#include "hotkey/VirtualKeys.h"
#include "hotkey/XvfbDisplay.h"
#include "settings/SettingsFile.h"
#include "support/FakeMixerControl.h"

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace parlavox;

namespace {

// Key code in the numbering that HotKeyEvent carries, the same one vk::kLeftCtrl belongs to.
// CXProgram takes X keysyms instead, so the X test presses XK_F5 and not this value.
constexpr int kF5 = 116;
// Either Ctrl key satisfies this combination: the tests engage it with the left one and with the
// right one.
const HotKey kCtrlF5{true, false, false, false, kF5};

// Without a keyboard of the machine the window's own keys are the source; the tests post the
// key events themselves.
CKeyWatch::Environment NoKeyboard()
{
    return test::NoSessionKeyboard();
}

// A program of its own on the X display: a focused window and XTest key presses.
class CXProgram {
public:
    // A display that cannot be opened leaves m_display null and no window. Check IsOpen() before
    // calling Key(), which hands the pointer to Xlib unchecked.
    explicit CXProgram(const std::string& display)
    {
        m_display = XOpenDisplay(display.c_str());
        if (m_display == nullptr)
            return;
        const Window window =
            XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 100, 100, 0, 0, 0);
        XMapRaised(m_display, window);
        // Xlib buffers requests, and XSetInputFocus is an error on a window that is not yet
        // viewable. This round trip makes the server handle the mapping before the focus request
        // goes out.
        XSync(m_display, False);
        XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
        XSync(m_display, False);
    }
    ~CXProgram()
    {
        // Closing the connection also destroys the window created on it, so the window needs no
        // clean-up of its own.
        if (m_display != nullptr)
            XCloseDisplay(m_display);
    }
    bool IsOpen() const { return m_display != nullptr; }
    void Key(KeySym symbol, bool press)
    {
        // XTest wants a keycode, which depends on the display's keyboard map, hence the lookup
        // from the keysym. The last argument is a delay in milliseconds; CurrentTime is 0, so the
        // key event happens at once.
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, symbol), press ? True : False, CurrentTime);
        // Without the round trip the key event could stay in the client's buffer while the test
        // waits for its effect.
        XSync(m_display, False);
    }

private:
    Display* m_display = nullptr;
};

// parlavox-cli listening with --json: it says user-talking (or user-silent, when each packet is
// played as soon as it comes) when it plays someone's voice.
class CListener {
public:
    bool Start(const CServerThread& server, const QString& folder)
    {
        // Falls back to the working directory, so without the variable the test has to run from
        // the directory that holds bin/.
        const char* build = std::getenv("PARLAVOX_BUILD_DIR");
        const std::string program = std::string(build != nullptr ? build : ".") + "/bin/parlavox-cli";
        // The ports are read from the running server, so Start() needs one that is already up. The
        // listener never transmits, which leaves the window as the only source of voice, and it
        // gets a home folder inside the fixture's own.
        return m_process.Start(
            program,
            {"127.0.0.1", "--port", std::to_string(server.Core().GetHostPort()), "--sound-port",
             std::to_string(server.Core().GetSoundPort()), "--nick", "Listener", "--transmit", "never",
             "--json"},
            (folder + QStringLiteral("/listener.err")).toStdString(),
            {"PARLAVOX_HOME=" + (folder + QStringLiteral("/listener-home")).toStdString()});
    }
    bool WaitFor(const std::function<bool(const std::string& event)>& match)
    {
        // Lines that do not parse as JSON are passed over. If no matching event comes within 20
        // seconds the result is false, and Describe() then supplies the text for the failure
        // message.
        return m_process
            .WaitForLine(
                [&](const std::string& line) {
                    const auto value = e2e::ParseJson(line);
                    return value && match(value->String("event"));
                },
                std::chrono::seconds(20))
            .has_value();
    }
    std::string Describe() const { return m_process.Describe(); }

private:
    e2e::CProcess m_process;
};

// The window with push-to-talk on for Ctrl + F5, a stand-in mixer and the real server.
struct CPushToTalkWindow {
    // Settings are preset here, before Open() creates the window. The server pointer can be
    // checked by the test with QVERIFY before connecting.
    explicit CPushToTalkWindow(CKeyWatch::Environment keys = NoKeyboard(), bool mixerAutoSelect = true)
    {
        server = test::StartTestServer("PTT");
        CSettingsFile& settings = fixture.PresetSettings();
        settings.Set(setting::kPushToTalk, true);
        settings.SetHotKey(kCtrlF5);
        settings.Set(setting::kMixerAutoSelect, mixerAutoSelect);
        // Input 2 is the one to record from during an engagement. The tests expect SelectedInput()
        // to go from 0 to 2 on press and back to 0 on release.
        settings.Set(setting::kMixerSelectInput, 2);
        fixture.device->UseMicrophoneGenerator(MakeToneGenerator(440.0, 12000));
        pushToTalk.keys = std::move(keys);
        // The lambda reaches the mixer state through this, so the object must stay at its address
        // while the window lives.
        pushToTalk.makeMixerControl = [this] { return test::MakeFakeMixerControl(mixer); };
    }
    CMainDlg& Open()
    {
        // The environment is handed over just before the window is made, so key source changes
        // have to come before Open(). Faults set in the mixer state afterwards still take effect,
        // as the failing mixer test shows.
        fixture.pushToTalk = pushToTalk;
        return fixture.MakeWindow();
    }
    // The window's own path for key events: its notice sink, as a key source posts them.
    void Key(int code, bool press)
    {
        fixture.Controller().GetNoticeSink().PostNotice(Notice(HotKeyEvent{code, press}));
        // Runs the event loop once so that the posted notice is handled before Key() returns;
        // tests can then check the state directly without polling.
        QCoreApplication::processEvents();
    }
    bool MyselfTalking()
    {
        const CMainController& controller = fixture.Controller();
        const QTreeWidgetItem* item =
            fixture.window->GetTree()->FindUserItem(controller.GetSessionView().GetMyId());
        // The user has no tree item while not connected, which counts as not talking.
        return item != nullptr && item->data(0, CChannelTree::ImageRole).toInt() == kImageUserOnlineTalking;
    }
    int SelectedInput() const
    {
        // Gives the index of the first input switched on: off, off, on yields 2. With none on the
        // result is -1.
        for (size_t i = 0; i < mixer.values.size(); ++i) {
            if (mixer.values[i])
                return static_cast<int>(i);
        }
        return -1;
    }

    // Members are destroyed in reverse order, so the fixture with its window goes first, then the
    // server, and the mixer state last. Moving the mixer below the fixture would let the window
    // outlive the state its mixer control uses.
    test::FakeMixerState mixer;
    PushToTalkEnvironment pushToTalk;
    std::unique_ptr<CServerThread> server;
    test::CWindowFixture fixture;
};

} // namespace

// Most tests post key events straight into the window's notice sink and check the result at once.
// Only the first goes through a real X server and a second process, so it has to wait for its
// effects.
class PushToTalkWindowTest : public QObject {
    Q_OBJECT
private slots:
    void KeysPressedInAnotherProgramTransmitToAListener();
    void ReleaseStopsTransmittingAndGivesTheInputBack();
    void EveryEndOfAnEngagementRunsTheReleaseSteps_data();
    void EveryEndOfAnEngagementRunsTheReleaseSteps();
    void AFailingMixerSaysSoOnceAndTransmissionStarts();
    void AMixerThatCannotOpenIsSaidAtStartUp();
    void EachMixerFaultIsSaidOnceAcrossPreferences_data();
    void EachMixerFaultIsSaidOnceAcrossPreferences();
    void WithoutAGlobalKeyboardTheStatusBarSaysSo();
};

void PushToTalkWindowTest::KeysPressedInAnotherProgramTransmitToAListener()
{
    // Declared first so that the display outlives the window and the other X client. A missing
    // Xvfb skips the test, but one that is installed and gives no display name fails it.
    test::CXvfbDisplay xvfb;
    if (!xvfb.IsInstalled())
        QSKIP("Xvfb is not installed: the X key tests need a private X server");
    QVERIFY2(!xvfb.GetName().empty(), xvfb.Describe().c_str());
    CKeyWatch::Environment keys = NoKeyboard();
    keys.hasX11Display = true;
    keys.x11Display = QString::fromStdString(xvfb.GetName());
    CPushToTalkWindow ptt(keys, false);
    QVERIFY(ptt.server);
    CMainDlg& window = ptt.Open();
    QCOMPARE(ptt.fixture.Controller().GetPushToTalk().GetKeyWatch().GetKind(), KeySourceKind::X11RawKeys);
    QVERIFY(ptt.fixture.ConnectTo(*ptt.server));

    CListener listener;
    QVERIFY(listener.Start(*ptt.server, ptt.fixture.folder.path()));
    // The listener has to be on the server before the keys go down, or the voice could go out with
    // nobody to hear it.
    QVERIFY2(listener.WaitFor([](const std::string& event) { return event == "user-added"; }),
             listener.Describe().c_str());

    CXProgram other(xvfb.GetName());
    QVERIFY(other.IsOpen());
    other.Key(XK_Control_L, true);
    other.Key(XK_F5, true);
    // The press arrives by way of the X server, so the state is polled while the event loop runs.
    QTRY_VERIFY_WITH_TIMEOUT(ptt.fixture.Controller().IsHotKeyEngaged(), 20000);
    QVERIFY(ptt.MyselfTalking());
    QVERIFY2(listener.WaitFor(
                 [](const std::string& event) { return event == "user-talking" || event == "user-silent"; }),
             listener.Describe().c_str());

    other.Key(XK_F5, false);
    other.Key(XK_Control_L, false);
    QTRY_VERIFY_WITH_TIMEOUT(!ptt.fixture.Controller().IsHotKeyEngaged(), 20000);
    QVERIFY(!ptt.MyselfTalking());
    // Letting go of the keys ends the engagement only; the push-to-talk option stays on.
    QVERIFY(window.GetController().IsPushToTalk());
}

void PushToTalkWindowTest::ReleaseStopsTransmittingAndGivesTheInputBack()
{
    CPushToTalkWindow ptt;
    QVERIFY(ptt.server);
    ptt.Open();
    QVERIFY(ptt.fixture.ConnectTo(*ptt.server));
    ptt.Key(vk::kLeftCtrl, true);
    ptt.Key(kF5, true);
    QVERIFY(ptt.fixture.Controller().IsHotKeyEngaged());
    QVERIFY(ptt.MyselfTalking());
    QCOMPARE(ptt.SelectedInput(), 2);
    // Ctrl goes up while F5 is still down: losing one key of the combination is enough to stop.
    ptt.Key(vk::kLeftCtrl, false);
    QVERIFY(!ptt.fixture.Controller().IsHotKeyEngaged());
    QVERIFY(!ptt.MyselfTalking());
    QCOMPARE(ptt.SelectedInput(), 0);
    QVERIFY(ptt.fixture.prompt.Messages().empty());
}

void PushToTalkWindowTest::EveryEndOfAnEngagementRunsTheReleaseSteps_data()
{
    QTest::addColumn<int>("end");
    // The number picks the branch of the switch in the test; 2 lands in its default branch.
    QTest::newRow("command 176") << 0;
    QTest::newRow("disconnect") << 1;
    QTest::newRow("closing") << 2;
}

void PushToTalkWindowTest::EveryEndOfAnEngagementRunsTheReleaseSteps()
{
    QFETCH(int, end);
    CPushToTalkWindow ptt;
    QVERIFY(ptt.server);
    CMainDlg& window = ptt.Open();
    QVERIFY(ptt.fixture.ConnectTo(*ptt.server));
    ptt.Key(vk::kRightCtrl, true);
    ptt.Key(kF5, true);
    QVERIFY(ptt.fixture.Controller().IsHotKeyEngaged());
    QCOMPARE(ptt.SelectedInput(), 2);

    switch (end) {
    case 0:
        // The command turns the option itself off and stores that, unlike the other two ends.
        QVERIFY(window.RunCommand(ID_PUSH_TO_TALK));
        QVERIFY(!window.GetController().IsPushToTalk());
        QVERIFY(!window.GetSettings().Get(setting::kPushToTalk));
        QVERIFY(!ptt.MyselfTalking());
        break;
    case 1:
        window.GetController().Disconnect(false);
        break;
    default:
        window.RunClosing();
        QVERIFY(window.GetSettings().Get(setting::kPushToTalk)); // the setting stays as it was
        break;
    }
    QVERIFY(!window.GetController().IsHotKeyEngaged());
    QCOMPARE(ptt.SelectedInput(), 0);
    ptt.Key(kF5, false); // the late release of a key still held changes nothing
    QCOMPARE(ptt.SelectedInput(), 0);
}

void PushToTalkWindowTest::AFailingMixerSaysSoOnceAndTransmissionStarts()
{
    CPushToTalkWindow ptt;
    QVERIFY(ptt.server);
    ptt.Open();
    QVERIFY(ptt.fixture.ConnectTo(*ptt.server));
    // Set after the window has opened, so the fault first shows at a key press and not at
    // start-up.
    ptt.mixer.readFails = true;
    for (int round = 0; round < 2; ++round) {
        ptt.Key(vk::kLeftCtrl, true);
        ptt.Key(kF5, true);
        QVERIFY(ptt.fixture.Controller().IsHotKeyEngaged());
        QVERIFY(ptt.MyselfTalking());
        ptt.Key(kF5, false);
        ptt.Key(vk::kLeftCtrl, false);
    }
    // Comparing the whole list catches a repeat in the second round as well as any other message.
    QCOMPARE(ptt.fixture.prompt.Messages(), std::vector<std::string>{"Unable to access the mixer"});
}

void PushToTalkWindowTest::AMixerThatCannotOpenIsSaidAtStartUp()
{
    CPushToTalkWindow ptt;
    ptt.mixer.deviceCount = 0; // no sound card: nothing to switch
    ptt.Open();
    QVERIFY(ptt.fixture.prompt.Showed(CWindowPushToTalk::kMixerFailedText));
}

void PushToTalkWindowTest::EachMixerFaultIsSaidOnceAcrossPreferences_data()
{
    QTest::addColumn<bool>("openFails");
    QTest::addColumn<QString>("message");
    QTest::newRow("cannot open") << true << QString::fromLatin1(CWindowPushToTalk::kMixerFailedText);
    QTest::newRow("cannot read") << false << QStringLiteral("Unable to access the mixer");
}

// Start-up, presses, and Preferences confirmed twice with the option left on: one message.
void PushToTalkWindowTest::EachMixerFaultIsSaidOnceAcrossPreferences()
{
    QFETCH(bool, openFails);
    QFETCH(QString, message);
    CPushToTalkWindow ptt;
    QVERIFY(ptt.server);
    // Exactly one fault is active per row, so each message can be tied to its cause.
    ptt.mixer.openFails = openFails;
    ptt.mixer.readFails = !openFails;
    CMainDlg& window = ptt.Open();
    QVERIFY(ptt.fixture.ConnectTo(*ptt.server));
    const auto press = [&ptt] {
        ptt.Key(vk::kLeftCtrl, true);
        ptt.Key(kF5, true);
        // A failure here returns from the lambda only: the test is marked failed, but its
        // remaining steps still run.
        QVERIFY(ptt.fixture.Controller().IsHotKeyEngaged());
        ptt.Key(kF5, false);
        ptt.Key(vk::kLeftCtrl, false);
    };
    // Two rounds make four presses and two confirmed Preferences dialogs, on top of start-up,
    // against a single expected message.
    for (int round = 0; round < 2; ++round) {
        press();
        // The answer has to be in place before the command runs, because the modal sheet holds up
        // RunCommand until it is closed.
        test::CModalAnswer<CPreferencesSheet> ok([](CPreferencesSheet& sheet) { sheet.OkButton()->click(); });
        QVERIFY(window.RunCommand(ID_PREFERENCES));
        QVERIFY(ok.Answered());
        press();
    }
    QCOMPARE(ptt.fixture.prompt.Messages(), std::vector<std::string>{message.toStdString()});
}

void PushToTalkWindowTest::WithoutAGlobalKeyboardTheStatusBarSaysSo()
{
    CPushToTalkWindow ptt;
    CMainDlg& window = ptt.Open();
    // With no X display in the environment the key watch falls back to the window's own keys, and
    // the status bar shows this without a connection being made.
    QCOMPARE(window.GetController().GetPushToTalk().GetKeyWatch().GetKind(), KeySourceKind::FocusedWindow);
    QCOMPARE(window.statusBar()->currentMessage(), QString::fromLatin1(CKeyWatch::kFocusOnlyText));
}

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// below for the test to link.
QTEST_MAIN(PushToTalkWindowTest)
#include "PushToTalkWindowTest.moc"
