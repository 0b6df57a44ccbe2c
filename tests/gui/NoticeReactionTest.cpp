// The main window's reaction to each notice, against its state and its tree; notices of a
// session that was dropped or replaced do nothing.

#include <QProgressBar>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <set>
#include <string>

#include "app/CommandTable.h"
#include "app/MessagesWindows.h"
#include "client/ClientThread.h"
#include "gui/ChannelTree.h"
#include "gui/Pictures.h"
#include "gui/WindowTestSupport.h"
#include "protocol/Commands.h"
#include "protocol/ErrorNumbers.h"
#include "support/RawClient.h"

using namespace parlavox;
using namespace parlavox::test;

namespace {

// A host that takes the connection, greets it without a server name (so a client starts
// nothing and stays connecting) and never says another word; it keeps what the client sends.
class CSilentHost {
public:
    // Connections are taken and read inside the event loop, so a test has to run that loop (a
    // QTRY_ check does) before Received() or Closed() can change.
    CSilentHost()
    {
        // Port 0 lets the system pick a free port. Entry() reads the number back with
        // serverPort(), which works because listen() has already run here.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            // One newConnection signal may cover several waiting connections, so the loop takes
            // them until nextPendingConnection() returns null.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                socket->write("welcome id=1\r\n");
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket] { m_received += socket->readAll(); });
                // What is still in the socket is read before m_closed is set. A test that has seen
                // Closed() can therefore take Received() as complete and also check that a word is
                // missing from it.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                    m_received += socket->readAll();
                    m_closed = true;
                });
            }
        });
        // Bound so that the entry names a sound port that really exists. Nothing here reads the
        // datagrams that arrive on it.
        m_sound.bind(QHostAddress::LocalHost, 0);
    }
    // An entry for this host with the ports the system gave; fields not set here keep the defaults
    // of HostEntry.
    HostEntry Entry() const
    {
        HostEntry entry;
        entry.address = "127.0.0.1";
        entry.port = m_server.serverPort();
        entry.soundport = m_sound.localPort();
        return entry;
    }
    const QByteArray& Received() const { return m_received; }
    // The client closed its connection: nothing more can come on it.
    bool Closed() const { return m_closed; }

private:
    QTcpServer m_server;
    QUdpSocket m_sound;
    QByteArray m_received;
    bool m_closed = false;
};

// What changes did to the tree's model: items put in and taken out, the items whose data
// changed, and whole resets.
struct CTreeTouches {
    // Counting starts at construction, so make one after the tree has settled: changes made
    // earlier are not in the numbers. The counts add up over the life of the struct and are not
    // cleared between steps.
    explicit CTreeTouches(const QAbstractItemModel* model)
    {
        // Both ends of the range belong to it, hence the + 1: one item put in at row 1501 arrives
        // as first = last = 1501 and counts 1.
        QObject::connect(model, &QAbstractItemModel::rowsInserted, &context,
                         [this](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, &context,
                         [this](const QModelIndex&, int first, int last) { removed += last - first + 1; });
        QObject::connect(model, &QAbstractItemModel::dataChanged, &context,
                         [this](const QModelIndex& from, const QModelIndex& to) {
                             // The range is walked in the column of its first index. For the model
                             // of a QTreeWidget the internal pointer is the item itself, so the
                             // set can be compared with what FindUserItem() returns; repeated
                             // signals for one item leave one entry.
                             for (int row = from.row(); row <= to.row(); ++row) {
                                 changed.insert(from.siblingAtRow(row).internalPointer());
                             }
                         });
        QObject::connect(model, &QAbstractItemModel::modelReset, &context, [this] { ++resets; });
    }
    // Receiver of the four connections. They end when it is destroyed with the struct, so a model
    // that lives longer does not call lambdas whose `this` is gone.
    QObject context;
    int inserted = 0;
    int removed = 0;
    int resets = 0;
    std::set<void*> changed;
};

// A user whose nickname follows from the id: 40001 becomes "user 40001". The tests below expect
// the away picture for statusMode 1 and the online picture for 0.
UserValue Someone(int id, const char* path = "/", int statusMode = 0)
{
    UserValue user;
    user.id = id;
    user.nickname = "user " + std::to_string(id);
    user.channelPath = path;
    user.statusMode = statusMode;
    return user;
}

// A notice that adds a single channel, stamped with the generation of the session it is to belong
// to.
Notice NewChannel(const std::string& path, uint64_t session)
{
    ChannelValue channel;
    channel.path = path;
    return Notice(ChannelsAdded{{channel}}, session);
}

// The three enums are columns of the SessionNotices table: the state the window is in when the
// notice comes, whether the notice carries the generation of the running session or the one
// before, and the state expected afterwards.
enum class Start { Connected, Connecting };
enum class Session { Current, Stale };
enum class After { Connected, Connecting, Idle };

// A window logged in to the test's server, its tree built with my item: the start of the
// tests that hand the controller notices of the session.
struct CLoggedInWindow {
    CWindowFixture fixture;
    CMainDlg* window = nullptr;
    // Read once in LogIn(), so it is valid only after LogIn() has returned true. A notice stamped
    // with it counts as current, one stamped with current - 1 as stale.
    uint64_t current = 0; // the session's generation

