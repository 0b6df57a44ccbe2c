// The dialog frame support: commands with rules, menus refreshed before they open, prompts in
// the status bar, the sliders and the drawn pictures.

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

#include "gui/Pictures.h"
#include "gui/frame/CommandWindow.h"

using namespace parlavox;

namespace {

// The commands of these tests; the frame knows no command of its own.
enum : int { kConnect = 1, kHosting, kKick };

// The defaults stand for a command without a second text or a tip. Tests that leave the alternate
// text out never set the alternate state, and a face without a tip leaves the shown prompt as it
// is.
CommandFace Face(const char* text, const char* alternateText = "", const char* statusTip = "")
{
    CommandFace face;
    face.text = QString::fromUtf8(text);
    face.alternateText = QString::fromUtf8(alternateText);
    face.statusTip = QString::fromUtf8(statusTip);
    return face;
}

// Rules that give every command the same state, and count how often they were asked.
CCommandWindow::StateRules SameState(const CommandState& state, int& asked)
{
    // Both are captured by reference, so a test that changes its state afterwards changes the next
    // answer without setting the rules again.
    return [&state, &asked](const std::vector<int>& ids) {
        // This counts calls and not commands: one call with three ids adds one.
        ++asked;
        // The rules owe one state for each id they were given, here the same state repeated.
        return std::vector<CommandState>(ids.size(), state);
    };
}

} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data only supplies the rows for the
// test of the same name. Each test builds its own window, so no command, rule or state carries
// over to the next one.
class FrameSupportTest : public QObject {
    Q_OBJECT
private slots:
    void MenuStatesAreAskedJustBeforeTheMenuOpens();
    void OneRefreshAsksTheRulesOnce();
    void ToolbarButtonShowsPressedWhileTheMenuItemHasNoCheck();
    void DisabledCommandDoesNotRunThroughAnyPath();
    void HighlightedItemShowsItsPromptAndThePaneTextReturns();
    void PlainTextDropsMnemonicsAndAccelerator_data();
    void PlainTextDropsMnemonicsAndAccelerator();
    void ShortcutIsTheKeyTheTextShows_data();
    void ShortcutIsTheKeyTheTextShows();
    void PicturesAreDistinctAndDrawnAtTheirPixelRatio();
};

// Puts the disabled state on the action first, then changes the answer of the rules behind the
// window's back, so that only the menu's opening can bring the new text and the enabled look.
void FrameSupportTest::MenuStatesAreAskedJustBeforeTheMenuOpens()
{
    CCommandWindow window;
    CommandState state;
    state.enabled = false;
    int asked = 0;
    window.AddCommand(kConnect, Face("&Connect\tF2", "&Disconnect\tF2"), [] {});
    window.SetStateRules(SameState(state, asked));
    QMenu* menu = window.menuBar()->addMenu(QStringLiteral("&File"));
    window.AddCommandsTo(menu, {kConnect});
    window.TrackMenu(menu);
    // Without this refresh the action might still have the look it was created with, and the
    // checks after the opening would prove nothing.
    window.UpdateCommandStates();
    QVERIFY(!window.FindCommand(kConnect)->isEnabled());
    QCOMPARE(window.FindCommand(kConnect)->text(), QStringLiteral("&Connect\tF2"));

    state.enabled = true; // nobody refreshed: the menu's opening must
    state.alternate = true;
    // Only an increase is required below, because the number of refreshes made so far does not
    // matter here.
    const int before = asked;
    // Emits the signal by name, so no menu has to appear on the screen. Window and menu live in
    // the same thread, so the call is direct and its effects can be checked on the next line.
    QMetaObject::invokeMethod(menu, "aboutToShow");
    QVERIFY(asked > before);
    QVERIFY(window.FindCommand(kConnect)->isEnabled());
    QCOMPARE(window.FindCommand(kConnect)->text(), QStringLiteral("&Disconnect\tF2"));
}

// The window's state is looked at once per refresh, however many commands there are.
void FrameSupportTest::OneRefreshAsksTheRulesOnce()
{
    CCommandWindow window;
    const CommandState state;
    int asked = 0;
    // With three commands, rules that were asked once per command would give a count of 3 and not
    // 1.
    for (const int id : {kConnect, kHosting, kKick}) {
        window.AddCommand(id, Face("&Item"), [] {});
    }
    window.SetStateRules(SameState(state, asked));
    window.UpdateCommandStates();
    QCOMPARE(asked, 1);
    // The state is the default one, so this also needs a default CommandState to be enabled.
    QVERIFY(window.RunCommand(kKick)); // the state at the moment it runs: one more look
    QCOMPARE(asked, 2);
}

