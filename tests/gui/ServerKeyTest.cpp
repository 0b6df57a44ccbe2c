// The server's key in the window: the question when it changed or its encryption is gone (the
// dialog and the window's answer paths against the real server), and what the window says of
// the connection's encryption.
#include "WindowTestSupport.h"

#include "common/FingerprintText.h"
#include "gui/EncryptionTexts.h"
#include "gui/ServerKeyDlg.h"
#include "security/KnownServers.h"
#include "security/ServerIdentity.h"
#include "support/TestFingerprint.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace parlavox;
using namespace parlavox::test;

namespace {

// Builds the question both dialog tests ask. The pinned key is A in either case; the offered key
// is B when the key changed and empty for a downgrade, where there is no new key to compare. The
// text is the same for both kinds, so a test tells them apart by the flag and the offered key, not
// by the wording.
ServerKeyQuestion Question(bool downgrade)
{
    return {downgrade, TestFingerprint('A'), downgrade ? "" : TestFingerprint('B'),
            "The server's key has changed."};
}

} // namespace

class ServerKeyTest : public QObject {
    Q_OBJECT

private slots:
    // Only the trust button trusts: Enter, Escape and Refuse refuse, for both questions.
    void TheQuestionRefusesUnlessTrustIsChosen_data()
    {
        // Two kinds of question times four actions make eight rows, and `trusted` is true only in
        // the two Trust rows. A new way to close the dialog belongs here as one more row per kind,
        // with a matching branch in the test body.
        QTest::addColumn<bool>("downgrade");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("trusted");
        for (const bool downgrade : {false, true}) {
            const char* kind = downgrade ? "downgrade" : "changed";
            QTest::addRow("%s, Enter", kind) << downgrade << "enter" << false;
            QTest::addRow("%s, Escape", kind) << downgrade << "escape" << false;
            QTest::addRow("%s, Refuse", kind) << downgrade << "refuse" << false;
            QTest::addRow("%s, Trust", kind) << downgrade << "trust" << true;
        }
    }
    void TheQuestionRefusesUnlessTrustIsChosen()
    {
        QFETCH(bool, downgrade);
        QFETCH(QString, action);
        QFETCH(bool, trusted);
        CServerKeyDlg dialog(Question(downgrade));
        // open() returns at once, where exec() would block in its own event loop and leave the
        // test no chance to press anything.
        dialog.open();
        // The key clicks below go to the focus widget, which is null until a window of the
        // application has the focus, so the dialog has to be on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Return in a dialog presses the default button, so this pair of checks is what keeps a
        // hasty Enter from trusting a key.
        QVERIFY(dialog.RefuseButton()->isDefault());
        QVERIFY(!dialog.TrustButton()->isDefault());
        if (action == "enter") {
            // The key goes to whatever has the focus after opening rather than to a chosen button,
            // so the test also notices if the initial focus moves to the trust button.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        } else if (action == "escape") {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        } else if (action == "refuse") {
            dialog.RefuseButton()->click();
        } else {
            dialog.TrustButton()->click();
        }
        // Rejected is also the result of a dialog that was never answered. The visibility check is
        // therefore needed to tell a refusal from a dialog that ignored the key and is still open.
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), trusted ? int(QDialog::Accepted) : int(QDialog::Rejected));
    }

    // Both keys stand in fields that can be selected and copied but not changed; a server that
    // offers no encryption shows none for now.
    void TheQuestionShowsBothKeysToCompare()
    {
        CServerKeyDlg changed(Question(false));
        QCOMPARE(changed.windowTitle(), QString("Server key changed"));
        QCOMPARE(changed.PinnedField()->text().toStdString(), TestFingerprint('A'));
        // QVERIFY leaves the test when it fails, so the field is not dereferenced below if the
        // dialog did not make one.
        QVERIFY(changed.OfferedField() != nullptr);
        QCOMPARE(changed.OfferedField()->text().toStdString(), TestFingerprint('B'));
        for (QLineEdit* field : {changed.PinnedField(), changed.OfferedField()}) {
            QVERIFY(field->isReadOnly());
            // Selecting everything and reading the selection back shows that the user can mark the
            // whole fingerprint to copy it, which a disabled or masked field would not give.
            field->selectAll();
            QCOMPARE(field->selectedText(), field->text());
        }
        QCOMPARE(changed.TrustButton()->text(), QString("&Trust the new key"));

        CServerKeyDlg downgrade(Question(true));
        QCOMPARE(downgrade.windowTitle(), QString("No encryption"));
        // The empty offered key leads to no field at all, not to an empty one; callers of
        // OfferedField() have to expect null for this question.
        QVERIFY(downgrade.OfferedField() == nullptr);
        QCOMPARE(downgrade.TrustButton()->text(), QString("Connect &without encryption"));
    }

    void TheConnectionsEncryptionIsSaid_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("line");
        QTest::addRow("ChaCha20") << true << "TLS 1.3, ChaCha20-Poly1305"
                                  << "Encrypted"
                                  << "Encrypted (TLS 1.3, ChaCha20-Poly1305)";
        // Encrypted but without a description: the line has to be the bare state, with no empty
        // pair of parentheses behind it.
        QTest::addRow("not described") << true << ""
                                       << "Encrypted"
                                       << "Encrypted";
        QTest::addRow("plain") << false << ""
                               << "Not encrypted"
                               << "Not encrypted";
    }
    void TheConnectionsEncryptionIsSaid()
    {
        QFETCH(bool, encrypted);
        QFETCH(QString, description);
        QFETCH(QString, state);
        QFETCH(QString, line);
        // The fingerprint is filled in for every row, also for the plain one. That is what gives
        // the last check its meaning: with `encrypted` false the details must leave out a key that
        // is there to be shown.
        const ConnectionSecurity security{encrypted, description.toStdString(), TestFingerprint('C')};
        QCOMPARE(QString::fromStdString(EncryptionStateText(security)), state);
        QCOMPARE(QString::fromStdString(EncryptionLineText(security)), line);
        const std::string details = EncryptionDetailsText(security);
        QCOMPARE(details.find(TestFingerprint('C')) != std::string::npos, encrypted);
    }

    // The hosted server's key, for Help > About: made once in the data folder, the same after.
    void TheHostedServersKeyIsMadeOnceAndKept()
    {
        CWindowFixture fixture;
        fixture.MakeWindow();
        const Result<std::string> first = fixture.Controller().GetHostingFingerprint();
        // The result is tested before it is dereferenced, since a failure to make or read the key
        // leaves no string to look at.
        QVERIFY(first);
        QCOMPARE(first->size(), FINGERPRINT_TEXT_SIZE);
        QVERIFY(std::filesystem::exists(fixture.DataFolder() / kServerKeyFileName));
        // The file exists by now, so the second call has to come back with the stored key; a key
        // made anew on each call would differ from the first.
        const Result<std::string> again = fixture.Controller().GetHostingFingerprint();
        QVERIFY(again);
        QCOMPARE(*again, *first);
    }

    // Through TLS: the first key is pinned and shown; the same host and port answering with
    // another key is asked about, refused, then trusted.
    void AnotherKeyIsAskedAboutRefusedThenTrusted()
    {
        // The identities live in a folder of their own, apart from the window's data folder. It is
        // declared first and so removed last, after the servers that use the keys are gone.
        QTemporaryDir keys;
        Result<CServerIdentity> madeA = CServerIdentity::LoadOrCreate(keys.filePath("a").toStdString());
        Result<CServerIdentity> madeB = CServerIdentity::LoadOrCreate(keys.filePath("b").toStdString());
        QVERIFY(madeA && madeB);
        // The fingerprints are copied out before the identities are moved into the shared pointers
        // below; after the move `madeA` and `madeB` must not be asked any more.
        const std::string keyA = madeA->Fingerprint();
        const std::string keyB = madeB->Fingerprint();
        auto a = std::make_shared<const CServerIdentity>(std::move(*madeA));
        auto b = std::make_shared<const CServerIdentity>(std::move(*madeB));
        // Starts a server with the given identity, or returns null when it cannot listen. The
        // identity is set before Start, so no client can meet the server without it. The lambda
        // reports failure by its return value because QVERIFY contains a plain `return;` and does
        // not compile in a function that returns something.
        const auto start = [](std::shared_ptr<const CServerIdentity> identity, int port, int soundPort) {
            ServerOptions options;
            options.timing = ShortTiming();
            auto server = std::make_unique<CServerThread>(options);
            ServerSettings settings;
            settings.identity = std::move(identity);
            server->Core().SetSettings(settings);
            return server->Core().Start("Keys", "", port, soundPort) ? std::move(server) : nullptr;
        };
        // Port 0 lets the system pick free ports. EntryOf then gives the ones really in use, and
        // these are needed again for the second server.
        std::unique_ptr<CServerThread> server = start(a, 0, 0);
        QVERIFY(server != nullptr);
        const HostEntry host = EntryOf(*server);
        CWindowFixture fixture;
        CMainDlg& window = fixture.MakeWindow();
        QVERIFY(fixture.ConnectTo(*server));
        QCOMPARE(window.GetSecurityPane()->text(), QString("Encrypted"));
        QVERIFY(window.GetSecurityPane()->toolTip().contains(QString::fromStdString(keyA)));
        // A server met for the first time is pinned without a question; only a difference from a
        // stored pin asks.
        QVERIFY(fixture.prompt.Questions().empty());
        // The first server has to be destroyed before the next one starts, because both listen on
        // the same ports.
        fixture.Controller().Disconnect(false);
        server.reset();

        // Pins are found by address and port. On other ports the second server would count as a
        // new one, be pinned silently and never raise the question.
        server = start(b, host.port, host.soundport);
        QVERIFY(server != nullptr);
        // The answer is set before connecting, as the question comes up while the connection is
        // being made.
        fixture.prompt.Answer(false);
        QVERIFY(fixture.Controller().Connect(host));
        QVERIFY(WaitFor([&] { return !fixture.Controller().IsConnecting(); }));
        QCOMPARE(fixture.prompt.Questions().size(), std::size_t{1});
        const std::string question = fixture.prompt.Questions().front();
        QVERIFY2(question.find(keyA) != std::string::npos, question.c_str());
        QVERIFY2(question.find(keyB) != std::string::npos, question.c_str());
        QVERIFY(fixture.prompt.Showed(
            "Failed to connect to server\n\nNot connected: the server's new key was not trusted."));

        // Forgets the question and the message of the refused try, so that what follows is judged
        // on its own.
        fixture.prompt.Clear();
        fixture.prompt.Answer(true);
        QVERIFY(fixture.Controller().Connect(host));
        QVERIFY(fixture.WaitLoggedIn());
        // A second store loads the file from disk, which proves that the trusted key was written
        // and not merely kept in the window's memory. Key B has taken the place of A for the same
        // address and port.
        CKnownServers store(fixture.DataFolder() / kKnownServersFileName);
        QVERIFY(store.Load());
        QCOMPARE(store.Find("127.0.0.1", static_cast<uint16_t>(host.port))->fingerprint, keyB);
    }

    // A server that encrypted before offers no encryption now: the window asks, and the answer
    // decides; refusing says why and stays disconnected, trusting connects and remembers that
    // the server was taken in plain.
    void AServerWithoutEncryptionIsAskedAbout()
    {
        std::unique_ptr<CServerThread> server = StartTestServer("Plain");
        QVERIFY(server != nullptr);
        const uint16_t port = server->Core().GetHostPort();
        CWindowFixture fixture;
        const std::filesystem::path pins = fixture.DataFolder() / kKnownServersFileName;
        // The pin is written before the window is made, so it is there from the window's start.
        // The `true` records that this server encrypted before; without such an entry a plain
        // server would not be a step down.
        QVERIFY(RememberServer(pins, "127.0.0.1", port, KnownServer{TestFingerprint('A'), true}));
        CMainDlg& window = fixture.MakeWindow();

        fixture.prompt.Answer(false);
        QVERIFY(fixture.Controller().Connect(EntryOf(*server)));
        QVERIFY(WaitFor([&] { return !fixture.Controller().IsConnecting(); }));
        QCOMPARE(fixture.prompt.Questions().size(), std::size_t{1});
        const std::string question = fixture.prompt.Questions().front();
        QVERIFY2(question.find(TestFingerprint('A')) != std::string::npos, question.c_str());
        // The end of the text is checked because the question must name what a yes means; the
        // pinned key stands further up in it.
        QVERIFY2(question.ends_with("Connect without encryption?"), question.c_str());
        QVERIFY(fixture.prompt.Showed(
            "Failed to connect to server\n\nNot connected: the server offers no encryption any more."));
        QVERIFY(!fixture.Controller().IsConnected());

        fixture.prompt.Clear();
        fixture.prompt.Answer(true);
        QVERIFY(fixture.Controller().Connect(EntryOf(*server)));
        QVERIFY(fixture.WaitLoggedIn());
        QCOMPARE(fixture.prompt.Questions().size(), std::size_t{1});
        CKnownServers store(pins);
        QVERIFY(store.Load());
        // Trusting keeps fingerprint A and only turns the flag to false: the key stays known
        // although this session runs without encryption.
        QCOMPARE(store.Find("127.0.0.1", port),
                 (std::optional<KnownServer>{KnownServer{TestFingerprint('A'), false}}));
        QVERIFY(fixture.prompt.Messages().empty());
        // The status bar says it, with what goes in the clear on hover; gone with the session.
        QVERIFY(window.GetSecurityPane()->isVisibleTo(&window));
        // The window is not shown in this test, so the pane is tested with isVisibleTo, which
        // answers whether it would be seen if the window were. A plain isVisible would be false
        // before and after the disconnect alike.
        QCOMPARE(window.GetSecurityPane()->text(), QString("Not encrypted"));
        QVERIFY(window.GetSecurityPane()->toolTip().contains("not encrypted"));
        fixture.Controller().Disconnect(false);
        QVERIFY(!window.GetSecurityPane()->isVisibleTo(&window));
    }
};

// QTEST_MAIN supplies main() with a QApplication. The moc file is included at the end because a
// Q_OBJECT class defined in a .cpp file needs its generated code in the same translation unit.
QTEST_MAIN(ServerKeyTest)
#include "ServerKeyTest.moc"