    // Returns false when the connection or the wait fails, so callers wrap it in QVERIFY before
    // they use `window` or `current`.
    bool LogIn(CServerThread& server)
    {
        window = &fixture.MakeWindow();
        if (!fixture.ConnectTo(server)) {
            return false;
        }
        current = Controller().GetClient()->GetGeneration();
        // Being logged in is not enough: a rebuild still scheduled would run later, inside the
        // test, and show up as a reset in a CTreeTouches made by then. The wait therefore ends
        // when no rebuild is due and my own item is in the tree.
        return WaitFor([this] {
            return !Tree().IsRebuildScheduled() &&
                   Tree().FindUserItem(Controller().GetSessionView().GetMyId()) != nullptr;
        });
    }
    CMainController& Controller() { return fixture.Controller(); }
    CChannelTree& Tree() { return *window->GetTree(); }
};

} // namespace

// QTest keeps the cells of a data table as meta-types, so the four types need this declaration
// before addColumn and QFETCH use them.
Q_DECLARE_METATYPE(Notice)
Q_DECLARE_METATYPE(Start)
Q_DECLARE_METATYPE(Session)
Q_DECLARE_METATYPE(After)

class NoticeReactionTest : public QObject {
    Q_OBJECT
private slots:
    // QTest runs this slot once before the tests. A slot whose name ends in _data is not a test
    // itself but fills the table for the slot named before the suffix.
    void initTestCase();
    void SessionNotices_data();
    void SessionNotices();
    void TalkingVoiceAndUnreadMarksReachTheTree();
    void AJoinIntoABusyTreeTouchesOnlyItsItem();
    void ChannelNoticesRebuildOncePerTurnOfTheEventLoop();
    void WhatTheUserSeesOutlivesUpdatesAndRebuilds();
    void PlaybackFailuresAreSaidOncePerSessionAndCause();
    void VoiceThatBeganWhileConnectingShowsOnceLoggedIn();
    void LostWhileConnectingTearsDownAndNeverReconnects();
    void LostWhenConnectedReconnectsToTheLatestHostWithItsPassword();
    void TimeOutEndsTheAttemptWithoutAQuitLine();
    void ConnectCommandWhileConnectingCancelsWithoutAQuitLine();
    void ServerThatCannotStartIsReportedOnceAndStaleReportsAreIgnored();
    void WrongServerPasswordSendsQuitAndDisconnects();
    void AJoinHeldAfterAWrongPasswordSaysWhyInTheStatusBar();
    void StatisticsDivideAsFloatingPoint_data();
    void StatisticsDivideAsFloatingPoint();
    void FirstStatisticsTickCountsFromTheStartOfTheAttempt();

private:
    // Shared by the tests that need no special server. Those that need a password or a hold of
    // their own start another one, so that they leave no trace here.
    std::unique_ptr<CServerThread> m_server;
};

// When this fails QTest runs none of the tests, so they use *m_server without checking it.
void NoticeReactionTest::initTestCase()
{
    m_server = StartTestServer("Reaction server");
    QVERIFY(m_server);
}