// The command only flips a flag and the rules read it back. The test never refreshes by itself, so
// the new look after each trigger has to come from running the command.
void FrameSupportTest::ToolbarButtonShowsPressedWhileTheMenuItemHasNoCheck()
{
    CCommandWindow window;
    bool hosting = false;
    window.AddCommand(kHosting, Face("Start &hosting\tF3", "Stop &hosting\tF3", "Host a session"),
                      [&] { hosting = !hosting; });
    // One flag drives both the pressed look and the alternate text, so the two change together.
    window.SetStateRules([&](const std::vector<int>& ids) {
        CommandState state;
        state.pressed = hosting;
        state.alternate = hosting;
        return std::vector<CommandState>(ids.size(), state);
    });
    QVERIFY(window.CreateBars(true, true, {kHosting}));
    QAction* button = window.FindToolBarAction(kHosting);
    QVERIFY(button != nullptr);
    // The tip of the button is the status tip of the face, not its text.
    QCOMPARE(button->toolTip(), QStringLiteral("Host a session"));
    QVERIFY(!button->isChecked());

    button->trigger();
    QVERIFY(hosting);
    QVERIFY(button->isChecked());
    // The button shows the plain form, without the ampersand and without the tab and key, while
    // the menu item below keeps the whole text.
    QCOMPARE(button->text(), QStringLiteral("Stop hosting"));
    // The button and the menu item are separate actions: the pressed state goes to the button
    // alone, the alternate text to both.
    QVERIFY(!window.FindCommand(kHosting)->isChecked());
    QCOMPARE(window.FindCommand(kHosting)->text(), QStringLiteral("Stop &hosting\tF3"));

    // The second run has to clear the pressed look again, which a button that only ever sets it
    // would not do.
    button->trigger();
    QVERIFY(!hosting);
    QVERIFY(!button->isChecked());
}

// Tries the command four ways: by id while disabled, by id once the rules allow it, through its
// disabled action, and with an id nobody added.
void FrameSupportTest::DisabledCommandDoesNotRunThroughAnyPath()
{
    CCommandWindow window;
    CommandState state;
    state.enabled = false;
    int asked = 0;
    int runs = 0;
    window.AddCommand(kKick, Face("&Kick"), [&] { ++runs; });
    window.SetStateRules(SameState(state, asked));
    window.UpdateCommandStates();
    QVERIFY(!window.RunCommand(kKick));
    state.enabled = true; // the action still looks disabled, but the rule decides at the moment
    QVERIFY(window.RunCommand(kKick));
    state.enabled = false;
    window.UpdateCommandStates();
    // QAction ignores trigger() while it is disabled, so the refresh before this line is what
    // stops the command here.
    window.FindCommand(kKick)->trigger();
    // Only the one call made while the rules said enabled has run the command.
    QCOMPARE(runs, 1);
    QVERIFY(!window.RunCommand(12345));
}

// Goes through a real menu first and then calls the prompt methods directly. The pane text is set
// once, so each later return to it shows that a prompt covers the text without replacing it.
void FrameSupportTest::HighlightedItemShowsItsPromptAndThePaneTextReturns()
{
    CCommandWindow window;
    window.AddCommand(kConnect, Face("&Connect\tF2", "", "Connect to server"), [] {});
    window.AddCommand(kHosting, Face("Start &hosting\tF3", "", "Host a session"), [] {});
    window.AddCommand(kKick, Face("&Kick"), [] {});
    QMenu* menu = window.menuBar()->addMenu(QStringLiteral("&File"));
    window.AddCommandsTo(menu, {kConnect});
    window.TrackMenu(menu);
    window.CreateBars(true, true, {});
    window.SetPaneText(QStringLiteral("RX: 1.50KB TX: 0.25KB"));
    QCOMPARE(window.GetShownStatusText(), QStringLiteral("RX: 1.50KB TX: 0.25KB"));

    window.show();
    // The window has to be on the screen before the menu is placed relative to it.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Unlike exec(), popup() returns at once, so the test can go on while the menu is open.
    menu->popup(window.mapToGlobal(QPoint(10, 10)));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    // Highlights the item as the pointer or the arrow keys would, without depending on where the
    // mouse is.
    menu->setActiveAction(window.FindCommand(kConnect));
    // The prompt may need a turn of the event loop, so the comparison is repeated until it holds
    // or its time runs out. The direct calls further down take effect at once and need no retry.
    QTRY_COMPARE(window.GetShownStatusText(), QStringLiteral("Connect to server"));
    menu->hide();
    QTRY_COMPARE(window.GetShownStatusText(), QStringLiteral("RX: 1.50KB TX: 0.25KB"));

    window.ShowPrompt(kHosting);
    QCOMPARE(window.GetShownStatusText(), QStringLiteral("Host a session"));
    window.ShowPrompt(kKick); // no status tip: unchanged
    QCOMPARE(window.GetShownStatusText(), QStringLiteral("Host a session"));
    window.ShowPrompt(99999); // no such command: unchanged
    QCOMPARE(window.GetShownStatusText(), QStringLiteral("Host a session"));
    window.ShowIdlePrompt();
    QCOMPARE(window.GetShownStatusText(), QStringLiteral("RX: 1.50KB TX: 0.25KB"));
}

