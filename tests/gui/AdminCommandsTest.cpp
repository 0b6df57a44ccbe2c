// The admin's commands of the main window against the real server in this process, with an
// admin password, and a second client that speaks raw lines from an address of its own: the
// login item follows the offer, a wrong then a right password, a kick in a permanent channel,
// a kick with a ban, and the removal of a channel.
#include "CommandSuite.h"
#include "ModalAnswer.h"

#include "app/CommandTable.h"
#include "client/ClientThread.h"
#include "gui/ChannelTree.h"
#include "gui/DialogTexts.h"
#include "gui/InputDlg.h"
#include "gui/KickBanDlg.h"
#include "protocol/Commands.h"
#include "protocol/ErrorNumbers.h"
#include "protocol/LineFields.h"

#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

using namespace parlavox;
using namespace parlavox::test;

namespace {

constexpr const char* kAdminPassword = "moderate";
constexpr const char* kLobby = "/Lobby/"; // a permanent channel, without operators
// Bob's own loop-back address, so that a ban of it leaves the window's alone.
constexpr const char* kBobAddress = "127.0.0.2";

std::unique_ptr<CServerThread> StartAdminServer()
{
    ServerOptions options;
    options.timing = ShortTiming();
    auto server = std::make_unique<CServerThread>(options);
    ServerSettings settings;
    settings.adminPassword = kAdminPassword;
    settings.channels = {{kLobby, "", ""}};
    server->Core().SetSettings(settings);
    if (!server->Core().Start("Moderated", "", 0, 0)) {
        return nullptr;
    }
    return server;
}

// A raw client from `source`, up to its welcome (or the refusal in its place).
std::unique_ptr<CRawClient> ConnectFrom(const CServerThread& server, const char* source)
{
    auto client = std::make_unique<CRawClient>();
    if (!client->Connect(server.Core().GetHostPort(), "127.0.0.1", source)) {
        return nullptr;
    }
    return client;
}

bool IsLine(const std::vector<std::string>& lines, std::string_view word)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return WordOf(l) == word; });
}

} // namespace

class AdminCommandsTest : public QObject, CCommandSuite {
    Q_OBJECT

    // The window logged in as "Me", and Bob, a raw client from his own address, in the root.
    void ConnectBoth()
    {
        ConnectMe();
        m_bob = ConnectFrom(*m_server, kBobAddress);
        QVERIFY(m_bob != nullptr);
        QVERIFY(m_bob->ReadWelcome() != 0);
        QVERIFY(m_bob->Send(BuildProtocol()));
        QVERIFY(m_bob->OpenSound(kBobAddress));
        QVERIFY(m_bob->Register(m_server->Core().GetSoundPort()));
        QVERIFY(m_bob->Send(BuildConnect("Bob", "", 1, 320, 20, 6)));
        QVERIFY(m_bob->ReadUntil(cmd::Accepted).has_value());
        SeeBob();
    }

    // Logs in as admin through the Me menu item with `password`.
    void AdminLogin(const std::string& password)
    {
        CModalAnswer<CInputDlg> answer([password](CInputDlg& dialog) {
            dialog.InputEdit()->setText(QString::fromStdString(password));
            dialog.accept();
        });
        QVERIFY(Window().RunCommand(ID_ADMIN_LOGIN));
        QVERIFY(answer.Answered());
    }
    void BecomeAdmin()
    {
        AdminLogin(kAdminPassword);
        QVERIFY(WaitFor([&] { return View().IsAdmin(); }));
    }

    // Bob got `kicked`, the server closed him, and the window no longer shows him.
    void BobWasKicked()
    {
        std::vector<std::string> lines;
        QVERIFY(m_bob->WaitForClose(&lines));
        QVERIFY(IsLine(lines, cmd::Kicked));
        QVERIFY(WaitFor([&] { return View().FindUser(m_bob->Id()) == nullptr; }));
    }

    // Both in the permanent channel.
    void BothInLobby()
    {
        QVERIFY(Controller().GetClient() != nullptr);
        Controller().GetClient()->JoinChannel(kLobby, "", "");
        QVERIFY(WaitFor([&] { return View().GetMyChannel().GetPath() == kLobby; }));
        QVERIFY(m_bob->Send(BuildJoin(kLobby, "", "")));
        QVERIFY(WaitFor([&] { return View().GetMyChannel().users.count(m_bob->Id()) == 1; }));
        Select(m_bob->Id());
    }

private slots:
    void init() { Start(StartAdminServer()); }
    void cleanup() { Stop(); }

    // Offered only by a server with an admin password, until the password is taken; a wrong
    // one says so and leaves the item; the admin's rights end with the session.
    void LoginItemFollowsTheOfferAndThePassword()
    {
        std::unique_ptr<CServerThread> plain = StartTestServer("Plain");
        QVERIFY(plain != nullptr);
        m_fixture->MakeWindow();
        QVERIFY(!Enabled(ID_ADMIN_LOGIN));
        QVERIFY(m_fixture->ConnectTo(*plain));
        QVERIFY(!Enabled(ID_ADMIN_LOGIN));
        Controller().Disconnect(false);

        QVERIFY(m_fixture->ConnectTo(*m_server));
        QVERIFY(Enabled(ID_ADMIN_LOGIN));
        AdminLogin("guess");
        const std::string wrong = ErrorSentence(ERR_WRONG_ADMIN_PASSWORD);
        QVERIFY(WaitFor([&] { return m_fixture->prompt.Showed(wrong); }));
        QVERIFY(!View().IsAdmin());
        QVERIFY(Enabled(ID_ADMIN_LOGIN));

        BecomeAdmin();
        QVERIFY(!Enabled(ID_ADMIN_LOGIN));
        QVERIFY(Controller().IsConnected());

        Controller().Disconnect(false);
        QVERIFY(!View().IsAdmin());
        QVERIFY(m_fixture->ConnectTo(*m_server));
        QVERIFY(!View().IsAdmin());
        QVERIFY(Enabled(ID_ADMIN_LOGIN));
    }