// Each row is one notice handed to a window in a given state. The notices carry no generation yet:
// SessionNotices() stamps it once the session exists. An empty message means that no box may be
// shown at all.
void NoticeReactionTest::SessionNotices_data()
{
    QTest::addColumn<Start>("start");
    QTest::addColumn<Notice>("notice");
    QTest::addColumn<Session>("session");
    QTest::addColumn<After>("after");
    QTest::addColumn<QString>("message");

    // The values must be streamed in the order of the addColumn calls above, as QTest matches them
    // to the columns by position and type.
    const auto row = [](const char* name, Start start, Notice notice, Session session, After after,
                        const char* message = "") {
        QTest::newRow(name) << start << notice << session << after << QString::fromLatin1(message);
    };
    // These rows leave setting::kReconnect alone and expect a lost session to end idle. The
    // reconnect itself has a test of its own below, which turns the setting on.
    row("lost", Start::Connected, Notice(ConnectionLost{}), Session::Current, After::Idle);
    row("lost, stale", Start::Connected, Notice(ConnectionLost{}), Session::Stale, After::Connected);
    row("server quit", Start::Connected, Notice(ServerQuit{}), Session::Current, After::Idle);
    row("kicked", Start::Connected, Notice(Kicked{}), Session::Current, After::Idle,
        "You were kicked from the server");
    row("kicked, stale", Start::Connected, Notice(Kicked{}), Session::Stale, After::Connected);
    // A wrong server password ends the session, while the errors in the rows that follow, such as
    // a wrong channel password, refuse one command and leave the window connected.
    row("error 300", Start::Connected, Notice(CommandError{ERR_WRONG_SERVER_PASSWORD}), Session::Current,
        After::Idle, "Incorrect password for joining server");
    row("error 301", Start::Connected, Notice(CommandError{ERR_WRONG_CHANNEL_PASSWORD}), Session::Current,
        After::Connected, "Incorrect password for joining channel");
    row("refused kick", Start::Connected, Notice(CommandError{ERR_NOT_OPERATOR}), Session::Current,
        After::Connected, "Only an operator of the channel may kick users out of it");
    row("admin's command of no admin", Start::Connected, Notice(CommandError{ERR_NOT_ADMIN}),
        Session::Current, After::Connected, "Only an admin of the server may do that");
    row("wrong admin password", Start::Connected, Notice(CommandError{ERR_WRONG_ADMIN_PASSWORD}),
        Session::Current, After::Connected, "Incorrect admin password");
    row("message to nobody", Start::Connected, Notice(CommandError{ERR_KICK_NOT_FOUND}), Session::Current,
        After::Connected, "No such user: not connected, or not in your channel");
    // A number without words of its own must still reach the user, so the box names it.
    row("unknown error", Start::Connected, Notice(CommandError{999}), Session::Current, After::Connected,
        "The server refused the command (error 999)");
    // The generation matches here, yet nothing may happen: a failed connect means something only
    // while an attempt is running.
    row("connect failed when up", Start::Connected, Notice(ConnectFailed{}), Session::Current,
        After::Connected);
    // A late notice of the session before must neither complete nor end the attempt that replaced
    // it.
    row("late connected", Start::Connecting, Notice(Connected{"old"}), Session::Stale, After::Connecting);
    row("late lost", Start::Connecting, Notice(ConnectionLost{}), Session::Stale, After::Connecting);
    row("connect failed", Start::Connecting, Notice(ConnectFailed{}), Session::Current, After::Idle,
        "Failed to connect to server");
    // The cause follows the general words after a blank line.
    row("connect failed with a cause", Start::Connecting,
        Notice(ConnectFailed{"Cannot connect to 127.0.0.1 TCP port 1: Connection refused", "refused"}),
        Session::Current, After::Idle,
        "Failed to connect to server\n\nCannot connect to 127.0.0.1 TCP port 1: Connection refused");
    // With "socket" as the second field the box keeps to the general words and leaves the cause
    // out, unlike the row above with "refused".
    row("socket failure, already shown", Start::Connecting,
        Notice(ConnectFailed{"Error creating new socket", "socket"}), Session::Current, After::Idle,
        "Failed to connect to server");
    row("connect failed, stale", Start::Connecting, Notice(ConnectFailed{}), Session::Stale,
        After::Connecting);
    row("server quit while connecting", Start::Connecting, Notice(ServerQuit{}), Session::Current,
        After::Idle);
}

// Brings a window into the start state, stamps the notice and hands it straight to the controller.
// No event loop runs between the call and the checks, so they see what OnNotice() did by itself
// and not what a timer or the network did later.
void NoticeReactionTest::SessionNotices()
{
    QFETCH(Start, start);
    QFETCH(Notice, notice);
    QFETCH(Session, session);
    QFETCH(After, after);
    QFETCH(QString, message);

    CWindowFixture fixture;
    CSilentHost silent;
    CMainDlg& window = fixture.MakeWindow();
    CMainController& controller = fixture.Controller();
    if (start == Start::Connected) {
        QVERIFY(fixture.ConnectTo(*m_server));
    } else {
        // The silent host keeps the attempt open, so the window is still connecting when the
        // notice comes. With a real server it could be logged in by then.
        QVERIFY(controller.Connect(silent.Entry()));
    }
    const uint64_t current = controller.GetClient()->GetGeneration();
    // Generations grow from one session to the next, so one less names an earlier session: with 7
    // running, a stale notice carries 6.
    notice.generation = session == Session::Current ? current : current - 1;
    const int itemsBefore = window.GetTree()->topLevelItemCount();
    // Drops what was shown during the set-up, so that the messages read below come from this
    // notice.
    fixture.prompt.Clear();

    controller.OnNotice(notice);

    switch (after) {
    case After::Connected:
        QVERIFY(controller.IsConnected());
        // An unchanged generation shows that the session was kept, not torn down and quickly
        // replaced by another one.
        QCOMPARE(controller.GetClient()->GetGeneration(), current);
        QCOMPARE(window.GetTree()->topLevelItemCount(), itemsBefore);
        break;
    case After::Connecting:
        QVERIFY(controller.IsConnecting());
        // If a stale notice stopped this timer, the attempt would still look alive but could no
        // longer time out.
        QVERIFY(controller.IsConnectTimerActive());
        QCOMPARE(controller.GetClient()->GetGeneration(), current);
        break;
    case After::Idle:
        // Idle means that everything of the session is gone together: the client, both timers, the
        // tree's items and the changed text of the connect command.
        QVERIFY(!controller.IsConnected() && !controller.IsConnecting());
        QVERIFY(controller.GetClient() == nullptr);
        QVERIFY(!controller.IsStatisticsTimerActive() && !controller.IsConnectTimerActive());
        QCOMPARE(window.GetTree()->topLevelItemCount(), 0);
        QCOMPARE(window.FindCommand(ID_CONNECT)->text(), QStringLiteral("&Connect\tF2"));
        break;
    }
    const std::vector<std::string> shown = fixture.prompt.Messages();
    if (message.isEmpty()) {
        // The conditional keeps front() away from an empty vector in case the macro works out its
        // text although the check holds.
        QVERIFY2(shown.empty(), shown.empty() ? "" : shown.front().c_str());
    } else {
        QVERIFY(fixture.prompt.Showed(message.toStdString()));
    }
}

