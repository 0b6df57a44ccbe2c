// Where push-to-talk's key events come from in the desktop program: the desktop portal's global
// shortcut (against a stand-in portal on a private session bus), the window's own key events,
// and the choice between them.

#include <QAction>
#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <memory>

#include "app/FocusedWindowKeySource.h"
#include "app/KeyWatch.h"
#include "app/PortalKeySource.h"
#include "app/QtKeyMapping.h"
#include "e2e/Process.h"
#include "gui/FakePortal.h"
#include "hotkey/KeyNames.h"
#include "hotkey/RecordingNoticeSink.h"
#include "hotkey/VirtualKeys.h"

using namespace parlavox;
using test::KeyNotice;

namespace {

constexpr bool kDown = true;
constexpr bool kUp = false;

// A session bus of the test's own: dbus-daemon, gone with this object.
class CPrivateBus {
public:
    // Leaves m_address empty if the daemon is missing, does not start or prints nothing in time.
    // IsUp reports that, and REQUIRE_BUS then skips the test instead of failing it.
    explicit CPrivateBus(const QString& name) : m_name(name)
    {
        if (!std::filesystem::exists("/usr/bin/dbus-daemon"))
            return;
        // The process id keeps test programs running side by side from writing to the same file.
        const std::string errors = (std::filesystem::temp_directory_path() /
                                    ("parlavox-dbus-" + std::to_string(::getpid()) + ".err"))
                                       .string();
        // The daemon prints its address to descriptor 1, its standard output, where WaitForLine
        // reads it. Without --nofork it could go to the background and no longer be the process
        // that m_daemon holds.
        if (!m_daemon.Start("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"}, errors))
            return;
        const auto address = m_daemon.WaitForLine([](const std::string& line) { return !line.empty(); },
                                                  std::chrono::seconds(20));
        if (address)
            m_address = QString::fromStdString(*address);
    }
    // Runs before the members are destroyed, so the daemon is still there when the names are given
    // up. The tests declare the bus before whatever uses it, which puts this after the sources and
    // portals have gone.
    ~CPrivateBus()
    {
        for (const QString& connection : m_connections)
            QDBusConnection::disconnectFromBus(connection);
    }
    bool IsUp() const { return !m_address.isEmpty(); }
    // Qt keeps connections by name for the whole process, so the test's name goes in front: "bind"
    // and "portal" give "bind-portal". Asking for the same role again returns the existing
    // connection, not a second one; the activation test depends on that.
    QDBusConnection Connect(const QString& role)
    {
        const QString connection = m_name + QLatin1Char('-') + role;
        m_connections << connection;
        return QDBusConnection::connectToBus(m_address, connection);
    }

private:
    QString m_name;
    e2e::CProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

// A macro and not a function, because QSKIP returns from the function it stands in, and that has
// to be the test itself. The loop that runs once makes it a single statement.
#define REQUIRE_BUS(bus)                                                                                     \
    do {                                                                                                     \
        if (!(bus).IsUp())                                                                                   \
            QSKIP("dbus-daemon is not installed or did not start: the portal tests need a private bus");     \
    } while (false)

// Hears the portal's Activated signals on one connection of the bus. Once it has heard one,
// the connection has handed that signal to every receiver it has, so a receiver that is not
// called for it by the next turn of the event loop does not listen.
class CActivationWitness : public QObject {
    Q_OBJECT
public:
    // The connection is made by the slot's name, so Heard() must remain a slot and the class needs
    // Q_OBJECT.
    explicit CActivationWitness(QDBusConnection bus) : m_bus(std::move(bus))
    {
        m_bus.connect(QString::fromLatin1(test::CFakePortal::kService),
                      QString::fromLatin1(test::CFakePortal::kPath),
                      QString::fromLatin1(test::CFakePortal::kInterface), QStringLiteral("Activated"), this,
                      SLOT(Heard()));
    }
    // Waits until `count` activations have been heard and the event loop has turned once more.
    bool WaitUntilHeard(int count)
    {
        if (!QTest::qWaitFor([&] { return m_heard >= count; }, 20000)) {
            return false;
        }
        // The timer is tied to this object. If the wait below runs out, its destruction cancels
        // the timer, which would otherwise write to a local variable that no longer exists.
        QObject context;
        bool turned = false;
        // A timer of zero fires once the event loop comes round, after the events already waiting.
        QTimer::singleShot(0, &context, [&turned] { turned = true; });
        return QTest::qWaitFor([&turned] { return turned; }, 20000);
    }

private slots:
    void Heard() { ++m_heard; }

private:
    QDBusConnection m_bus;
    int m_heard = 0;
};

// The stand-in portal and a portal source of the program on one private bus.
struct CPortalSetup {
    // Members are built in the order they are declared, not in the order written here, so the sink
    // exists before the source that is given it. They are destroyed in reverse, the source first.
    explicit CPortalSetup(CPrivateBus& bus)
        : portal(bus.Connect(QStringLiteral("portal"))), source(sink, bus.Connect(QStringLiteral("program")))
    {
    }
    // Starts the source and waits until its shortcut is bound.
    bool Bind(const HotKey& hotKey)
    {
        // The spy must exist before Start, or a signal sent from within it would be missed. For
        // the same reason the count is looked at before waiting: wait() notices only signals that
        // come after it is called.
        QSignalSpy bound(&source, &CPortalKeySource::Bound);
        return portal.Register() && source.Start(hotKey) && (bound.count() > 0 || bound.wait(20000)) &&
               source.IsBound();
    }
    test::CFakePortal portal;
    test::CRecordingKeySink sink;
    CPortalKeySource source;
};

// Waits (with a generous deadline) until the sink holds `count` key events.
std::vector<KeyNotice> WaitForKeys(test::CRecordingKeySink& sink, size_t count)
{
    // On a timeout the shorter list is returned, so the caller's comparison shows what did arrive.
    // Asking for at least `count` also lets surplus events through to that comparison.
    static_cast<void>(QTest::qWaitFor([&] { return sink.Keys().size() >= count; }, 20000)); // the caller compares
    return sink.Keys();
}

} // namespace

