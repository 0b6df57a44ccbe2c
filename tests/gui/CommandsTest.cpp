// The main window's commands against the real server in this process and a second client
// that speaks raw lines: what each command sends, what the window shows, and what happens when
// the record a dialog was opened for goes while it is open.
#include "CommandSuite.h"
#include "ModalAnswer.h"

#include "app/CommandTable.h"
#include "app/MainCommands.h"
#include "audio/EncoderThread.h"
#include "audio/opus/OpusEncoder.h"
#include "client/ClientThread.h"
#include "client/Conversation.h"
#include "gui/ChangeStatusDlg.h"
#include "gui/ChannelDlg.h"
#include "gui/ChannelTree.h"
#include "gui/ConnectDlg.h"
#include "gui/FieldChecks.h"
#include "gui/HostManagerDlg.h"
#include "gui/InputDlg.h"
#include "gui/UserInfoDlg.h"
#include "gui/UserVolumeDlg.h"
#include "protocol/Commands.h"
#include "protocol/Datagram.h"
#include "protocol/LineFields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

using namespace parlavox;
using namespace parlavox::test;

namespace {

// The lines up to the raw client's barrier, of one command word.
std::vector<std::string> LinesOf(CRawClient& raw, std::string_view word)
{
    // Sync returns the lines Bob has received up to the barrier, and they are used up by it: a
    // later call or ReadUntil begins after them.
    std::vector<std::string> found;
    const std::optional<std::vector<std::string>> lines = raw.Sync();
    // A barrier that fails gives the same empty result as a barrier with no matching line before
    // it.
    if (!lines.has_value()) {
        return found;
    }
    for (const std::string& line : *lines) {
        // rfind from position 0 tests only the start of the line. The added space keeps a longer
        // word out: "kick" finds "kick id=3" but not "kicked id=3". A line that is the bare word
        // has no space after it, hence the second comparison.
        if (line.rfind(std::string(word) + " ", 0) == 0 || line == word) {
            found.push_back(line);
        }
    }
    return found;
}

} // namespace

// QObject stands first among the bases because moc requires it. In most tests a CModalAnswer is
// made before RunCommand: a command that opens a dialog comes back only when the dialog is closed,
// so the lambda that fills and closes it has to be waiting already. Anything that travels through
// the server is then awaited with WaitFor or read from Bob's lines.
class CommandsTest : public QObject, CCommandSuite {
    Q_OBJECT

    // The window logged in on the server as "Me", and Bob, a raw client, in the root with it.
    void ConnectBoth()
    {
        // The window logs in first because SeeBob waits for Bob to appear in its session view, and
        // it can look for him only once his login has given him an id.
        ConnectMe();
        m_bob = std::make_unique<CRawClient>();
        QVERIFY(m_bob->Login(m_server->Core().GetHostPort(), m_server->Core().GetSoundPort(), "Bob"));
        SeeBob();
    }

    // The next updateuser line about me that Bob reads.
    std::optional<std::string> BobSeesMeUpdated()
    {
        // Lines about other users, Bob himself among them, are read and dropped. An empty result
        // means ReadUntil gave up. Since each call uses up the line it returns, two changes in a
        // row are read with two calls, in order.
        for (;;) {
            std::optional<std::string> line = m_bob->ReadUntil(cmd::UpdateUser);
            if (!line.has_value() || IntField(*line, "id") == MyId()) {
                return line;
            }
        }
    }

    // Bob makes a channel and stays in it.
    void BobCreates(const std::string& path, const std::string& password)
    {
        // Joining a path that does not exist yet makes the channel.
        QVERIFY(m_bob->Send(BuildJoin(path, password, "")));
        QVERIFY(m_bob->ReadUntil(cmd::Joined).has_value());
        // Bob's own confirmation is not enough: the window hears of the channel over its own
        // connection, perhaps later, and the tests select it in the tree next.
        QVERIFY(WaitFor([&] { return View().FindChannel(path) != nullptr; }));
    }

private slots:
    // QTest runs init before and cleanup after each test slot, also when the slot failed, so no
    // channel, nickname or setting carries over from one test to the next.
    void init() { Start(StartTestServer("Test server")); }
    void cleanup() { Stop(); }

