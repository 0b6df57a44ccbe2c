// The command rules of the main window as a table of (state, selection) against every command,
// and the command table's places.
#include "app/CommandRules.h"
#include "app/CommandTable.h"
#include "app/HelpLocations.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <fstream>
#include <set>

using namespace parlavox;

// Checks which commands are enabled, checked, pressed or renamed for a given session and
// selection, without opening a window. Small helpers each take a context by value, set a few
// fields and return it, so a data row can stack them into one state. The table tests turn the
// enabled states into a string of digits and compare it with the string in the row; the others ask
// about one command at a time. Two further tests look for the manual on disk and walk the command
// table against the menu bar. The macro lets the data columns carry a context.
Q_DECLARE_METATYPE(parlavox::CommandContext)

namespace {

CommandContext Connected()
{
    CommandContext c;
    c.connected = true;
    return c;
}

// Ids 1 and 2 merely keep me and the other user apart. Muted and forwarded can also be set for
// myself, a combination CheckMarks uses to show that both marks are held back.
CommandContext WithUser(CommandContext c, bool myself, bool muted = false, bool forwarded = false)
{
    c.selectedUser = myself ? 1 : 2;
    c.selectedUserIsMe = myself;
    c.selectedUserMuted = muted;
    c.selectedUserForwarded = forwarded;
    return c;
}

// My channel is the root here, so the two properties go together in each row built with this
// helper.
CommandContext WithChannel(CommandContext c, bool mine)
{
    c.selectedChannel = mine ? "/" : "/Other/";
    c.selectedChannelIsMine = mine;
    return c;
}

// The commands whose enabled state depends on the session and the selection, in this order.
const int kSessionCommands[] = {ID_CHANGE_NICK, ID_CHANGE_STATUS, ID_CREATE_CHANNEL, ID_USER_INFO,
                                ID_MESSAGES,    ID_MUTE,          ID_FORWARD,        ID_VOLUME,
                                ID_READ_STATUS, ID_KICK,          ID_JOIN_CHANNEL,   ID_CHANNEL_INFO,
                                ID_MUTE_ALL};

// Digit n belongs to entry n of kSessionCommands, so reordering that list changes the meaning of
// the expected strings. For example, "1110000000001" enables the first three commands and the
// last, mute all.
QString EnabledPattern(const CommandContext& c)
{
    QString pattern;
    for (const int id : kSessionCommands) {
        pattern += CommandStateOf(id, c).enabled ? '1' : '0';
    }
    return pattern;
}

// The admin's commands, in this order: the login, the plain kick, kick and ban, delete channel.
const int kAdminCommands[] = {ID_ADMIN_LOGIN, ID_KICK, ID_KICK_BAN, ID_DELETE_CHANNEL};

// ID_KICK also stands in kSessionCommands, so the same command is tested there without the admin
// flags and here with them.
QString AdminPattern(const CommandContext& c)
{
    QString pattern;
    for (const int id : kAdminCommands) {
        pattern += CommandStateOf(id, c).enabled ? '1' : '0';
    }
    return pattern;
}

// The server's offer and my being admin are separate flags: offered without admin enables the
// login, offered with admin turns it off.
CommandContext Offered(CommandContext c, bool admin)
{
    c.adminOffered = true;
    c.admin = admin;
    return c;
}

// WithUser leaves this flag alone, so a row without this helper has a user who is not marked as
// being in my channel. Kick and ban depends on that.
CommandContext InMyChannel(CommandContext c)
{
    c.selectedUserInMyChannel = true;
    return c;
}

// A user of another channel, shown because the server shows everyone.
CommandContext Elsewhere(CommandContext c)
{
    c.selectedUserElsewhere = true;
    return c;
}

// The menu text the command shows under the context.
std::string ShownText(int id, const CommandContext& c)
{
    const CommandRow* row = FindCommandRow(id);
    // An id without a row gives an empty text, so the comparison in the test fails instead of
    // reading through a null pointer.
    if (row == nullptr) {
        return {};
    }
    // The second text needs both the alternate state and a row that has one; otherwise the
    // ordinary text stays.
    return CommandStateOf(id, c).alternate && row->alternateText != nullptr ? row->alternateText : row->text;
}

} // namespace

class CommandRulesTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before the test of the same name, which then runs once for each row.
    void EnabledBySessionAndSelection_data()
    {
        QTest::addColumn<CommandContext>("context");
        QTest::addColumn<QString>("enabled");
        // nick status create | info msgs mute fwd vol read kick | join chinfo | muteall
        QTest::newRow("idle") << CommandContext{} << "0000000000000";
        // Connecting is a state of its own: connected is still unset, so none of these commands is
        // enabled yet.
        QTest::newRow("connecting") << [] {
            CommandContext c;
            c.connecting = true;
            return c;
        }() << "0000000000000";
        QTest::newRow("idle, user selected") << WithUser({}, false) << "0000000000000";
        // Channel info is the one session command here that works without a connection.
        QTest::newRow("idle, channel selected") << WithChannel({}, false) << "0000000000010";
        QTest::newRow("connected, nothing selected") << Connected() << "1110000000001";
        QTest::newRow("connected, myself selected") << WithUser(Connected(), true) << "1111100000001";
        QTest::newRow("connected, other user selected") << WithUser(Connected(), false) << "1111111111001";
        // Against the row above, mute, forward, volume and kick go off, while user info, messages
        // and read status stay on.
        QTest::newRow("connected, user of another channel")
            << Elsewhere(WithUser(Connected(), false)) << "1111100010001";
        QTest::newRow("connected, my channel selected") << WithChannel(Connected(), true) << "1110000000011";
        QTest::newRow("connected, other channel selected")
            << WithChannel(Connected(), false) << "1110000000111";
    }
    void EnabledBySessionAndSelection()
    {
        QFETCH(CommandContext, context);
        QFETCH(QString, enabled);
        QCOMPARE(EnabledPattern(context), enabled);
    }

    void AdminCommandsByOfferAndSelection_data()
    {
        QTest::addColumn<CommandContext>("context");
        QTest::addColumn<QString>("enabled");
        // login kick kickban delete
        QTest::newRow("idle, offered") << Offered({}, false) << "0000";
        // The plain kick needs no admin offer, only another user selected in a connected session.
        QTest::newRow("connected, not offered") << WithUser(Connected(), false) << "0100";
        QTest::newRow("connected, offered") << Offered(Connected(), false) << "1000";
        QTest::newRow("offered, user of my channel")
            << Offered(InMyChannel(WithUser(Connected(), false)), false) << "1100";
        QTest::newRow("admin, nothing selected") << Offered(Connected(), true) << "0000";
        QTest::newRow("admin, user of my channel")
            << Offered(InMyChannel(WithUser(Connected(), false)), true) << "0110";
        QTest::newRow("admin, user of another channel")
            << Offered(WithUser(Connected(), false), true) << "0100";
        // Being admin keeps the plain kick for a user elsewhere, which an ordinary user loses in
        // the session table. Kick and ban stays off.
        QTest::newRow("admin, user of another channel in view")
            << Offered(Elsewhere(WithUser(Connected(), false)), true) << "0100";
        QTest::newRow("admin, myself") << Offered(InMyChannel(WithUser(Connected(), true)), true) << "0000";
        QTest::newRow("admin, a channel") << Offered(WithChannel(Connected(), false), true) << "0001";
        QTest::newRow("admin, the root") << Offered(WithChannel(Connected(), true), true) << "0000";
        // The admin flag is still set here, yet without a connection it enables nothing.
        QTest::newRow("admin, the session ended")
            << Offered(InMyChannel(WithUser({}, false)), true) << "0000";
    }
    void AdminCommandsByOfferAndSelection()
    {
        QFETCH(CommandContext, context);
        QFETCH(QString, enabled);
        QCOMPARE(AdminPattern(context), enabled);
    }

    // Asks in two far apart states, the default context and a connected one with another user
    // selected. The message carries the id, as the loop would otherwise hide which command failed.
    void AlwaysEnabled()
    {
        for (const int id : {ID_CONNECT, ID_HOSTING, ID_PUSH_TO_TALK, ID_VOICE_ACTIVATED, ID_PREFERENCES,
                             ID_EXIT, ID_HOST_MANAGER, ID_MANUAL, ID_IP_ADDRESS, ID_ABOUT}) {
            QVERIFY2(CommandStateOf(id, {}).enabled, qPrintable(QString::number(id)));
            QVERIFY2(CommandStateOf(id, WithUser(Connected(), false)).enabled,
                     qPrintable(QString::number(id)));
        }
    }

    void WebsiteOnlyWithAnAddress()
    {
        CommandContext c;
        QVERIFY(!CommandStateOf(ID_WEBSITE, c).enabled);
        c.websiteConfigured = true;
        QVERIFY(CommandStateOf(ID_WEBSITE, c).enabled);
    }

    void CheckMarks()
    {
        CommandContext c = Connected();
        c.pushToTalk = true;
        QVERIFY(CommandStateOf(ID_PUSH_TO_TALK, c).checked);
        QVERIFY(!CommandStateOf(ID_VOICE_ACTIVATED, c).checked);
        c.pushToTalk = false;
        c.voiceActivated = true;
        QVERIFY(CommandStateOf(ID_VOICE_ACTIVATED, c).checked);
        QVERIFY(!CommandStateOf(ID_MUTE_ALL, c).checked);
        c.muteAll = true;
        QVERIFY(CommandStateOf(ID_MUTE_ALL, c).checked);

        // The last two arguments are muted and forwarded, so each mark is shown to follow its own
        // flag.
        QVERIFY(CommandStateOf(ID_MUTE, WithUser(Connected(), false, true, false)).checked);
        QVERIFY(!CommandStateOf(ID_FORWARD, WithUser(Connected(), false, true, false)).checked);
        QVERIFY(CommandStateOf(ID_FORWARD, WithUser(Connected(), false, false, true)).checked);
        // Myself is never muted or forwarded.
        QVERIFY(!CommandStateOf(ID_MUTE, WithUser(Connected(), true, true, true)).checked);
        QVERIFY(!CommandStateOf(ID_FORWARD, WithUser(Connected(), true, true, true)).checked);
    }

    // The manual beside the program: manual/ in the build tree, share/parlavox/manual/ when installed.
    void ManualBesideTheProgram()
    {
        QTemporaryDir folder;
        const std::filesystem::path root = folder.path().toStdString();
        // The parent folders come first because a file stream does not create them. The unnamed
        // stream closes at the end of its statement, so the file is complete before the next
        // search.
        const auto make = [](const std::filesystem::path& file) {
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file) << "<html></html>";
        };
        std::filesystem::create_directories(root / "bin");
        QVERIFY(!FindManual(root / "bin").has_value());
        make(root / "share" / "parlavox" / "manual" / "Readme.html");
        // A missing result becomes an empty path and fails the comparison. The expected path is
        // resolved too, since the temporary folder may be reached through a symbolic link.
        QCOMPARE(FindManual(root / "bin").value_or(""),
                 std::filesystem::weakly_canonical(root / "share" / "parlavox" / "manual" / "Readme.html"));
        // The installed copy is still there, so this also shows that the manual beside the program
        // wins when both exist.
        make(root / "bin" / "manual" / "Readme.html");
        QCOMPARE(FindManual(root / "bin").value_or(""),
                 std::filesystem::weakly_canonical(root / "bin" / "manual" / "Readme.html"));
        // This build sets no web address, so Website stays disabled.
        QVERIFY(GetWebsiteAddress().empty());
    }

    void ConnectAndHostingTexts()
    {
        CommandContext c;
        QCOMPARE(ShownText(ID_CONNECT, c), std::string("&Connect\tF2"));
        QVERIFY(!CommandStateOf(ID_CONNECT, c).pressed);
        QCOMPARE(ShownText(ID_HOSTING, c), std::string("Start &hosting\tF3"));
        // One context is carried through the steps. Disconnect already shows while connecting, and
        // must remain once connecting gives way to connected.
        c.connecting = true;
        QCOMPARE(ShownText(ID_CONNECT, c), std::string("&Disconnect\tF2"));
        QVERIFY(CommandStateOf(ID_CONNECT, c).pressed);
        c.connecting = false;
        c.connected = true;
        QCOMPARE(ShownText(ID_CONNECT, c), std::string("&Disconnect\tF2"));
        c.hosting = true;
        QCOMPARE(ShownText(ID_HOSTING, c), std::string("Stop &hosting\tF3"));
        QVERIFY(CommandStateOf(ID_HOSTING, c).pressed);
    }

    // Every command has one row and stands in a menu of the bar, so the keyboard reaches it
    // (the toolbar and the tray are not reached from the keyboard).
    void EveryCommandIsInAMenuOfTheBar()
    {
        std::set<int> ids;
        for (const CommandRow& row : CommandTable()) {
            // Inserting an id a second time reports false, which exposes a duplicate row; the
            // row's text names it in the failure.
            QVERIFY2(ids.insert(row.id).second, row.text);
            bool inMenu = false;
            for (const MenuOfBar& menu : kMenuBar) {
                // The list is kept in a variable because both ends of the search must come from
                // the same vector.
                const std::vector<int> items = CommandsAt(menu.place);
                inMenu = inMenu || std::find(items.begin(), items.end(), row.id) != items.end();
            }
            QVERIFY2(inMenu, row.text);
        }
        QVERIFY(FindCommandRow(ID_NONE) == nullptr);
    }
};

// Runs with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(CommandRulesTest)
#include "CommandRulesTest.moc"