    // Nobody is operator of a permanent channel: the plain kick is refused with its sentence;
    // as admin the same command puts Bob off the server.
    void KickInAPermanentChannelAsAdmin()
    {
        ConnectBoth();
        BothInLobby();
        QVERIFY(Enabled(ID_KICK));
        QVERIFY(!Enabled(ID_KICK_BAN));
        QVERIFY(Window().RunCommand(ID_KICK));
        const std::string refused = ErrorSentence(ERR_NOT_OPERATOR);
        QVERIFY(WaitFor([&] { return m_fixture->prompt.Showed(refused); }));
        QVERIFY(View().FindUser(m_bob->Id()) != nullptr);

        BecomeAdmin();
        Select(m_bob->Id());
        QVERIFY(Enabled(ID_KICK));
        QVERIFY(Enabled(ID_KICK_BAN));
        QVERIFY(Window().RunCommand(ID_KICK));
        BobWasKicked();
        // A plain kick bans nobody.
        auto again = ConnectFrom(*m_server, kBobAddress);
        QVERIFY(again != nullptr);
        QVERIFY(again->ReadWelcome() != 0);
    }

    // The minutes asked (60 unless changed, 1 to 525600) go with the kick: Bob's next
    // connection from his address is refused, the window's own stays.
    void KickAndBanRefusesTheNextConnection()
    {
        ConnectBoth();
        BecomeAdmin();
        Select(m_bob->Id());
        QVERIFY(Enabled(ID_KICK_BAN));
        int shownDefault = 0;
        int minimum = 0;
        int maximum = 0;
        CModalAnswer<CKickBanDlg> answer([&](CKickBanDlg& dialog) {
            shownDefault = dialog.MinutesBox()->value();
            minimum = dialog.MinutesBox()->minimum();
            maximum = dialog.MinutesBox()->maximum();
            dialog.MinutesBox()->setValue(5);
            dialog.accept();
        });
        QVERIFY(Window().RunCommand(ID_KICK_BAN));
        QVERIFY(answer.Answered());
        QCOMPARE(shownDefault, 60);
        QCOMPARE(minimum, 1);
        QCOMPARE(maximum, 525600);
        BobWasKicked();

        auto again = ConnectFrom(*m_server, kBobAddress);
        QVERIFY(again != nullptr);
        const std::string first = again->ReadLine().value_or("(nothing)");
        QVERIFY2(WordOf(first) == cmd::Error, first.c_str());
        QCOMPARE(IntField(first, "number"), int32_t(ERR_SERVER_FULL));
        QVERIFY(again->WaitForClose());
        QVERIFY(Controller().IsConnected());
    }

    // Cancelled, it stays; after Yes to the question naming it, the channel and the one below
    // it go and Bob, in the one below, is moved to the root.
    void DeleteChannelAfterTheQuestion()
    {
        ConnectBoth();
        QVERIFY(m_bob->Send(BuildJoin("/Room/", "", "")));
        QVERIFY(m_bob->ReadUntil(cmd::Joined).has_value());
        QVERIFY(m_bob->Send(BuildJoin("/Room/Inner/", "", "")));
        QVERIFY(m_bob->ReadUntil(cmd::Joined).has_value());
        QVERIFY(WaitFor([&] { return View().FindChannel("/Room/Inner/") != nullptr; }));
        SelectChannel("/Room/");
        QVERIFY(!Enabled(ID_DELETE_CHANNEL));
        BecomeAdmin();
        SelectChannel("/");
        QVERIFY(!Enabled(ID_DELETE_CHANNEL));
        SelectChannel("/Room/");
        QVERIFY(Enabled(ID_DELETE_CHANNEL));

        m_fixture->prompt.Answer(false);
        QVERIFY(Window().RunCommand(ID_DELETE_CHANNEL));
        QCOMPARE(m_fixture->prompt.Questions(), std::vector<std::string>{DeleteChannelQuestion("/Room/")});
        QVERIFY(m_bob->Sync().has_value());
        QVERIFY(View().FindChannel("/Room/") != nullptr);

        m_fixture->prompt.Answer(true);
        QVERIFY(Window().RunCommand(ID_DELETE_CHANNEL));
        const std::optional<std::string> joined = m_bob->ReadUntil(cmd::Joined);
        QVERIFY(joined.has_value());
        QCOMPARE(StringField(*joined, "channel"), std::string("/"));
        QVERIFY(WaitFor([&] { return View().FindChannel("/Room/") == nullptr; }));
        QVERIFY(View().FindChannel("/Room/Inner/") == nullptr);
        QVERIFY(WaitFor([&] { return View().GetRoot().users.count(m_bob->Id()) == 1; }));
    }
};

QTEST_MAIN(AdminCommandsTest)
#include "AdminCommandsTest.moc"