// Hands the controller one notice after another and reads the picture or font of my item after
// each, so every step starts from the state the last one left.
void NoticeReactionTest::TalkingVoiceAndUnreadMarksReachTheTree()
{
    CLoggedInWindow logged;
    QVERIFY(logged.LogIn(*m_server));
    CMainDlg& window = *logged.window;
    CMainController& controller = logged.Controller();
    const uint64_t current = logged.current;
    const int me = controller.GetSessionView().GetMyId();
    CChannelTree& tree = logged.Tree();

    // A stale notice names a user who does exist in this session; it is the generation alone that
    // has to stop it.
    controller.OnNotice(Notice(UserTalking{me}, current - 1));
    QCOMPARE(CChannelTree::ImageOf(tree.FindUserItem(me)), int(kImageUserOnline));
    // VoiceStarted carries no user id. The controller has to find my item from the session's own
    // id.
    controller.OnNotice(Notice(VoiceStarted{}, current));
    QCOMPARE(CChannelTree::ImageOf(tree.FindUserItem(me)), int(kImageUserOnlineTalking));
    QVERIFY(controller.IsVoiceTransmitting());
    // Someone joins while I talk: the tree is built again and I am still talking.
    UserValue newcomer;
    newcomer.id = 30000;
    newcomer.nickname = "newcomer";
    newcomer.channelPath = "/";
    controller.OnNotice(Notice(UserAdded{newcomer}, current));
    // The new item is there as soon as OnNotice() returns, with no turn of the event loop in
    // between.
    QVERIFY(tree.FindUserItem(30000) != nullptr);
    QCOMPARE(CChannelTree::ImageOf(tree.FindUserItem(me)), int(kImageUserOnlineTalking));
    controller.OnNotice(Notice(VoiceStopped{}, current));
    QCOMPARE(CChannelTree::ImageOf(tree.FindUserItem(me)), int(kImageUserOnline));
    controller.OnNotice(Notice(UserTalking{me}, current));
    QCOMPARE(CChannelTree::ImageOf(tree.FindUserItem(me)), int(kImageUserOnlineTalking));
    controller.OnNotice(Notice(UserSilent{me}, current));
    QCOMPARE(CChannelTree::ImageOf(tree.FindUserItem(me)), int(kImageUserOnline));

    MessageReceived message;
    // The bold mark goes on the sender's item. My own id serves as the sender because that item is
    // sure to be in the tree.
    message.message.senderId = me;
    message.message.text = "hello";
    controller.OnNotice(Notice(message, current));
    QVERIFY(tree.FindUserItem(me)->font(0).bold());
    // Stands for the user closing the conversation. The check after it retries, since the mark
    // need not be gone when the signal returns.
    emit window.GetMessagesWindows().ConversationClosed(me);
    QTRY_VERIFY(!tree.FindUserItem(me)->font(0).bold());

    // A level above the range is cut to the top and not dropped: 57 shows as 20. A level within
    // it, 7, passes unchanged, and the stale 15 must leave that 7 standing.
    controller.OnNotice(Notice(VuLevel{57}, current));
    QCOMPARE(window.GetVuMeter()->value(), 20);
    controller.OnNotice(Notice(VuLevel{7}, current));
    QCOMPARE(window.GetVuMeter()->value(), 7);
    controller.OnNotice(Notice(VuLevel{15}, current - 1));
    QCOMPARE(window.GetVuMeter()->value(), 7);
}

// Logged in among 3,000 users: a user who joins, changes and leaves is one item put in,
// restyled and taken out, never the whole tree again.
void NoticeReactionTest::AJoinIntoABusyTreeTouchesOnlyItsItem()
{
    CLoggedInWindow logged;
    QVERIFY(logged.LogIn(*m_server));
    CMainController& controller = logged.Controller();
    const uint64_t current = logged.current;
    CChannelTree& tree = logged.Tree();
    // Even ids from 40000 to 45998 make 3,000 users and leave the odd 43001 free to land between
    // two of them. They go straight into the session view, past the controller, so the tree is
    // filled by the single Rebuild() below and not by 3,000 updates.
    for (int id = 40000; id < 46000; id += 2) {
        QVERIFY(controller.GetSessionView().Apply(Notice(UserAdded{Someone(id)}, current)));
    }
    tree.Rebuild();
    // The 3,000 users and my own item.
    QCOMPARE(tree.topLevelItem(0)->childCount(), 3001);

    // Made after the rebuild, so that its reset is not counted.
    CTreeTouches touches(tree.model());
    controller.OnNotice(Notice(UserAdded{Someone(43001)}, current));
    QCOMPARE(touches.resets, 0);
    QCOMPARE(touches.inserted, 1);
    QCOMPARE(touches.removed, 0);
    // Putting the item in must not restyle others, neither its neighbours nor the root channel it
    // belongs to.
    QVERIFY(touches.changed.empty());
    // The even ids from 40000 to 43000 are 1,501 users. They take rows 0 to 1500, so user 43001
    // belongs at row 1501.
    QCOMPARE(tree.topLevelItem(0)->indexOfChild(tree.FindUserItem(43001)), 1501);

    controller.OnNotice(Notice(UserUpdated{Someone(43001, "/", 1)}, current));
    // Exactly one item may change. A second pointer in the set would mean that other users were
    // restyled as well.
    QCOMPARE(touches.changed, std::set<void*>({tree.FindUserItem(43001)}));
    QCOMPARE(CChannelTree::ImageOf(tree.FindUserItem(43001)), int(kImageUserAway));
    controller.OnNotice(Notice(UserRemoved{Someone(43001)}, current));
    // The counts run on from the join, so one removal and still one insertion also show that the
    // update before was made in place, not by taking the item out and putting it back.
    QCOMPARE(touches.removed, 1);
    QCOMPARE(touches.inserted, 1);
    QCOMPARE(touches.resets, 0);
    QVERIFY(tree.FindUserItem(43001) == nullptr);
}