    void CreateChannelAndJoinBack()
    {
        ConnectBoth();
        CModalAnswer<CChannelDlg> answer([](CChannelDlg& dialog) {
            dialog.NameEdit()->setText("Lobby");
            dialog.TopicEdit()->setPlainText("Talk here");
            // The box is ticked, the password typed and the box unticked, so that accept runs with
            // text still in the password edit and the tick gone. The tick has to decide, not the
            // text.
            dialog.ProtectedBox()->setChecked(true);
            dialog.PasswordEdit()->setText("typed, then unticked");
            dialog.ProtectedBox()->setChecked(false);
            dialog.accept();
        });
        QVERIFY(Window().RunCommand(ID_CREATE_CHANNEL));
        QVERIFY(answer.Answered());
        // The command only sends the request; the window moves when the server answers. The name
        // "Lobby" becomes the path "/Lobby/", with a slash at both ends.
        QVERIFY(WaitFor([&] { return View().GetMyChannel().GetPath() == "/Lobby/"; }));
        const SessionChannel* lobby = View().FindChannel("/Lobby/");
        QVERIFY(lobby != nullptr);
        QVERIFY(!lobby->value.isProtected); // unticked: no password went with it
        QCOMPARE(lobby->value.topic, std::string("Talk here"));
        // Whoever makes a channel is its operator.
        QVERIFY(lobby->IsOperator(MyId()));

        SelectChannel("/");
        // The root asks for no password, so no dialog comes up and no CModalAnswer is needed here.
        QVERIFY(Window().RunCommand(ID_JOIN_CHANNEL));
        QVERIFY(WaitFor([&] { return View().GetMyChannel().GetPath() == "/"; }));
        // My own channel cannot be joined again.
        SelectChannel("/");
        QVERIFY(!Window().QueryCommandState(ID_JOIN_CHANNEL).enabled);
    }

    void ChannelNameWithASlashIsRefused()
    {
        ConnectBoth();
        CModalAnswer<CChannelDlg> answer([](CChannelDlg& dialog) {
            dialog.NameEdit()->setText("a/b");
            dialog.accept(); // refused: the dialog stays
            QVERIFY(dialog.isVisible());
            dialog.reject();
        });
        // RunCommand returns true although no channel was made: it tells that the command ran, not
        // that the dialog was accepted.
        QVERIFY(Window().RunCommand(ID_CREATE_CHANNEL));
        QVERIFY(m_fixture->prompt.Showed(kSlashInChannelNameMessage));
        QVERIFY(LinesOf(*m_bob, cmd::AddChannel).empty());
        QCOMPARE(View().GetMyChannel().GetPath(), std::string("/"));
    }

    // The same prompt is met twice, first cancelled and then answered, so the second half shows
    // that the join would have worked and that the cancel alone held it back.
    void PasswordPromptCancelSendsNothing()
    {
        ConnectBoth();
        BobCreates("/Vault/", "pw");
        SelectChannel("/Vault/");
        CModalAnswer<CInputDlg> cancel([](CInputDlg& dialog) {
            QCOMPARE(dialog.windowTitle(), QString("Channel password"));
            QCOMPARE(dialog.InputEdit()->echoMode(), QLineEdit::Password);
            dialog.reject();
        });
        QVERIFY(Window().RunCommand(ID_JOIN_CHANNEL));
        QVERIFY(cancel.Answered());
        QVERIFY(LinesOf(*m_bob, cmd::AddUser).empty()); // nobody came to Bob's channel

        SelectChannel("/Vault/");
        CModalAnswer<CInputDlg> enter([](CInputDlg& dialog) {
            dialog.InputEdit()->setText("pw");
            dialog.accept();
        });
        QVERIFY(Window().RunCommand(ID_JOIN_CHANNEL));
        QVERIFY(WaitFor([&] { return View().GetMyChannel().GetPath() == "/Vault/"; }));
        // The barrier in LinesOf has already taken the earlier lines, so the line found here
        // belongs to the second attempt.
        const std::optional<std::string> added = m_bob->ReadUntil(cmd::AddUser);
        QVERIFY(added.has_value());
        QCOMPARE(IntField(*added, "id"), MyId());
    }

