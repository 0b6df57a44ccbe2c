// Messages windows between two main windows through the real server in this process: the
// history's headings, order and colours, unread marks, markup and 8-bit text shown as typed, the
// bounds of the history and of the new message, and the windows' end with their session.

#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include "app/CommandTable.h"
#include "app/MessagesWindows.h"
#include "client/ClientThread.h"
#include "client/Conversation.h"
#include "gui/ChannelTree.h"
#include "gui/MessagesDlg.h"
#include "gui/MessagesHistory.h"
#include "gui/ServerMessagesDlg.h"
#include "gui/WindowTestSupport.h"
#include "protocol/Commands.h"
#include "protocol/LineAssembler.h"

using namespace parlavox;
using namespace parlavox::test;

namespace {

// One paragraph of the history: its text and the format of its first character.
struct Line {
    QString text;
    bool bold = false;
    bool underlined = false;
    QColor colour;
};

std::vector<Line> LinesOf(const QTextDocument& document)
{
    std::vector<Line> lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        Line line;
        line.text = block.text();
        if (!line.text.isEmpty()) {
            QTextCursor cursor(block);
            cursor.movePosition(QTextCursor::NextCharacter);
            const QTextCharFormat format = cursor.charFormat();
            line.bold = format.fontWeight() >= QFont::Bold;
            line.underlined = format.fontUnderline();
            line.colour = format.foreground().color();
        }
        lines.push_back(line);
    }
    return lines;
}

// A main window of its own (nickname preset) logged in on the server.
struct Person {
    explicit Person(const std::string& nickname) : name(nickname) {}
    bool Start(const CServerThread& server)
    {
        fixture.PresetSettings().Set(setting::kNickname, name);
        fixture.MakeWindow();
        return fixture.ConnectTo(server);
    }
    CMainDlg& Window() { return *fixture.window; }
    CMessagesWindows& Messages() { return Window().GetMessagesWindows(); }
    int32_t Id() { return fixture.Controller().GetSessionView().GetMyId(); }
    bool Sees(int32_t id) { return fixture.Controller().GetSessionView().FindUser(id) != nullptr; }
    bool IsBold(int32_t id)
    {
        QTreeWidgetItem* item = Window().GetTree()->FindUserItem(id);
        return item != nullptr && item->font(0).bold();
    }
    // Opens the messages of `id` as the Users menu does.
    CMessagesDlg* OpenMessages(int32_t id)
    {
        CChannelTree& tree = *Window().GetTree();
        if (QTreeWidgetItem* item = tree.FindUserItem(id)) {
            tree.setCurrentItem(item);
        }
        Window().RunCommand(ID_MESSAGES);
        return Messages().Find(id);
    }
    void Say(int32_t to, const QString& text)
    {
        CMessagesDlg* window = OpenMessages(to);
        QVERIFY(window != nullptr);
        window->NewMessage()->setPlainText(text);
        QTest::mouseClick(window->SendButton(), Qt::LeftButton);
    }

    std::string name;
    CWindowFixture fixture;
};

} // namespace

class MessagesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<CServerThread> m_server;
    std::unique_ptr<Person> m_ann;
    std::unique_ptr<Person> m_bob;

    void StartBoth(const std::string& annName = "Ann", const std::string& bobName = "Bob")
    {
        m_ann = std::make_unique<Person>(annName);
        m_bob = std::make_unique<Person>(bobName);
        QVERIFY(m_ann->Start(*m_server));
        QVERIFY(m_bob->Start(*m_server));
        QVERIFY(WaitFor([&] { return m_ann->Sees(m_bob->Id()) && m_bob->Sees(m_ann->Id()); }));
    }

