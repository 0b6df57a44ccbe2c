// The window on a server that shows everyone: the users of every channel in the tree, dimmed
// where I do not hear them, counts on closed folders, a double click that joins another user's
// channel (with the password prompt), and messages to a user of another channel.
#include "CommandSuite.h"
#include "ModalAnswer.h"

#include "app/CommandTable.h"
#include "client/ClientThread.h"
#include "gui/ChannelTree.h"
#include "gui/InputDlg.h"
#include "protocol/Commands.h"

#include <QLineEdit>
#include <QTest>

using namespace parlavox;
using namespace parlavox::test;

class EveryoneInViewTest : public QObject, CCommandSuite {
    Q_OBJECT

    bool Heard(int userId)
    {
        QTreeWidgetItem* item = Tree().FindUserItem(userId);
        return item != nullptr && item->data(0, CChannelTree::HeardRole).toBool();
    }
    QString ChannelLabel(const std::string& path) { return ItemText(Tree().FindChannelItem(path)); }

private slots:
    void init() { Start(StartTestServer("Test server")); }
    void cleanup() { Stop(); }

    void UsersOfAnotherChannelAreShownAndADoubleClickJoinsThem()
    {
        ConnectMe();
        QVERIFY(Controller().SeesEveryone());
        // Bob, a plain client, keeps a channel with a password and stays in it.
        m_bob = std::make_unique<CRawClient>();
        QVERIFY(m_bob->Login(m_server->Core().GetHostPort(), m_server->Core().GetSoundPort(), "Bob"));
        QVERIFY(m_bob->Send(BuildJoin("/Vault/", "pw", "")));
        QVERIFY(m_bob->ReadUntil(cmd::Joined).has_value());
        const int bob = m_bob->Id();
        QVERIFY(WaitFor([&] {
            const UserValue* seen = View().FindUser(bob);
            return seen != nullptr && seen->channelPath == "/Vault/";
        }));
        QVERIFY(WaitFor([&] { // the tree follows once the channel's rebuild is through
            QTreeWidgetItem* item = Tree().FindUserItem(bob);
            return item != nullptr && item->parent() == Tree().FindChannelItem("/Vault/");
        }));
        QVERIFY(!Heard(bob));
        QVERIFY(Heard(MyId()));
        QCOMPARE(ChannelLabel("/Vault/"), QStringLiteral("Vault (1)"));

        // Written to, never heard: no voice of his is set up here.
        Select(bob);
        QVERIFY(Enabled(ID_MESSAGES));
        QVERIFY(!Enabled(ID_MUTE));
        QVERIFY(!Enabled(ID_VOLUME));
        QVERIFY(!Controller().GetClient()->Voice().GetUserSound(bob).has_value());

        CModalAnswer<CInputDlg> password([](CInputDlg& dialog) {
            QCOMPARE(dialog.windowTitle(), QString("Channel password"));
            dialog.InputEdit()->setText("pw");
            dialog.accept();
        });
        QTreeWidgetItem* item = Tree().FindUserItem(bob);
        Tree().scrollToItem(item);
        QTest::mouseDClick(Tree().viewport(), Qt::LeftButton, {}, Tree().visualItemRect(item).center());
        QVERIFY(password.Answered());
        QVERIFY(WaitFor([&] { return View().GetMyChannel().GetPath() == "/Vault/"; }));
        QVERIFY(WaitFor([&] { return Heard(bob); }));
        QVERIFY(WaitFor([&] { return Controller().GetClient()->Voice().GetUserSound(bob).has_value(); }));
        const std::optional<std::string> added = m_bob->ReadUntil(cmd::AddUser);
        QVERIFY(added.has_value());
        QCOMPARE(IntField(*added, "id"), MyId());
    }
};

QTEST_MAIN(EveryoneInViewTest)
#include "EveryoneInViewTest.moc"