// A burst of channel notices builds the tree again once, after the burst.
void NoticeReactionTest::ChannelNoticesRebuildOncePerTurnOfTheEventLoop()
{
    CLoggedInWindow logged;
    QVERIFY(logged.LogIn(*m_server));
    CMainController& controller = logged.Controller();
    const uint64_t current = logged.current;
    CChannelTree& tree = logged.Tree();

    CTreeTouches touches(tree.model());
    // Users join between the channels on purpose: they arrive while a rebuild is already waiting
    // and must neither force it early nor get lost in it.
    for (int i = 0; i < 20; ++i) {
        controller.OnNotice(NewChannel("/room " + std::to_string(i) + "/", current));
        controller.OnNotice(Notice(UserAdded{Someone(40000 + i, "/")}, current));
    }
    // The loop above ran no event loop, so a rebuild that was merely scheduled cannot have
    // happened yet.
    QCOMPARE(touches.resets, 0);
    // The retrying check runs the event loop, and that is where the scheduled rebuild takes place.
    QTRY_VERIFY(tree.FindChannelItem("/room 19/") != nullptr);
    QCOMPARE(touches.resets, 1);
    QVERIFY(tree.FindUserItem(40019) != nullptr);
    // Gives a second rebuild, had one been scheduled, the chance to run before the count is read
    // again.
    QCoreApplication::processEvents();
    QCOMPARE(touches.resets, 1);
}

// The selection, the folders the user opened, and the unread and talking marks stay through
// users coming, changing and going and through the channels changing; a user who talks on
// through a change of status is still shown talking.
void NoticeReactionTest::WhatTheUserSeesOutlivesUpdatesAndRebuilds()
{
    CLoggedInWindow logged;
    QVERIFY(logged.LogIn(*m_server));
    CMainController& controller = logged.Controller();
    const uint64_t current = logged.current;
    CChannelTree& tree = logged.Tree();
    controller.OnNotice(NewChannel("/a/", current));
    controller.OnNotice(NewChannel("/c/", current));
    controller.OnNotice(NewChannel("/c/d/", current));
    controller.OnNotice(Notice(UserAdded{Someone(40001)}, current));
    controller.OnNotice(Notice(UserAdded{Someone(40002)}, current));
    // The tree has to settle before an item is selected or opened; otherwise the rebuild still due
    // would already be part of the set-up.
    QTRY_VERIFY(!tree.IsRebuildScheduled() && tree.FindChannelItem("/c/d/") != nullptr);

    tree.setCurrentItem(tree.FindUserItem(40002));
    // Of the three channels /c/ alone is opened, so that check() can tell kept folders from a tree
    // that comes back all open or all closed.
    tree.FindChannelItem("/c/")->setExpanded(true);
    controller.OnNotice(Notice(UserTalking{40002}, current));
    MessageReceived message;
    message.message.senderId = 40001;
    message.message.text = "hello";
    controller.OnNotice(Notice(message, current));
    // Looks the items up by id and path on each call, because a rebuild may have put new items in
    // place of the old ones. It expects user 40002 to be away and talking, so it can be called
    // only after the first status change below. `after` names the step in the failure text.
    const auto check = [&](const char* after) {
        QVERIFY2(tree.GetSelectedUser() == std::optional<int>(40002), after);
        QVERIFY2(tree.FindChannelItem("/c/")->isExpanded(), after);
        QVERIFY2(!tree.FindChannelItem("/a/")->isExpanded() && !tree.FindChannelItem("/c/d/")->isExpanded(),
                 after);
        QVERIFY2(CChannelTree::ImageOf(tree.FindChannelItem("/c/")) == kImageChannelOpen, after);
        QVERIFY2(tree.FindUserItem(40001)->font(0).bold(), after);
        QVERIFY2(CChannelTree::ImageOf(tree.FindUserItem(40002)) == kImageUserAwayTalking, after);
    };
    // The update carries a new status but says nothing about talking, so the talking mark has to
    // be kept from the earlier notice: online and talking becomes away and talking.
    controller.OnNotice(Notice(UserUpdated{Someone(40002, "/", 1)}, current));
    check("status change");
    controller.OnNotice(Notice(UserAdded{Someone(40003)}, current));
    controller.OnNotice(Notice(UserRemoved{Someone(40003)}, current));
    check("a user came and went");
    // A new channel schedules a full rebuild, the hardest case for the marks, as the tree is built
    // anew. The wait lets it finish before the check.
    controller.OnNotice(NewChannel("/e/", current));
    QTRY_VERIFY(!tree.IsRebuildScheduled() && tree.FindChannelItem("/e/") != nullptr);
    check("channels changed");
    // Back to status 0 while the talk goes on: the away part of the picture goes, the talking part
    // stays.
    controller.OnNotice(Notice(UserUpdated{Someone(40002, "/", 0)}, current));
    QCOMPARE(CChannelTree::ImageOf(tree.FindUserItem(40002)), int(kImageUserOnlineTalking));
}