class KeySourcesTest : public QObject {
    Q_OBJECT
private slots:
    void PortalBindsOneShortcutWithTheCombinationAsTrigger();
    void PortalActivationsAreTheCombinationsKeys();
    void PortalThatRefusesFallsBackToTheWindowSaidOnce();
    void NoPortalOnTheBusFallsBackToTheWindow();
    void NoBusAtAllFallsBackToTheWindow();
    void WindowKeysAreReportedOncePerPress();
    void WindowKeysTakenByAShortcutCount();
    void LosingTheFocusReleasesTheKeysHeld();
    void CapturedCombinationsAndTheirTexts();
};

void KeySourcesTest::PortalBindsOneShortcutWithTheCombinationAsTrigger()
{
    CPrivateBus bus(QStringLiteral("bind"));
    REQUIRE_BUS(bus);
    CPortalSetup setup(bus);
    // The first two flags and code 116 come out as "CTRL+ALT+F5" in the preferred trigger checked
    // below.
    QVERIFY(setup.Bind(HotKey{true, true, false, false, 116}));
    test::CFakePortal& portal = setup.portal;
    CPortalKeySource& source = setup.source;
    QCOMPARE(portal.bound.size(), 1);
    QCOMPARE(portal.bound[0].id, QStringLiteral("push-to-talk"));
    QCOMPARE(portal.bound[0].properties.value(QStringLiteral("description")).toString(),
             QStringLiteral("Push to talk"));
    QCOMPARE(portal.bound[0].properties.value(QStringLiteral("preferred_trigger")).toString(),
             QStringLiteral("CTRL+ALT+F5"));

    const QString session = portal.session;
    source.Stop();
    // Closing the session is a call over the bus, so the portal hears of it only after Stop has
    // returned.
    QTRY_COMPARE_WITH_TIMEOUT(portal.closedSessions, QStringList{session}, 20000);
}

