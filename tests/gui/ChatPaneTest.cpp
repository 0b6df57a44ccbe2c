// The chat pane below the tree between two main windows through the real server in this
// process: lines both ways with the sender's nickname and time, markup shown as typed and line
// breaks kept, what a newcomer is given, the bound of what can be typed, and the keyboard.

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include "gui/ChatPane.h"
#include "gui/MessagesHistory.h"
#include "gui/WindowTestSupport.h"
#include "protocol/Commands.h"
#include "protocol/LineFields.h"

using namespace parlavox;
using namespace parlavox::test;

namespace {

// The paragraphs of a pane's history.
QStringList LinesOf(const CChatPane& pane)
{
    QStringList lines;
    const QTextDocument& document = *pane.History()->document();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        lines << block.text();
    return lines;
}

// The format of the first character of `word` in the history.
QTextCharFormat FormatAt(const CChatPane& pane, const QString& word)
{
    QTextCursor cursor = pane.History()->document()->find(word);
    cursor.setPosition(cursor.selectionStart() + 1);
    return cursor.charFormat();
}

struct Person {
    explicit Person(const std::string& nickname) : name(nickname) {}
    bool Start(const CServerThread& server)
    {
        fixture.PresetSettings().Set(setting::kNickname, name);
        fixture.MakeWindow();
        return fixture.ConnectTo(server);
    }
    CChatPane& Pane() { return *fixture.window->GetChatPane(); }
    // Types `text` into the pane and sends it with Enter.
    void Type(const QString& text)
    {
        Pane().Input()->setPlainText(text);
        QTest::keyClick(Pane().Input(), Qt::Key_Return);
    }
    std::string name;
    CWindowFixture fixture;
};

} // namespace

class ChatPaneTest : public QObject {
    Q_OBJECT

    std::unique_ptr<CServerThread> m_server;

private slots:
    void init()
    {
        m_server = StartTestServer("Chat test");
        QVERIFY(m_server != nullptr);
    }
    void cleanup() { m_server.reset(); }

    void LinesBothWaysPlainTextWithNicknameAndTime()
    {
        Person ann("Ann");
        Person bob("<i>Bob</i>");
        QVERIFY(ann.Start(*m_server));
        QVERIFY(bob.Start(*m_server));
        QVERIFY(!ann.Pane().isHidden() && ann.Pane().Input()->isEnabled());

        const QString markup = QStringLiteral("<img src=\"file:///etc/passwd\"> <b>hi</b> &lt;");
        ann.Type(markup + QStringLiteral("\nline two"));
        QVERIFY(ann.Pane().Input()->toPlainText().isEmpty());
        QVERIFY(WaitFor([&] { return LinesOf(bob.Pane()).size() == 2; }));
        const QStringList lines = LinesOf(bob.Pane());
        QVERIFY2(lines[0].endsWith(QStringLiteral(" Ann: ") + markup), qPrintable(lines[0]));
        QCOMPARE(lines[0].section(QLatin1Char(' '), 0, 0).size(), 5); // "21:04", local time
        QCOMPARE(lines[1], QStringLiteral("line two"));
        // Nothing was read as markup: no image, no anchor, no bold of the text.
        const QTextDocument& document = *bob.Pane().History()->document();
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                QVERIFY(!it.fragment().charFormat().isImageFormat());
                QVERIFY(!it.fragment().charFormat().isAnchor());
            }
        }
        QVERIFY(FormatAt(bob.Pane(), QStringLiteral("<b>hi")).fontWeight() < QFont::Bold);
        // The sender's name in bold, red for another and blue for mine.
        QCOMPARE(FormatAt(bob.Pane(), QStringLiteral("Ann:")).foreground().color(),
                 CMessagesHistory::kOtherUserColour);
        QVERIFY(FormatAt(bob.Pane(), QStringLiteral("Ann:")).fontWeight() >= QFont::Bold);
        QVERIFY(WaitFor([&] { return LinesOf(ann.Pane()).size() == 2; }));
        QCOMPARE(FormatAt(ann.Pane(), QStringLiteral("Ann:")).foreground().color(), CMessagesHistory::kMyColour);

        bob.Type(QStringLiteral("back"));
        QVERIFY(WaitFor([&] { return LinesOf(ann.Pane()).size() == 3; }));
        QVERIFY(LinesOf(ann.Pane())[2].endsWith(QStringLiteral(" <i>Bob</i>: back")));

        // A newcomer is given what was said, in order.
        Person cleo("Cleo");
        QVERIFY(cleo.Start(*m_server));
        QVERIFY(WaitFor([&] { return LinesOf(cleo.Pane()).size() == 3; }));
        QCOMPARE(LinesOf(cleo.Pane()).mid(1), (QStringList{QStringLiteral("line two"), LinesOf(ann.Pane())[2]}));
    }

    void TheInputIsBoundedAndReachedFromTheKeyboard()
    {
        Person ann("Ann");
        QVERIFY(ann.Start(*m_server));
        CChatPane& pane = ann.Pane();
        pane.Input()->setPlainText(QString(int(kMaxChatTextLength) + 100, QLatin1Char('"')));
        const std::string kept = ChatWireText(pane.Input()->toPlainText());
        QVERIFY(EscapeText(kept).size() <= kMaxChatTextLength);
        QVERIFY(EscapeText(kept + '"').size() > kMaxChatTextLength); // nothing more would fit

        ann.fixture.window->show();
        ann.fixture.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(ann.fixture.window.get()));
        ann.fixture.window->GetTree()->setFocus();
        QTest::keyClick(ann.fixture.window.get(), Qt::Key_T, Qt::AltModifier);
        QVERIFY(WaitFor([&] { return pane.Input()->hasFocus(); }));
        // Shift+Enter starts a new line instead of sending.
        pane.Input()->clear();
        QTest::keyClicks(pane.Input(), QStringLiteral("a"));
        QTest::keyClick(pane.Input(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(pane.Input(), QStringLiteral("b"));
        QCOMPARE(pane.Input()->toPlainText(), QStringLiteral("a\nb"));
    }
};

QTEST_MAIN(ChatPaneTest)
#include "ChatPaneTest.moc"