    void NicknameAndStatusReachTheOther()
    {
        ConnectBoth();
        CModalAnswer<CInputDlg> nick([](CInputDlg& dialog) {
            QCOMPARE(dialog.windowTitle(), QString("Change nickname"));
            dialog.InputEdit()->setText("Neo");
            dialog.accept();
        });
        QVERIFY(Window().RunCommand(ID_CHANGE_NICK));
        // Read from Bob's side, so the new name has gone through the server and not just into the
        // window.
        std::optional<std::string> update = BobSeesMeUpdated();
        QVERIFY(update.has_value());
        QCOMPARE(StringField(*update, "nick"), std::string("Neo"));
        QCOMPARE(Window().GetSettings().Get(setting::kNickname), std::string("Neo"));
        // Bob may read the change before the window has handled its own notice of it, so the view
        // is waited for and not compared at once.
        QVERIFY(WaitFor([&] { return View().GetMyself().nickname == "Neo"; }));

        CModalAnswer<CChangeStatusDlg> status([](CChangeStatusDlg& dialog) {
            dialog.AwayButton()->click();
            dialog.MessageEdit()->setText("lunch");
            dialog.accept();
        });
        QVERIFY(Window().RunCommand(ID_CHANGE_STATUS));
        update = BobSeesMeUpdated();
        QVERIFY(update.has_value());
        // The Away button travels as statusmode 1, and the same number comes back in the window's
        // own view below.
        QCOMPARE(IntField(*update, "statusmode"), 1);
        QCOMPARE(StringField(*update, "statusmessage"), std::string("lunch"));
        QVERIFY(WaitFor([&] { return View().GetMyself().statusMode == 1; }));
    }

    // The window in the Opus band mode (its settings): a user whose client uses opus is told the
    // window's Opus, and the window plays that user's Opus.
    void OpusThroughTheWindowsPath()
    {
        // Both settings are put in before ConnectMe, which makes the window and logs in; the
        // session then starts with them.
        m_fixture->PresetSettings().Set(setting::kBandMode, BAND_OPUS);
        m_fixture->PresetSettings().Set(setting::kOpusFrameMs, 10);
        ConnectMe();
        m_bob = std::make_unique<CRawClient>();
        // Prepare is used in place of Login because Bob has to announce opus and his Opus values
        // before his connect line, so the test sends those lines itself.
        QVERIFY(m_bob->Prepare(m_server->Core().GetHostPort(), m_server->Core().GetSoundPort()));
        QVERIFY(m_bob->Send(BuildExtensions("opus")));
        QVERIFY(m_bob->Send(BuildOpus(20, 40000, kOpusVoice)));
        QVERIFY(m_bob->Send(BuildConnect("Bob", "", 1, 320, 20, 6)));
        QVERIFY(m_bob->ReadUntil(cmd::Accepted).has_value());
        const std::optional<std::string> told = m_bob->ReadUntil(cmd::OpusUser);
        QVERIFY(told.has_value());
        QCOMPARE(IntField(*told, "id"), MyId());
        // The window's 10 and Bob's 20 differ on purpose: a 10 here can only be the window's frame
        // length, not Bob's own values sent back to him.
        QCOMPARE(IntField(*told, "frame"), 10);

        auto encoder = COpusEncoder::Create(OpusEncoderSettings{});
        QVERIFY(static_cast<bool>(encoder));
        // Silence is enough, because the test counts the packets received and does not listen to
        // the sound.
        const std::vector<int16_t> frame(960, 0);
        CClientThread* client = Controller().GetClient();
        uint16_t number = 0;
        // Sent until one is played: the window's playback of Bob becomes an Opus one when the
        // window hears of his Opus, which may come after the first datagrams.
        QVERIFY(WaitFor([&] {
            // WaitFor runs this lambda again until it returns true, and each run encodes and sends
            // one more packet. If encoding fails, nothing is sent, the number stays as it was and
            // the next run tries again.
            const auto packet = (*encoder)->Encode(frame);
            if (packet) {
                m_bob->SendDatagram(BuildOpusForwardDatagram(static_cast<uint16_t>(m_bob->Id()),
                                                             static_cast<uint16_t>(MyId()), number++,
                                                             *packet),
                                    m_server->Core().GetSoundPort());
            }
            // Empty while the voice side has no entry for Bob, which counts as not played yet.
            const auto sound = client->Voice().GetUserSound(m_bob->Id());
            return sound && sound->figures.received > 0;
        }));
    }