void KeySourcesTest::PortalActivationsAreTheCombinationsKeys()
{
    CPrivateBus bus(QStringLiteral("activate"));
    REQUIRE_BUS(bus);
    CPortalSetup setup(bus);
    QVERIFY(setup.Bind(HotKey{true, false, false, false, 116}));
    test::CFakePortal& portal = setup.portal;
    CPortalKeySource& source = setup.source;
    test::CRecordingKeySink& sink = setup.sink;

    portal.Send("Activated", QStringLiteral("something-else")); // not ours
    portal.Send("Activated", QStringLiteral("push-to-talk"), QStringLiteral("/other/session"));
    portal.Send("Deactivated", QStringLiteral("push-to-talk")); // not held: nothing
    portal.Send("Activated", QStringLiteral("push-to-talk"));
    portal.Send("Activated", QStringLiteral("push-to-talk")); // already held: nothing
    portal.Send("Deactivated", QStringLiteral("push-to-talk"));
    // Six signals leave four notices. The modifier (162) goes down before the key (116) and comes
    // up after it, as fingers would do it.
    const std::vector<KeyNotice> expected = {{162, kDown}, {116, kDown}, {116, kUp}, {162, kUp}};
    // Signals arrive in the order sent, so a notice wrongly made from one of the first three would
    // stand at the front of the list and break the comparison.
    QCOMPARE(WaitForKeys(sink, expected.size()), expected);

    source.Stop();
    // The same role as the source's gives the same connection. Once the witness has heard a
    // signal, the source would have been handed it too, so silence in the sink proves that Stop
    // worked and not that the signal was late.
    CActivationWitness witness(bus.Connect(QStringLiteral("program")));
    portal.Send("Activated", QStringLiteral("push-to-talk"));
    QVERIFY(witness.WaitUntilHeard(1));
    QCOMPARE(sink.Keys().size(), expected.size());
}