void FrameSupportTest::PlainTextDropsMnemonicsAndAccelerator_data()
{
    // The columns come before the rows, and their names and types have to match those that QFETCH
    // asks for in the test.
    QTest::addColumn<QString>("menuText");
    QTest::addColumn<QString>("plain");
    // The tab and all that follows it go, and so does the single ampersand.
    QTest::newRow("accelerator") << "&Connect\tF2"
                                 << "Connect";
    // The space before the tab goes too, or the plain text would end in a blank.
    QTest::newRow("space before tab") << "Start &hosting \tF3"
                                      << "Start hosting";
    // A doubled ampersand is a real one in a menu text, so one of the pair stays, while the single
    // one before the p goes.
    QTest::newRow("doubled ampersand") << "Salt && &pepper"
                                       << "Salt & pepper";
    QTest::newRow("plain") << "Mute all"
                           << "Mute all";
}

void FrameSupportTest::PlainTextDropsMnemonicsAndAccelerator()
{
    QFETCH(QString, menuText);
    QFETCH(QString, plain);
    QCOMPARE(PlainCommandText(menuText), plain);
}

void FrameSupportTest::ShortcutIsTheKeyTheTextShows_data()
{
    QTest::addColumn<QString>("menuText");
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::newRow("function key") << "&Connect\tF2" << QKeySequence(Qt::Key_F2);
    QTest::newRow("space before tab") << "Start &hosting \tF3" << QKeySequence(Qt::Key_F3);
    // The texts may join the modifier and the key with a hyphen or with a plus; both have to give
    // the same sequence.
    QTest::newRow("modifier with a hyphen") << "E&xit\tAlt-F4" << QKeySequence(Qt::ALT | Qt::Key_F4);
    QTest::newRow("modifier with a plus") << "&Find\tCtrl+F" << QKeySequence(Qt::CTRL | Qt::Key_F);
    QTest::newRow("two modifiers with hyphens")
        << "&Save as\tCtrl-Shift-S" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S);
    QTest::newRow("two modifiers with plus")
        << "&Run\tCtrl+Shift+F5" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F5);
    // The last minus is the key itself. Turning every hyphen into a plus would lose it.
    QTest::newRow("the minus key") << "Zoom &out\tCtrl+-" << QKeySequence(Qt::CTRL | Qt::Key_Minus);
    // Here the first hyphen joins and the second is the key, so the result equals that of the row
    // above.
    QTest::newRow("the minus key after a hyphen")
        << "Zoom &out\tCtrl--" << QKeySequence(Qt::CTRL | Qt::Key_Minus);
    // A text without a tab gives an empty sequence, not one guessed from the mnemonic.
    QTest::newRow("no key") << "&Mute" << QKeySequence();
}

void FrameSupportTest::ShortcutIsTheKeyTheTextShows()
{
    QFETCH(QString, menuText);
    QFETCH(QKeySequence, shortcut);
    QCOMPARE(ShortcutOfText(menuText), shortcut);
}

void FrameSupportTest::PicturesAreDistinctAndDrawnAtTheirPixelRatio()
{
    std::vector<QImage> images;
    for (int image = 0; image < kTreeImageCount; ++image) {
        // The size is given in logical units: 16 by 16 at a ratio of 2 has to give 32 by 32 real
        // pixels.
        const QPixmap sharp = DrawTreePicture(image, QSize(16, 16), 2.0);
        QCOMPARE(sharp.size(), QSize(32, 32));
        QCOMPARE(sharp.devicePixelRatio(), 2.0);
        // Drawn again at a ratio of 1, so that one logical unit is one pixel for the count and the
        // comparisons below.
        const QImage picture = DrawTreePicture(image, QSize(16, 16), 1.0).toImage();
        QCOMPARE(picture.size(), QSize(16, 16));
        int painted = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                // Any pixel that is not fully transparent counts, faint edges included.
                painted += qAlpha(picture.pixel(x, y)) > 0 ? 1 : 0;
            }
        }
        // More than 30 of the 256 pixels, about an eighth, must be touched for the picture to
        // count as drawn.
        QVERIFY2(painted > 30, qPrintable(QStringLiteral("picture %1 is nearly empty").arg(image)));
        // Each picture is compared with all those before it, so every pair is compared once by its
        // pixels.
        for (const QImage& earlier : images) {
            QVERIFY(earlier != picture);
        }
        images.push_back(picture);
    }
    // These numbers lie on both sides of the borders between the groups, where a limit wrong by
    // one would show.
    QVERIFY(IsUserImage(3) && !IsUserImage(4) && IsChannelImage(4) && IsChannelImage(6) &&
            !IsChannelImage(7));
    QVERIFY(!ProgramIcon().isNull());
    // The :/ prefix names a resource built into the program, so this does not depend on files on
    // the disk.
    QVERIFY(QFile::exists(QStringLiteral(":/parlavox/icons/connect.svg"))); // our fallback SVGs are there
}

// The class with Q_OBJECT is declared in this source file, so its generated moc code has to be
// included below.
QTEST_MAIN(FrameSupportTest)
#include "FrameSupportTest.moc"