    void MuteForwardAndMuteAll()
    {
        ConnectBoth();
        CClientThread* client = Controller().GetClient();
        // The voice side keeps its own entry for each user apart from the session view, so Bob
        // being in the view, as SeeBob checked, does not mean he is here already.
        QVERIFY(WaitFor([&] { return client->Voice().GetUserSound(m_bob->Id()).has_value(); }));
        Select(m_bob->Id());
        QVERIFY(!Window().QueryCommandState(ID_MUTE).checked);
        // The item is looked up on each call and not kept, since the tree can be rebuilt between
        // two calls.
        const auto bobMarked = [&] { return CChannelTree::IsMutedMarked(Tree().FindUserItem(m_bob->Id())); };
        QVERIFY(!bobMarked());
        QVERIFY(Window().RunCommand(ID_MUTE));
        // Muting is done in this client alone, so the result is there when RunCommand returns.
        // Forwarding, further down, is waited for.
        QVERIFY(client->Voice().GetUserSound(m_bob->Id())->muted);
        QVERIFY(Window().QueryCommandState(ID_MUTE).checked);
        QVERIFY(bobMarked());
        QVERIFY(!CChannelTree::IsMutedMarked(Tree().FindUserItem(MyId())));
        QVERIFY(Window().RunCommand(ID_MUTE));
        QVERIFY(!client->Voice().GetUserSound(m_bob->Id())->muted);
        QVERIFY(!bobMarked());

        // The starting value is read, not assumed; the checks after the command expect its
        // opposite, whichever it was.
        const bool forward = View().FindUser(m_bob->Id())->forward;
        QVERIFY(Window().RunCommand(ID_FORWARD));
        QVERIFY(WaitFor([&] { return View().FindUser(m_bob->Id())->forward != forward; }));
        // Three places have to agree once the view has changed: the session view, the voice side
        // and the tick of the command.
        QCOMPARE(client->Voice().GetUserSound(m_bob->Id())->forward, !forward);
        QCOMPARE(Window().QueryCommandState(ID_FORWARD).checked, !forward);

        QVERIFY(Window().RunCommand(ID_MUTE_ALL));
        QVERIFY(client->Voice().GetMuteAll());
        QVERIFY(Window().QueryCommandState(ID_MUTE_ALL).checked);
        // The marks are looked at only when no rebuild of the tree is pending, or the old ones
        // might still be showing.
        QVERIFY(WaitFor([&] { return !Tree().IsRebuildScheduled(); }));
        QVERIFY(bobMarked());
        QVERIFY(!CChannelTree::IsMutedMarked(Tree().FindUserItem(MyId())));
        // Bob's own mute was taken off earlier, so mute all is the only reason for his mark and
        // the mark goes with it.
        QVERIFY(Window().RunCommand(ID_MUTE_ALL));
        QVERIFY(!client->Voice().GetMuteAll());
        QVERIFY(!bobMarked());
    }

    // The user information reads the figures again each second while open, and the tree's
    // tooltip and loss mark follow them: Bob (a plain client, relayed by the server's rule for
    // 127.0.0.1) talks with every second packet missing.
    void UserInformationAndTreeFollowThePathLive()
    {
        ConnectBoth();
        CClientThread* client = Controller().GetClient();
        QVERIFY(WaitFor([&] { return client->Voice().GetUserSound(m_bob->Id()).has_value(); }));
        Select(m_bob->Id());
        // The texts are copied out while the dialog is open and compared after RunCommand, when it
        // has been closed.
        QString pathBefore;
        QString pathAfter;
        QString lostAfter;
        CModalAnswer<CUserInfoDlg> answer([&](CUserInfoDlg& dialog) {
            pathBefore = dialog.ValueOf("Path");
            const std::vector<uint8_t> payload(20, 0x55);
            // Each packet holds 120 ms of his voice; sent at that pace, a missing one's turn
            // comes while the next are on their way.
            for (uint16_t number = 0; number < 60; number += 2) {
                // Only even numbers are sent, 0, 2, 4 up to 58, so each odd one between them
                // counts as missing. That is at most 30 packets.
                QVERIFY(m_bob->SendDatagram(BuildVoiceForwardDatagram(static_cast<uint16_t>(m_bob->Id()),
                                                                      static_cast<uint16_t>(MyId()), number,
                                                                      payload),
                                            m_server->Core().GetSoundPort()));
                // The number goes up by two, so the wait is two packets of 120 ms. All 30 rounds
                // take about 7.2 seconds, which stays inside the 10 seconds the loss figure
                // covers.
                QTest::qWait(240);
                // The loop ends as soon as both figures have moved. A loss text that starts with
                // "0 " means nothing has been counted as lost yet.
                if (dialog.ValueOf("Path") != pathBefore && !dialog.ValueOf("Lost (10 s)").startsWith("0 "))
                    break;
            }
            // The dialog reads its figures once a second, so the loss may appear only after the
            // last packet was sent.
            QVERIFY(WaitFor([&] { return !dialog.ValueOf("Lost (10 s)").startsWith("0 "); }));
            pathAfter = dialog.ValueOf("Path");
            lostAfter = dialog.ValueOf("Lost (10 s)");
            dialog.accept();
        });
        QVERIFY(Window().RunCommand(ID_USER_INFO));
        QVERIFY(answer.Answered());
        QCOMPARE(pathBefore, QString::fromUtf8("\xE2\x80\x94")); // a plain client not heard yet
        QCOMPARE(pathAfter, QString("relayed: forced by the server"));
        // How many packets are lost by now depends on timing, so only the form of the text is
        // checked, not the number.
        QVERIFY2(lostAfter.endsWith("%)"), qPrintable(lostAfter));
        QTreeWidgetItem* bob = Tree().FindUserItem(m_bob->Id());
        // The tree takes up the figures in its own time, not at the moment the dialog does, so the
        // tooltip and the mark are both waited for.
        QVERIFY(WaitFor([&] { return bob->toolTip(0).startsWith("relayed: forced by the server, "); }));
        QVERIFY2(bob->toolTip(0).endsWith("% lost"), qPrintable(bob->toolTip(0)));
        QVERIFY(WaitFor([&] { return CChannelTree::IsLossMarked(bob); }));
        QVERIFY(!CChannelTree::IsLossMarked(Tree().FindUserItem(MyId())));
    }