private slots:
    void init()
    {
        m_server = StartTestServer("Messages test");
        QVERIFY(m_server != nullptr);
    }
    void cleanup()
    {
        m_bob.reset();
        m_ann.reset();
        m_server.reset();
    }

    // Two messages while Ann has no window: Bob is bold; her window shows both, the second on
    // top, under red, bold, underlined headings; her answer goes on top under a blue one, and
    // Bob's window shows it under a red heading.
    void MessagesBothWaysWithHeadingsOrderAndColours()
    {
        StartBoth();
        const int32_t ann = m_ann->Id();
        const int32_t bob = m_bob->Id();
        m_bob->Say(ann, QStringLiteral("first"));
        CMessagesDlg* bobsWindow = m_bob->Messages().Find(ann);
        QVERIFY(bobsWindow != nullptr);
        QVERIFY(bobsWindow->NewMessage()->toPlainText().isEmpty());
        bobsWindow->NewMessage()->setPlainText(QStringLiteral("second\nline two"));
        QTest::mouseClick(bobsWindow->SendButton(), Qt::LeftButton);
        QVERIFY(WaitFor([&] {
            const CConversation* c = m_ann->fixture.Controller().GetSessionView().FindConversation(bob);
            return c != nullptr && c->GetCount() == 2;
        }));
        QVERIFY(m_ann->Messages().Find(bob) == nullptr);
        QVERIFY(m_ann->IsBold(bob));
        m_ann->Window().GetTree()->Rebuild(); // as another user joining would
        QVERIFY(m_ann->IsBold(bob));

        CMessagesDlg* annsWindow = m_ann->OpenMessages(bob);
        QVERIFY(annsWindow != nullptr);
        QVERIFY(!m_ann->IsBold(bob));
        const QColor red(255, 0, 0);
        const QColor blue(0, 0, 255);
        const QColor black(0, 0, 0);
        std::vector<Line> lines = LinesOf(*annsWindow->History()->document());
        QVERIFY(lines.size() >= 8);
        QCOMPARE(lines[0].text, QStringLiteral("Bob:"));
        QVERIFY(lines[0].bold && lines[0].underlined);
        QCOMPARE(lines[0].colour, red);
        QCOMPARE(lines[1].text, QStringLiteral("second"));
        QVERIFY(!lines[1].bold && !lines[1].underlined);
        QCOMPARE(lines[1].colour, black);
        QCOMPARE(lines[2].text, QStringLiteral("line two"));
        QCOMPARE(lines[4].text, QStringLiteral("Bob:"));
        QCOMPARE(lines[4].colour, red);
        QCOMPARE(lines[5].text, QStringLiteral("first"));

        annsWindow->NewMessage()->setPlainText(QStringLiteral("hello Bob"));
        QTest::mouseClick(annsWindow->SendButton(), Qt::LeftButton);
        QVERIFY(annsWindow->NewMessage()->toPlainText().isEmpty());
        lines = LinesOf(*annsWindow->History()->document());
        QCOMPARE(lines[0].text, QStringLiteral("Ann:"));
        QVERIFY(lines[0].bold && lines[0].underlined);
        QCOMPARE(lines[0].colour, blue);
        QCOMPARE(lines[1].text, QStringLiteral("hello Bob"));
        QCOMPARE(lines[3].text, QStringLiteral("Bob:"));

        QVERIFY(WaitFor([&] { return LinesOf(*bobsWindow->History()->document())[0].text == "Ann:"; }));
        lines = LinesOf(*bobsWindow->History()->document());
        QCOMPARE(lines[0].colour, red);
        QCOMPARE(lines[1].text, QStringLiteral("hello Bob"));
        QCOMPARE(lines[3].text, QStringLiteral("Bob:"));
        QCOMPARE(lines[3].colour, blue);
        QVERIFY(!m_bob->IsBold(ann)); // its window was open
    }

    // A second Messages command brings the same window; a closed window leaves the map at once,
    // its closing clears the mark, and a new one shows the whole conversation again.
    void OneWindowPerUserAndClosingLeavesTheMapAtOnce()
    {
        StartBoth();
        const int32_t bob = m_bob->Id();
        m_bob->Say(m_ann->Id(), QStringLiteral("hi"));
        QVERIFY(WaitFor([&] { return m_ann->IsBold(bob); }));
        CMessagesDlg* first = m_ann->OpenMessages(bob);
        QCOMPARE(m_ann->OpenMessages(bob), first);
        QCOMPARE(m_ann->Messages().GetCount(), std::size_t(1));
        QTest::mouseClick(first->CancelButton(), Qt::LeftButton);
        QVERIFY(m_ann->Messages().Find(bob) == nullptr); // before the window is deleted
        QCOMPARE(m_ann->Messages().GetCount(), std::size_t(0));
        CMessagesDlg* again = m_ann->OpenMessages(bob);
        QVERIFY(again != nullptr);
        QCOMPARE(LinesOf(*again->History()->document())[1].text, QStringLiteral("hi"));
        // Enter sends and keeps the window; Shift+Enter and Ctrl+Enter begin a new line; Enter in
        // an empty box sends nothing.
        QTest::keyClicks(again->NewMessage(), QStringLiteral("one"));
        QTest::keyClick(again->NewMessage(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(again->NewMessage(), QStringLiteral("two"));
        QTest::keyClick(again->NewMessage(), Qt::Key_Return, Qt::ControlModifier);
        QTest::keyClicks(again->NewMessage(), QStringLiteral("three"));
        QCOMPARE(again->NewMessage()->toPlainText(), QStringLiteral("one\ntwo\nthree"));
        QTest::keyClick(again->NewMessage(), Qt::Key_Return);
        QVERIFY(again->NewMessage()->toPlainText().isEmpty());
        const CConversation* conversation =
            m_ann->fixture.Controller().GetSessionView().FindConversation(bob);
        QCOMPARE(conversation->GetCount(), 2);
        QCOMPARE(conversation->Find(1)->text, std::string("one\r\ntwo\r\nthree\r\n"));
        QTest::keyClick(again->NewMessage(), Qt::Key_Return);
        QCOMPARE(conversation->GetCount(), 2);
        QCOMPARE(m_ann->Messages().Find(bob), again);
        // Send & close sends and closes.
        again->NewMessage()->setPlainText(QStringLiteral("bye"));
        QTest::mouseClick(again->SendAndCloseButton(), Qt::LeftButton);
        QVERIFY(m_ann->Messages().Find(bob) == nullptr);
        QCOMPARE(conversation->GetCount(), 3);
        QVERIFY(WaitFor([&] {
            const CConversation* c =
                m_bob->fixture.Controller().GetSessionView().FindConversation(m_ann->Id());
            return c != nullptr && c->GetCount() == 3 && c->Find(2)->text == "bye\r\n";
        }));
    }

    // Nicknames and messages holding markup, and 8-bit text, are shown as typed.
    void MarkupAndEightBitTextShownLiterally()
    {
        const std::string nickname = "<b>Bob</b>&amp;\xc3\xa9";
        StartBoth("Ann", nickname);
        const QString text =
            QStringLiteral("<img src=\"file:///etc/passwd\"> <a href=\"http://x/\">link</a> &lt; ") +
            QString::fromUtf8("\xc3\xbc \xe2\x82\xac");
        m_bob->Say(m_ann->Id(), text);
        QVERIFY(WaitFor([&] { return m_ann->IsBold(m_bob->Id()); }));
        CMessagesDlg* window = m_ann->OpenMessages(m_bob->Id());
        QVERIFY(window != nullptr);
        const QTextDocument& document = *window->History()->document();
        const std::vector<Line> lines = LinesOf(document);
        QCOMPARE(lines[0].text, QString::fromUtf8(nickname.c_str()) + QLatin1Char(':'));
        QCOMPARE(lines[1].text, text);
        // Nothing was taken as markup: no image, no anchor.
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                QVERIFY(!it.fragment().charFormat().isImageFormat());
                QVERIFY(!it.fragment().charFormat().isAnchor());
            }
        }
        // And Bob's tree item shows the nickname as typed too.
        QCOMPARE(m_ann->Window().GetTree()->FindUserItem(m_bob->Id())->text(0),
                 QString::fromUtf8(nickname.c_str()));
    }

    // Send goes grey when the user leaves, and when the window's session ends; after a new
    // connection the old window stays inactive and sends nothing.
    void SendDisabledAfterTheUserLeavesAndAfterADisconnect()
    {
        StartBoth();
        CMessagesDlg* window = m_ann->OpenMessages(m_bob->Id());
        QVERIFY(window != nullptr && window->SendButton()->isEnabled());
        m_bob->fixture.Controller().Disconnect(false);
        QVERIFY(WaitFor([&] { return !window->IsActive(); }));
        QVERIFY(!window->SendButton()->isEnabled());
        QVERIFY(!window->SendAndCloseButton()->isEnabled());
        QVERIFY(window->CancelButton()->isEnabled());

        // Bob comes back; Ann's window for him on this session, then Ann's own disconnect.
        QVERIFY(m_bob->fixture.ConnectTo(*m_server));
        QVERIFY(WaitFor([&] { return m_ann->Sees(m_bob->Id()); }));
        QTest::mouseClick(window->CancelButton(), Qt::LeftButton);
        const int32_t bob = m_bob->Id();
        CMessagesDlg* second = m_ann->OpenMessages(bob);
        QVERIFY(second != nullptr && second->IsActive());
        QPointer<CMessagesDlg> kept(second);
        m_ann->fixture.Controller().Disconnect(false);
        QVERIFY(!second->IsActive());
        QVERIFY(!second->SendButton()->isEnabled());
        QVERIFY(m_ann->Messages().Find(bob) == nullptr);
        // A new session: the old window stays inactive, sends nothing and says nothing of it.
        QVERIFY(m_ann->fixture.ConnectTo(*m_server));
        QVERIFY(WaitFor([&] { return m_ann->Sees(bob); }));
        QVERIFY(kept);
        QVERIFY(!kept->IsActive());
        QVERIFY(!kept->GetSession().Send(bob, "stale\r\n").has_value());
        kept->NewMessage()->setPlainText(QStringLiteral("stale"));
        kept->Send();
        QVERIFY(m_ann->fixture.Controller().GetSessionView().FindConversation(bob) == nullptr);
        QVERIFY(m_ann->Messages().Find(bob) == nullptr);
        // Closing it does not touch the new session's mark of that id. (Bob may learn of Ann's
        // new session a little later than she of him: the server holds announcements briefly.)
        QVERIFY(WaitFor([&] { return m_bob->Sees(m_ann->Id()); }));
        m_bob->Say(m_ann->Id(), QStringLiteral("new"));
        QVERIFY(WaitFor([&] { return m_ann->IsBold(bob); }));
        kept->close();
        QVERIFY(WaitForQueuedEvents()); // what the close queued has been handled
        QVERIFY(m_ann->IsBold(bob));
    }

    // The title names the other user, also after a new nickname; when the user leaves, the
    // history says so on top, in grey italics, and keeps the name.
    void TitleNamesTheUserAndTheWindowSaysWhenTheUserLeaves()
    {
        StartBoth();
        if (QTest::currentTestFailed()) {
            return;
        }
        CMessagesDlg* window = m_ann->OpenMessages(m_bob->Id());
        QVERIFY(window != nullptr);
        QCOMPARE(window->windowTitle(), QStringLiteral("Messages with Bob"));
        m_bob->fixture.Controller().GetClient()->ChangeNick("Robert");
        QVERIFY(WaitFor([&] { return window->windowTitle() == QStringLiteral("Messages with Robert"); }));
        m_bob->fixture.Controller().Disconnect(false);
        QVERIFY(WaitFor([&] { return !window->IsActive(); }));
        const std::vector<Line> lines = LinesOf(*window->History()->document());
        QVERIFY(!lines.empty());
        QCOMPARE(lines.front().text, QStringLiteral("Robert left the channel"));
        QCOMPARE(lines.front().colour, CMessagesHistory::kNoteColour);
        QCOMPARE(window->windowTitle(), QStringLiteral("Messages with Robert"));
    }

    // The history stays within its 4000 characters by dropping the oldest blocks; the newest is
    // always kept whole.
    void HistoryIsBounded()
    {
        QTextDocument document;
        CMessagesHistory history(document);
        const std::string text(95, 'x');
        for (int i = 0; i < 200; ++i) {
            history.AddBlock(QStringLiteral("Peer%1").arg(i), true, text + "\r\n");
            QVERIFY(history.GetCharacterCount() <= CMessagesHistory::kMaxCharacters);
        }
        QVERIFY(history.GetBlockCount() < 200);
        QVERIFY(history.GetCharacterCount() > CMessagesHistory::kMaxCharacters - 200);
        QVERIFY(document.toPlainText().startsWith(QStringLiteral("Peer199:\n")));
        QVERIFY(!document.toPlainText().contains(QStringLiteral("Peer0:")));
        // One block larger than the bound is kept alone.
        history.AddBlock(QStringLiteral("Big"), false, std::string(5000, 'y'));
        QCOMPARE(history.GetBlockCount(), 1);
        QVERIFY(document.toPlainText().startsWith(QStringLiteral("Big:\n")));
        history.AddBlock(QStringLiteral("Small"), false, "z");
        QCOMPARE(history.GetBlockCount(), 1);
        QCOMPARE(document.toPlainText(), QStringLiteral("Small:\nz\n"));
    }

    // The new message box holds no more than one protocol line carries.
    void NewMessageBoxHoldsOneLine()
    {
        StartBoth();
        CMessagesDlg* window = m_ann->OpenMessages(m_bob->Id());
        QVERIFY(window != nullptr);
        window->NewMessage()->setPlainText(QString(5000, QLatin1Char('"')));
        const QString kept = window->NewMessage()->toPlainText();
        QVERIFY(kept.size() > 1000 && kept.size() < 2100); // every quote doubles on the line
        QVERIFY(MessageFitsLine(kept));
        QVERIFY(!MessageFitsLine(kept + QLatin1Char('"')));
        QTest::mouseClick(window->SendButton(), Qt::LeftButton);
        QVERIFY(WaitFor([&] {
            const CConversation* c =
                m_bob->fixture.Controller().GetSessionView().FindConversation(m_ann->Id());
            return c != nullptr && c->GetCount() == 1;
        }));
        QCOMPARE(
            m_bob->fixture.Controller().GetSessionView().FindConversation(m_ann->Id())->Find(0)->text.size(),
            std::size_t(kept.size() + 2));
    }

    // The wire text of what was typed: every line ends in CR LF, so no line break of the text
    // can end the protocol line.
    void WireTextEndsEveryLineInCrLf()
    {
        QCOMPARE(MessageWireText(QString()), std::string("\r\n"));
        QCOMPARE(MessageWireText(QStringLiteral("a\nb")), std::string("a\r\nb\r\n"));
        QCOMPARE(MessageWireText(QStringLiteral("a\rb\r\nc")), std::string("a\r\nb\r\nc\r\n"));
        QCOMPARE(MessageWireText(QStringLiteral("a") + QChar(QChar::LineSeparator) + "b"),
                 std::string("a\r\nb\r\n"));
        QCOMPARE(HistoryText("a\r\nb\rc\r\n"), QStringLiteral("a\nb\nc\n"));
    }

    // The server's welcome of two lines: each in the status bar as it comes, both kept in the
    // Server messages window (File menu, not modal), and no unread mark for anybody.
    void TheWelcomeShowsInTheStatusBarAndStaysInServerMessages()
    {
        ServerOptions options;
        options.timing = ShortTiming();
        m_server = std::make_unique<CServerThread>(options);
        ServerSettings settings;
        settings.welcome = "Welcome to the group.\nBe kind.";
        m_server->Core().SetSettings(settings);
        QVERIFY(m_server->Core().Start("Welcoming", "", 0, 0));
        m_ann = std::make_unique<Person>("Ann");
        QVERIFY(m_ann->Start(*m_server));

        CServerMessagesDlg& box = m_ann->Window().GetServerMessages();
        QVERIFY(WaitFor([&] { return box.TextEdit()->toPlainText().contains(QStringLiteral("Be kind.")); }));
        QCOMPARE(box.TextEdit()->toPlainText(),
                 QStringLiteral("Welcoming: Welcome to the group.\nWelcoming: Be kind."));
        QCOMPARE(m_ann->Window().statusBar()->currentMessage(), QStringLiteral("Be kind."));
        QVERIFY(!box.isVisible());
        m_ann->Window().RunCommand(ID_SERVER_MESSAGES);
        QVERIFY(box.isVisible());
        QVERIFY(!box.isModal());
        QVERIFY(m_ann->Window().GetTree()->FindUserItem(kServerSenderId) == nullptr);
        QCOMPARE(m_ann->Messages().GetCount(), std::size_t(0));
        QVERIFY(!m_ann->IsBold(m_ann->Id()));
    }
};

QTEST_MAIN(MessagesTest)
#include "MessagesTest.moc"