// Every user beyond the sound channels fails alike: one box per cause and session, not one
// modal box per user stacked on the window.
void NoticeReactionTest::PlaybackFailuresAreSaidOncePerSessionAndCause()
{
    CWindowFixture fixture;
    fixture.MakeWindow();
    CMainController& controller = fixture.Controller();
    const std::string full = "Cannot assign sound channel to new user: \"Out of sound channels\"";
    const std::string other = "Cannot assign sound channel to new user: \"Device lost\"";
    // The second round shows that the memory of causes ends with the session: the same two texts
    // must be shown once more.
    for (int session = 0; session < 2; ++session) {
        QVERIFY(fixture.ConnectTo(*m_server));
        const uint64_t current = controller.GetClient()->GetGeneration();
        fixture.prompt.Clear();
        for (int user = 0; user < 5; ++user) {
            controller.OnNotice(Notice(PlaybackFailed{full}, current));
        }
        controller.OnNotice(Notice(PlaybackFailed{other}, current));
        // The first cause again after a different one. A controller that remembered just the last
        // text would show a third box here.
        controller.OnNotice(Notice(PlaybackFailed{full}, current));
        QCOMPARE(fixture.prompt.Messages(), std::vector<std::string>({full, other}));
        // Ends the session so that the next round connects anew and gets a new generation.
        controller.Disconnect(false);
    }
}

void NoticeReactionTest::VoiceThatBeganWhileConnectingShowsOnceLoggedIn()
{
    CWindowFixture fixture;
    CMainDlg& window = fixture.MakeWindow();
    CMainController& controller = fixture.Controller();
    QVERIFY(controller.Connect(EntryOf(*m_server)));
    // The client exists as soon as Connect() returns, but nobody is logged in and my item is not
    // in the tree. The controller has to remember the voice and show it when the item appears.
    controller.OnNotice(Notice(VoiceStarted{}, controller.GetClient()->GetGeneration()));
    QVERIFY(fixture.WaitLoggedIn());
    const int me = controller.GetSessionView().GetMyId();
    QTRY_VERIFY(window.GetTree()->FindUserItem(me) != nullptr);
    QCOMPARE(CChannelTree::ImageOf(window.GetTree()->FindUserItem(me)), int(kImageUserOnlineTalking));
}

void NoticeReactionTest::LostWhileConnectingTearsDownAndNeverReconnects()
{
    CWindowFixture fixture;
    CSilentHost silent;
    // With the setting on and a latest host stored, a reconnect would be possible. That leaves the
    // unfinished attempt as the reason why none is made. Settings are preset before MakeWindow(),
    // since the window later goes by its own.
    fixture.PresetSettings().Set(setting::kReconnect, true);
    fixture.PresetSettings().AddLatestHost(silent.Entry());
    fixture.MakeWindow();
    CMainController& controller = fixture.Controller();
    QVERIFY(controller.Connect(silent.Entry()));
    controller.OnNotice(Notice(ConnectionLost{}, controller.GetClient()->GetGeneration()));
    QVERIFY(controller.GetClient() == nullptr);
    QVERIFY(!controller.IsConnecting() && !controller.IsConnected());
    QVERIFY(!controller.IsConnectTimerActive());
}

void NoticeReactionTest::LostWhenConnectedReconnectsToTheLatestHostWithItsPassword()
{
    CWindowFixture fixture;
    fixture.PresetSettings().Set(setting::kReconnect, true);
    // Both entries lead to the same server, so the password is what tells which one the reconnect
    // took. The order counts: the entry added last is the latest.
    fixture.PresetSettings().AddLatestHost(EntryOf(*m_server, "other"));
    fixture.PresetSettings().AddLatestHost(EntryOf(*m_server, "latest"));
    fixture.MakeWindow();
    CMainController& controller = fixture.Controller();
    QVERIFY(fixture.ConnectTo(*m_server));
    const uint64_t first = controller.GetClient()->GetGeneration();
    controller.OnNotice(Notice(ConnectionLost{}, first));
    QVERIFY(controller.GetClient() != nullptr);
    // A higher generation shows that a new client was made and the old one not just kept.
    QVERIFY(controller.GetClient()->GetGeneration() > first);
    QVERIFY(controller.IsConnecting());
    QCOMPARE(controller.GetSessionPassword(), std::string("latest"));
    // The old session's late notices find nothing to act on.
    controller.OnNotice(Notice(ConnectionLost{}, first));
    QVERIFY(controller.IsConnecting());
}