    void KickPutsTheOtherOffTheServer()
    {
        ConnectBoth();
        // The window makes a channel of its own first, because that makes it the operator there,
        // and Bob is then brought in to be kicked.
        CModalAnswer<CChannelDlg> create([](CChannelDlg& dialog) {
            dialog.NameEdit()->setText("Mine");
            dialog.accept();
        });
        QVERIFY(Window().RunCommand(ID_CREATE_CHANNEL));
        QVERIFY(WaitFor([&] { return View().GetMyChannel().GetPath() == "/Mine/"; }));
        QVERIFY(m_bob->Send(BuildJoin("/Mine/", "", "")));
        // The view has to show Bob in the channel before he is selected; otherwise the kick could
        // be run while he still counts as being in the root.
        QVERIFY(WaitFor([&] { return View().GetMyChannel().users.count(m_bob->Id()) == 1; }));
        Select(m_bob->Id());
        QVERIFY(Window().RunCommand(ID_KICK));
        std::vector<std::string> lines;
        // Collects what Bob still receives until the server closes his connection, so both the
        // notice and the close are checked.
        QVERIFY(m_bob->WaitForClose(&lines));
        QVERIFY(std::find(lines.begin(), lines.end(), "kicked") != lines.end() ||
                std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("kicked", 0) == 0; }));
        // Bob is gone from the whole session, not just from the channel.
        QVERIFY(WaitFor([&] { return View().FindUser(m_bob->Id()) == nullptr; }));
    }

    void MessagesToMyselfAreRefused()
    {
        ConnectBoth();
        Select(MyId());
        // Messages stays enabled on myself and answers with a text when it is run, while Mute is
        // simply disabled.
        QVERIFY(Window().QueryCommandState(ID_MESSAGES).enabled);
        QVERIFY(!Window().QueryCommandState(ID_MUTE).enabled);
        QVERIFY(Window().RunCommand(ID_MESSAGES));
        // The whole list is compared, so a second prompt would fail the test too.
        QCOMPARE(m_fixture->prompt.Messages(), std::vector<std::string>{CMainCommands::kLonelyMessage});
    }

    // A double click on a user runs Messages: the lonely text on myself, the user's messages
    // window on another.
    void DoubleClickOpensMessages()
    {
        ConnectBoth();
        std::vector<int32_t> opened;
        // The opener is replaced by one that only notes the id, so no messages window is opened
        // and the test can tell whom it would have been for.
        Window().GetCommands().SetMessagesOpener([&](int32_t id) { opened.push_back(id); });
        const auto doubleClick = [&](int userId) {
            Select(userId);
            QTreeWidgetItem* item = Tree().FindUserItem(userId);
            // The click goes to the viewport, because that is the widget of an item view that
            // receives the mouse and visualItemRect gives its rectangle in the viewport's
            // coordinates.
            QTest::mouseDClick(Tree().viewport(), Qt::LeftButton, {}, Tree().visualItemRect(item).center());
        };
        doubleClick(m_bob->Id());
        QCOMPARE(opened, std::vector<int32_t>{m_bob->Id()});
        doubleClick(MyId());
        // Still one entry: the double click on myself did not reach the opener.
        QCOMPARE(opened.size(), std::size_t(1));
        QVERIFY(m_fixture->prompt.Showed(CMainCommands::kLonelyMessage));
    }

    // ---- A record that goes while its dialog is open ----

    void VolumeOfAUserWhoLeavesWhileTheDialogIsOpen()
    {
        ConnectBoth();
        CClientThread* client = Controller().GetClient();
        QVERIFY(WaitFor([&] { return client->Voice().GetUserSound(m_bob->Id()).has_value(); }));
        Select(m_bob->Id());
        // The id is kept in a variable of its own, as it is still needed after Bob's connection is
        // closed.
        const int bob = m_bob->Id();
        CModalAnswer<CUserVolumeDlg> answer([&](CUserVolumeDlg& dialog) {
            dialog.Slider()->setValue(40); // heard at once
            QCOMPARE(client->Voice().GetUserSound(bob)->volume, 40);
            m_bob->Close();
            // WaitFor runs inside the open dialog, so the window has dealt with Bob's leaving
            // before the slider moves again. The 90 is then set for a user who no longer exists.
            QVERIFY(WaitFor([&] { return View().FindUser(bob) == nullptr; }));
            dialog.Slider()->setValue(90);
            dialog.accept();
        });
        QVERIFY(Window().RunCommand(ID_VOLUME));
        QVERIFY(answer.Answered());
        // Neither the late slider move nor accept may bring back a voice entry for the user who
        // left.
        QVERIFY(!client->Voice().GetUserSound(bob).has_value());
        QVERIFY(Controller().IsConnected());
    }

    void VolumeCancelRestoresTheOldValue()
    {
        ConnectBoth();
        CClientThread* client = Controller().GetClient();
        QVERIFY(WaitFor([&] { return client->Voice().GetUserSound(m_bob->Id()).has_value(); }));
        const int before = client->Voice().GetUserSound(m_bob->Id())->volume;
        Select(m_bob->Id());
        CModalAnswer<CUserVolumeDlg> answer([&](CUserVolumeDlg& dialog) {
            // Picks a value that surely differs from the old one: 10 becomes 20, and anything
            // else, say 100, becomes 10. Without a real change the restore could not be told from
            // doing nothing.
            dialog.Slider()->setValue(before == 10 ? 20 : 10);
            dialog.reject();
        });
        QVERIFY(Window().RunCommand(ID_VOLUME));
        QCOMPARE(client->Voice().GetUserSound(m_bob->Id())->volume, before);
    }

    void JoinPasswordWhileTheChannelGoes()
    {
        ConnectBoth();
        BobCreates("/Vault/", "pw");
        SelectChannel("/Vault/");
        CModalAnswer<CInputDlg> answer([&](CInputDlg& dialog) {
            m_bob->Close(); // the channel empties and goes
            // The dialog is accepted only when the window itself knows that the channel is gone.
            // This matters because joining a missing path would make it anew.
            QVERIFY(WaitFor([&] { return View().FindChannel("/Vault/") == nullptr; }));
            dialog.InputEdit()->setText("pw");
            dialog.accept();
        });
        QVERIFY(Window().RunCommand(ID_JOIN_CHANNEL));
        QVERIFY(answer.Answered());
        // A message to myself comes back after anything the command could still have sent.
        Controller().GetClient()->SendTextMessage(MyId(), "witness");
        // There is no conversation with myself until the first message arrives, so a null pointer
        // means keep waiting.
        QVERIFY(WaitFor([&] {
            const CConversation* mine = View().FindConversation(MyId());
            return mine != nullptr && !mine->IsEmpty();
        }));
        QCOMPARE(View().GetMyChannel().GetPath(), std::string("/"));
        QVERIFY(View().FindChannel("/Vault/") == nullptr); // not made again by a late join
    }

    void CreateChannelWhileTheServerStops()
    {
        ConnectBoth();
        CModalAnswer<CChannelDlg> answer([&](CChannelDlg& dialog) {
            // StopTheServer returns only when the window has noticed the end of its session, so
            // accept runs with no connection left.
            StopTheServer();
            dialog.NameEdit()->setText("Late");
            dialog.accept();
        });
        QVERIFY(Window().RunCommand(ID_CREATE_CHANNEL));
        QVERIFY(answer.Answered());
        // The controller has let go of its client, so the accepted dialog had nothing to send the
        // request on.
        QVERIFY(Controller().GetClient() == nullptr);
    }

    void StatusAndNickWhileTheSessionEnds()
    {
        ConnectBoth();
        CModalAnswer<CChangeStatusDlg> status([&](CChangeStatusDlg& dialog) {
            StopTheServer();
            dialog.AwayButton()->click();
            dialog.accept();
        });
        QVERIFY(Window().RunCommand(ID_CHANGE_STATUS));
        QVERIFY(status.Answered());
        // Once the session is over the command is disabled, so the nickname dialog has to be open
        // already when the server stops. The next test does it that way.
        QVERIFY(!Window().QueryCommandState(ID_CHANGE_NICK).enabled);
    }

    void NickWhileTheServerStops()
    {
        ConnectBoth();
        CModalAnswer<CInputDlg> nick([&](CInputDlg& dialog) {
            StopTheServer();
            dialog.InputEdit()->setText("Later");
            dialog.accept();
        });
        QVERIFY(Window().RunCommand(ID_CHANGE_NICK));
        QVERIFY(nick.Answered());
        // Kept for the next connection; nothing is sent on the session that ended.
        QCOMPARE(Window().GetSettings().Get(setting::kNickname), std::string("Later"));
        QVERIFY(Controller().GetClient() == nullptr);
    }

    // ---- Host lists ----

    void LatestHostsThroughTheConnectDialog()
    {
        // No login is needed: an address goes into the list when the dialog is accepted, whether
        // or not anything answers there.
        m_fixture->MakeWindow();
        CSettingsFile& settings = Window().GetSettings();
        const auto connectTo = [&](const QString& address, int port) {
            CModalAnswer<CConnectDlg> answer([&](CConnectDlg& dialog) {
                dialog.GetAddressBox()->setEditText(address);
                dialog.GetPortEdit()->setText(QString::number(port));
                dialog.GetSoundPortEdit()->setText(QString::number(port + 1));
                dialog.accept();
            });
            QVERIFY(Window().RunCommand(ID_CONNECT));
            QVERIFY(answer.Answered());
            // The attempt may have ended by itself already. ID_CONNECT disconnects only while
            // there is something to disconnect; otherwise it would open the dialog again, with no
            // answer waiting for it.
            if (Controller().IsConnecting() || Controller().IsConnected()) {
                QVERIFY(Window().RunCommand(ID_CONNECT)); // disconnects
            }
        };
        // The same address and port six times over make one entry, not six.
        for (int i = 0; i < 6; ++i) {
            connectTo("127.0.0.1", 1000);
        }
        QCOMPARE(settings.GetLatestHostCount(), 1);
        for (int i = 1; i <= 6; ++i) {
            connectTo("127.0.0." + QString::number(i), 2000);
        }
        QCOMPARE(settings.GetLatestHostCount(), 5);
        HostEntry oldest;
        QVERIFY(settings.GetLatestHost(0, oldest));
        QCOMPARE(oldest.address, std::string("127.0.0.2"));
        HostEntry newest;
        QVERIFY(settings.GetLatestHost(4, newest));
        QCOMPARE(newest.address, std::string("127.0.0.6"));
    }

    void HostManagerConnectsToTheEntryShown()
    {
        m_fixture->MakeWindow();
        CModalAnswer<CHostManagerDlg> answer([&](CHostManagerDlg& dialog) {
            dialog.NameEdit()->setText("Here");
            dialog.AddressEdit()->setText("127.0.0.1");
            dialog.PortEdit()->setText(QString::number(m_server->Core().GetHostPort()));
            dialog.SoundPortEdit()->setText(QString::number(m_server->Core().GetSoundPort()));
            // The click stores the entry in the list; accept then connects to what the fields
            // show, with the ports the server really listens on.
            dialog.AddUpdateButton()->click();
            dialog.accept();
        });
        QVERIFY(Window().RunCommand(ID_HOST_MANAGER));
        QVERIFY(answer.Answered());
        QVERIFY(m_fixture->WaitLoggedIn());
        QCOMPARE(Window().GetSettings().GetHostManagerCount(), 1);
        QCOMPARE(Window().GetSettings().GetLatestHostCount(), 0); // the host manager keeps its own list
    }

    // ---- The window ----

    // The tree's context menu is the Users or the Channels menu of the bar, and it shows the
    // rules' states when it opens.
    void ContextMenusShowTheRules()
    {
        ConnectBoth();
        // Compares the menu's actions with the states CommandStateOf works out from the same
        // context, so the expected values are not written down a second time here. The ids have to
        // be in the menu, but it may hold others as well.
        const auto check = [&](QMenu* expected, std::initializer_list<int> ids) {
            QMenu* menu = Tree().ContextMenuForSelection();
            QCOMPARE(menu, expected);
            // The menu is not really opened, so the signal that brings its actions up to date is
            // sent by hand. Without it they could still show the states of the selection before.
            emit menu->aboutToShow();
            const CommandContext context = Window().GetCommandContext();
            for (const int id : ids) {
                QAction* action = Window().FindCommand(id);
                QVERIFY(action != nullptr);
                QVERIFY(menu->actions().contains(action));
                const CommandState state = CommandStateOf(id, context);
                QCOMPARE(action->isEnabled(), state.enabled);
                QCOMPARE(action->isChecked(), state.checked);
            }
        };
        const std::initializer_list<int> users = {ID_USER_INFO, ID_MESSAGES,    ID_FORWARD, ID_MUTE,
                                                  ID_VOLUME,    ID_READ_STATUS, ID_KICK};
        const std::initializer_list<int> channels = {ID_CREATE_CHANNEL, ID_JOIN_CHANNEL, ID_CHANNEL_INFO,
                                                     ID_MUTE_ALL};
        Select(MyId());
        check(Window().GetUsersMenu(), users);
        // isEnabled reads the action itself, which check has just had refreshed, so these lines
        // have to come after it. Kick is off on myself and on for Bob.
        QVERIFY(!Window().FindCommand(ID_KICK)->isEnabled());
        QVERIFY(Window().FindCommand(ID_MESSAGES)->isEnabled());
        Select(m_bob->Id());
        check(Window().GetUsersMenu(), users);
        QVERIFY(Window().FindCommand(ID_KICK)->isEnabled());
        SelectChannel("/");
        check(Window().GetChannelsMenu(), channels);
        // The window is in the root, and one's own channel cannot be joined, though its
        // information can be shown.
        QVERIFY(!Window().FindCommand(ID_JOIN_CHANNEL)->isEnabled());
        QVERIFY(Window().FindCommand(ID_CHANNEL_INFO)->isEnabled());
    }

    // F2 to F8 as the menu shows them, no F7; Alt-F4 is the window's own close.
    void Accelerators()
    {
        m_fixture->MakeWindow();
        const std::pair<int, Qt::Key> keys[] = {
            {ID_CONNECT, Qt::Key_F2},     {ID_HOSTING, Qt::Key_F3},       {ID_PREFERENCES, Qt::Key_F4},
            {ID_CHANGE_NICK, Qt::Key_F5}, {ID_CHANGE_STATUS, Qt::Key_F6}, {ID_HOST_MANAGER, Qt::Key_F8}};
        for (const auto& [id, key] : keys) {
            QCOMPARE(Window().FindCommand(id)->shortcut(), QKeySequence(key));
        }
        // Goes over the actions added to the window itself, which catches an F7 on any of them and
        // not just on the six above.
        for (QAction* action : Window().actions()) {
            QVERIFY(action->shortcut() != QKeySequence(Qt::Key_F7));
        }
        // F5 while not connected does nothing (the command is disabled).
        QTest::keyClick(&Window(), Qt::Key_F5);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    // The combination is not listened for while the sheet is open, and is back afterwards.
    void PreferencesPutsPushToTalkBack()
    {
        HotKey hotKey;
        hotKey.ctrl = true;
        hotKey.key = 0x54; // T
        // The combination and the switch are both stored before the window is made, because the
        // controller is expected to listen from the start.
        m_fixture->PresetSettings().SetHotKey(hotKey);
        m_fixture->PresetSettings().Set(setting::kPushToTalk, true);
        m_fixture->MakeWindow();
        QVERIFY(Controller().IsPushToTalk());
        bool offWhileOpen = false;
        // The answer takes any QDialog, so the title is checked to make sure that it is the sheet.
        CModalAnswer<QDialog> answer([&](QDialog& sheet) {
            QCOMPARE(sheet.windowTitle(), QString("Preferences"));
            // Has to be read before reject, since closing the sheet turns the listening on again.
            // The sheet is cancelled here, so the return does not depend on the values being
            // accepted.
            offWhileOpen = !Controller().IsPushToTalk();
            sheet.reject();
        });
        QVERIFY(Window().RunCommand(ID_PREFERENCES));
        QVERIFY(answer.Answered());
        QVERIFY(offWhileOpen);
        QVERIFY(Controller().IsPushToTalk());
    }

    void EscapeNeverClosesTheWindow()
    {
        m_fixture->MakeWindow();
        Window().show();
        // The window has to be really on the display first; otherwise the final check of isVisible
        // would say nothing about Escape.
        QVERIFY(QTest::qWaitForWindowExposed(&Window()));
        QTest::keyClick(&Window(), Qt::Key_Escape);
        // Sent to the tree as well, since a key goes first to the widget that has the focus and
        // reaches the window only if that one leaves it.
        QTest::keyClick(Window().GetTree(), Qt::Key_Escape);
        QVERIFY(WaitForQueuedEvents()); // a close the keys asked for would have run by now
        QVERIFY(Window().isVisible());
    }
};

// Makes the main function with a QApplication and runs the private slots. The .moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(CommandsTest)
#include "CommandsTest.moc"