void KeySourcesTest::PortalThatRefusesFallsBackToTheWindowSaidOnce()
{
    CPrivateBus bus(QStringLiteral("refuse"));
    REQUIRE_BUS(bus);
    test::CFakePortal portal(bus.Connect(QStringLiteral("portal")));
    QVERIFY(portal.Register());
    // Set before the watch starts, because the portal gives this answer while the shortcut is
    // being bound.
    portal.bindResponse = 2;
    test::CRecordingKeySink sink;
    QStringList said;
    CKeyWatch::Environment environment;
    environment.waylandSession = true;
    environment.bus = bus.Connect(QStringLiteral("program"));
    CKeyWatch watch(sink, environment, [&](const QString& text) { said << text; });

    watch.Start(HotKey{false, false, false, false, 116});
    // The portal is in use as soon as Start returns. Its refusal comes later through the event
    // loop, and only then does the kind change.
    QCOMPARE(watch.GetKind(), KeySourceKind::Portal);
    QTRY_COMPARE_WITH_TIMEOUT(watch.GetKind(), KeySourceKind::FocusedWindow, 20000);
    QVERIFY(watch.IsWatching());
    QVERIFY(!watch.IsSystemWide());
    QCOMPARE(said, QStringList{QString::fromLatin1(CKeyWatch::kFocusOnlyText)});

    watch.Stop();
    watch.Start(HotKey{false, false, false, false, 117});
    // A second create call shows that the portal is asked again after a restart; the first refusal
    // is not remembered. Waiting for it also makes sure the new attempt got that far before the
    // kind is read.
    QTRY_COMPARE_WITH_TIMEOUT(portal.createCalls, 2, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(watch.GetKind(), KeySourceKind::FocusedWindow, 20000);
    QCOMPARE(said.size(), 1); // said once only
}

void KeySourcesTest::NoPortalOnTheBusFallsBackToTheWindow()
{
    CPrivateBus bus(QStringLiteral("noportal"));
    REQUIRE_BUS(bus);
    test::CRecordingKeySink sink;
    QStringList said;
    CKeyWatch::Environment environment;
    environment.waylandSession = true;
    environment.hasX11Display = true; // an X server on Wayland sees only X programs' keys: not used
    environment.bus = bus.Connect(QStringLiteral("program"));
    CKeyWatch watch(sink, environment, [&](const QString& text) { said << text; });
    watch.Start(HotKey{true, false, false, false, 0});
    // That nobody owns the portal's name is learnt from a reply on the bus, hence the wait.
    QTRY_COMPARE_WITH_TIMEOUT(watch.GetKind(), KeySourceKind::FocusedWindow, 20000);
    QCOMPARE(said.size(), 1);
}

void KeySourcesTest::NoBusAtAllFallsBackToTheWindow()
{
    test::CRecordingKeySink sink;
    QStringList said;
    CKeyWatch::Environment environment;
    environment.waylandSession = true;
    environment.bus =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"));
    CKeyWatch watch(sink, environment, [&](const QString& text) { said << text; });
    watch.Start(HotKey{true, false, false, false, 0});
    // No waiting here: a connection that was never made is known to be dead inside Start.
    QCOMPARE(watch.GetKind(), KeySourceKind::FocusedWindow);
    QCOMPARE(said.size(), 1);
    // This connection was not opened through CPrivateBus, so its name has to be given up by hand.
    QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

void KeySourcesTest::WindowKeysAreReportedOncePerPress()
{
    test::CRecordingKeySink sink;
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    CFocusedWindowKeySource source(sink);
    // An empty combination is enough, since this source reports each key the window gets; the A
    // below belongs to no combination and is recorded too.
    QVERIFY(source.Start(HotKey{}));
    QVERIFY(!source.IsSystemWide());

    QTest::keyPress(&window, Qt::Key_Control);
    QTest::keyPress(&window, Qt::Key_F5, Qt::ControlModifier);
    // The last argument marks the event as auto-repeat, which QTest::keyPress cannot do. F5 is
    // already down, so the event must add no notice.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_F5, Qt::ControlModifier, QString(), true);
    QApplication::sendEvent(&window, &repeat);
    QTest::keyRelease(&window, Qt::Key_F5, Qt::ControlModifier);
    QTest::keyRelease(&window, Qt::Key_Control);
    QTest::keyClick(&window, Qt::Key_A);
    const std::vector<KeyNotice> expected = {{162, kDown}, {116, kDown}, {116, kUp},
                                             {162, kUp},   {65, kDown},  {65, kUp}};
    QCOMPARE(sink.Keys(), expected);

    source.Stop();
    QTest::keyClick(&window, Qt::Key_B);
    QCOMPARE(sink.Keys().size(), expected.size());
}

void KeySourcesTest::WindowKeysTakenByAShortcutCount()
{
    test::CRecordingKeySink sink;
    QWidget window;
    QAction action(&window);
    action.setShortcut(QKeySequence(Qt::Key_F5));
    window.addAction(&action);
    QSignalSpy triggered(&action, &QAction::triggered);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    CFocusedWindowKeySource source(sink);
    QVERIFY(source.Start(HotKey{}));

    // Qt gives this press to the action as its shortcut. The source has to see it all the same, or
    // a push-to-talk key that is also a menu key would be dead.
    QTest::keyClick(&window, Qt::Key_F5);
    QCOMPARE(triggered.count(), 1);
    QCOMPARE(sink.Keys(), (std::vector<KeyNotice>{{116, kDown}, {116, kUp}}));
}

void KeySourcesTest::LosingTheFocusReleasesTheKeysHeld()
{
    test::CRecordingKeySink sink;
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    CFocusedWindowKeySource source(sink);
    QVERIFY(source.Start(HotKey{}));
    QTest::keyPress(&window, Qt::Key_Shift);
    QTest::keyPress(&window, Qt::Key_F9, Qt::ShiftModifier);
    // Sent by hand to the application, so the test does not depend on a window manager really
    // moving the focus.
    QApplicationStateChangeEvent inactive(Qt::ApplicationInactive);
    QApplication::sendEvent(qApp, &inactive);
    QTest::keyRelease(&window, Qt::Key_F9, Qt::ShiftModifier); // its release went elsewhere
    // The keys held are let go in reverse order, F9 (120) before Shift (160). The late release of
    // F9 finds nothing held and adds no fifth notice.
    const std::vector<KeyNotice> expected = {{160, kDown}, {120, kDown}, {120, kUp}, {160, kUp}};
    QCOMPARE(sink.Keys(), expected);
}

void KeySourcesTest::CapturedCombinationsAndTheirTexts()
{
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* text;
    };
    // A modifier pressed alone is listed both without its own flag (Shift) and with it (Ctrl);
    // either way it must appear once in the text, not as "Ctrl + Ctrl".
    const Case cases[] = {
        {Qt::Key_F5, Qt::ControlModifier | Qt::AltModifier, "Ctrl + Alt + F5"},
        {Qt::Key_Space, Qt::MetaModifier, "Win + Spc"},
        {Qt::Key_Shift, Qt::NoModifier, "Shift"},
        {Qt::Key_Control, Qt::ControlModifier, "Ctrl"},
        {Qt::Key_Meta, Qt::NoModifier, "Win"},
        {Qt::Key_A, Qt::ShiftModifier, "Shift + A"},
        {Qt::Key_Exclam, Qt::ShiftModifier, "Shift"}, // no code of its own: the modifiers only
    };
    for (const Case& c : cases) {
        const QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
        QCOMPARE(QString::fromStdString(GetCombinationText(CaptureHotKeyFromQtKeyEvent(press))),
                 QString::fromLatin1(c.text));
    }
}

// Widgets need a full QApplication, which this main creates.
QTEST_MAIN(KeySourcesTest)
#include "KeySourcesTest.moc"