void NoticeReactionTest::TimeOutEndsTheAttemptWithoutAQuitLine()
{
    CWindowFixture fixture;
    CSilentHost silent;
    fixture.MakeWindow();
    CMainController& controller = fixture.Controller();
    QVERIFY(controller.Connect(silent.Entry()));
    QVERIFY(controller.IsConnectTimerActive());
    // Waits for the controller's own connect timer to run out; the 10 seconds are the test's limit
    // and have to stay above that time.
    QTRY_VERIFY_WITH_TIMEOUT(!controller.IsConnecting(), 10000);
    QVERIFY(controller.GetClient() == nullptr);
    QVERIFY(fixture.prompt.Showed(
        "Failed to connect.\nCheck that you have specified the correct\naddress, host port and sound port."));
    QTRY_VERIFY_WITH_TIMEOUT(silent.Closed(), 10000); // all the client sent has come
    QVERIFY2(!silent.Received().contains("quit"), silent.Received().constData());
    // Without this the check for a missing quit line would also pass if the client had sent
    // nothing at all.
    QVERIFY(silent.Received().contains("protocol")); // the client did speak
}

void NoticeReactionTest::ConnectCommandWhileConnectingCancelsWithoutAQuitLine()
{
    CWindowFixture fixture;
    CSilentHost silent;
    CMainDlg& window = fixture.MakeWindow();
    CMainController& controller = fixture.Controller();
    QVERIFY(controller.Connect(silent.Entry()));
    // Cancels only after the host has heard from the client. The connection is then up, and a quit
    // line could have reached the host if one were sent.
    QTRY_VERIFY(silent.Received().contains("protocol"));
    // The command that starts a connection cancels it while the attempt is running.
    QVERIFY(window.RunCommand(ID_CONNECT));
    QVERIFY(!controller.IsConnecting() && controller.GetClient() == nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(silent.Closed(), 10000); // all the client sent has come
    QVERIFY(!silent.Received().contains("quit"));
    // The user ended the attempt, so no box may report it as a failure.
    QVERIFY(fixture.prompt.Messages().empty());
}

void NoticeReactionTest::ServerThatCannotStartIsReportedOnceAndStaleReportsAreIgnored()
{
    // Holds a UDP port for the whole test so that the server cannot bind it for sound. The host
    // port is 0, which any free port satisfies, so the sound port is left as the cause of the
    // failure.
    QUdpSocket taken;
    QVERIFY(taken.bind(QHostAddress::Any, 0));
    CWindowFixture fixture;
    fixture.PresetSettings().Set(setting::kServerHostPort, 0);
    fixture.PresetSettings().Set(setting::kServerSoundPort, taken.localPort());
    CMainDlg& window = fixture.MakeWindow();
    CMainController& controller = fixture.Controller();
    controller.StartHosting();
    // StartHosting() returns before the failure is known. The report comes through the event loop,
    // which the next check runs.
    QVERIFY(controller.IsHosting());
    QTRY_VERIFY(!controller.IsHosting());
    // One box: the window's words, then the server's.
    const std::vector<std::string> shown = fixture.prompt.Messages();
    // Comes before shown[0] is read, as a failed QCOMPARE leaves the test and an empty list has no
    // first element.
    QCOMPARE(shown.size(), std::size_t{1});
    QVERIFY2(shown[0].starts_with("Failed to start server\n\n") &&
                 shown[0].find("audio") != std::string::npos,
             shown[0].c_str());
    QVERIFY(controller.GetServer() == nullptr);
    QCOMPARE(window.FindCommand(ID_HOSTING)->text(), QStringLiteral("Start &hosting\tF3"));

    fixture.PresetSettings(); // unused; the window's own settings decide
    CSettingsFile& settings = window.GetSettings();
    settings.Set(setting::kServerSoundPort, 0);
    controller.StartHosting();
    QVERIFY(controller.IsHosting());
    // A server has a generation of its own, apart from that of the client, and reports about it
    // are matched against this number.
    const uint64_t running = controller.GetServer()->Core().GetGeneration();
    fixture.prompt.Clear();
    controller.OnNotice(Notice(ServerStartFailed{}, running - 1));
    QVERIFY(controller.IsHosting());
    QVERIFY(fixture.prompt.Messages().empty());
    // The button and the menu text must both still say that the server runs; a stale report may
    // not change either of them.
    QVERIFY(window.FindToolBarAction(ID_HOSTING)->isChecked());
    QCOMPARE(window.FindCommand(ID_HOSTING)->text(), QStringLiteral("Stop &hosting\tF3"));
    // The command that starts hosting stops it while a server runs.
    QVERIFY(window.RunCommand(ID_HOSTING));
    QVERIFY(!controller.IsHosting());
    QVERIFY(!window.FindToolBarAction(ID_HOSTING)->isChecked());
}

void NoticeReactionTest::WrongServerPasswordSendsQuitAndDisconnects()
{
    auto guarded = StartTestServer("Guarded", "secret");
    QVERIFY(guarded);
    CWindowFixture fixture;
    fixture.MakeWindow();
    CMainController& controller = fixture.Controller();
    // Here the refusal comes from a real server over the network, where the table's "error 300"
    // row hands the notice in directly.
    QVERIFY(controller.Connect(EntryOf(*guarded, "wrong")));
    QTRY_VERIFY_WITH_TIMEOUT(fixture.prompt.Showed("Incorrect password for joining server"), 10000);
    QVERIFY(!controller.IsConnected() && controller.GetClient() == nullptr);
}

void NoticeReactionTest::AJoinHeldAfterAWrongPasswordSaysWhyInTheStatusBar()
{
    auto server = StartTestServer("Holding"); // its own: the hold is per address
    QVERIFY(server);
    CRawClient owner;
    QVERIFY(owner.Login(server->Core().GetHostPort(), server->Core().GetSoundPort(), "Owner"));
    // Waits for the answer to the join, so that the channel exists with its password before the
    // window's client tries to enter.
    QVERIFY(owner.Send(BuildJoin("/Locked/", "key", "")) && owner.ReadUntil(cmd::Joined));
    CWindowFixture fixture;
    CMainDlg& window = fixture.MakeWindow();
    CMainController& controller = fixture.Controller();
    QVERIFY(fixture.ConnectTo(*server));
    controller.GetClient()->JoinChannel("/Locked/", "guess", "");
    QTRY_VERIFY_WITH_TIMEOUT(fixture.prompt.Showed("Incorrect password for joining channel"), 10000);
    // The right password this time, sent at once after the wrong one, so the server holds its
    // answer back. The status bar has to explain the pause before the join succeeds.
    controller.GetClient()->JoinChannel("/Locked/", "key", "");
    QTRY_VERIFY_WITH_TIMEOUT(window.statusBar()->currentMessage().startsWith(QStringLiteral(
                                 "The server answers the join within 1 s: after a wrong password")),
                             10000);
    // The hold delays the join and does not refuse it: in the end the session view has me in the
    // channel.
    QTRY_COMPARE_WITH_TIMEOUT(controller.GetSessionView().GetMyChannel().value.path, std::string("/Locked/"),
                              10000);
}

// Each row gives a counter's value now and at the last tick, for received and for sent bytes. The
// text shows the differences divided by 1024, with two decimals.
void NoticeReactionTest::StatisticsDivideAsFloatingPoint_data()
{
    QTest::addColumn<uint>("rxNow");
    QTest::addColumn<uint>("rxBefore");
    QTest::addColumn<uint>("txNow");
    QTest::addColumn<uint>("txBefore");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << 0u << 0u << 0u << 0u << "RX: 0.00KB TX: 0.00KB";
    // 1536 / 1024 is 1.50 and (300 - 44) / 1024 is 0.25. Whole-number division would give 1 and 0.
    QTest::newRow("fractions") << 1536u << 0u << 300u << 44u << "RX: 1.50KB TX: 0.25KB";
    QTest::newRow("since the last tick") << 10240u << 8192u << 2048u << 1024u << "RX: 2.00KB TX: 1.00KB";
    // The 32-bit counter passed its end between the ticks: 512 bytes up to 4294967296 and 512
    // after it. Unsigned subtraction gives 1024, thus 1.00KB and not a huge or negative number.
    QTest::newRow("counter wrapped") << 512u << 4294966784u << 0u << 0u << "RX: 1.00KB TX: 0.00KB";
}

void NoticeReactionTest::StatisticsDivideAsFloatingPoint()
{
    QFETCH(uint, rxNow);
    QFETCH(uint, rxBefore);
    QFETCH(uint, txNow);
    QFETCH(uint, txBefore);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(FormatStatistics(rxNow, rxBefore, txNow, txBefore)), text);
}

void NoticeReactionTest::FirstStatisticsTickCountsFromTheStartOfTheAttempt()
{
    CWindowFixture fixture;
    CMainDlg& window = fixture.MakeWindow();
    CMainController& controller = fixture.Controller();
    QCOMPARE(window.GetPaneText(), QStringLiteral("RX: 0.00KB TX: 0.00KB"));
    QVERIFY(fixture.ConnectTo(*m_server));
    QVERIFY(controller.IsStatisticsTimerActive());
    // Voice is all the counters count; this session sends none, so they stand still.
    const uint32_t rx = controller.GetClient()->Voice().GetRxBytes();
    const uint32_t tx = controller.GetClient()->Voice().GetTxBytes();
    // Called by hand. No event loop runs from here to the end of the test, so the active timer
    // cannot slip in a tick of its own and move the starting point.
    controller.OnStatisticsTick();
    const QString text = window.GetPaneText();
    // Checks the form first, two decimals for both numbers, so that a broken format is reported
    // with the text itself.
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("^RX: \\d+\\.\\d\\dKB TX: \\d+\\.\\d\\dKB$"))),
             qPrintable(text));
    // Every byte since the attempt began, not a difference against a stale counter.
    QCOMPARE(text, QString::fromStdString(FormatStatistics(rx, 0, tx, 0)));
    // The first tick stored the counters as the new starting point. They have not moved since, so
    // the difference is zero.
    controller.OnStatisticsTick();
    QCOMPARE(window.GetPaneText(), QStringLiteral("RX: 0.00KB TX: 0.00KB"));
}

// Makes the application object that widgets need and runs the slots. The moc file is included
// after it because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(NoticeReactionTest)
#include "NoticeReactionTest.moc"
